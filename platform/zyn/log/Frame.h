// The frames of the network-byte-order attribute log: the wire constants, the
// record header, cutting bytes into checked frames, and the announcement record.
// The byte layout is described in docs/wire-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zyn/core/Nbo.h"

namespace Zyn {
namespace NboAttrLog {

// ---- wire constants -------------------------------------------------------------

// A frame is a 32-bit length and that many bytes: the header, the begin token, the
// body, the end token. Longer frames are a broken connection.
constexpr std::uint32_t maxFrameLength = 16u * 1024 * 1024;
constexpr std::size_t lengthWordSize = 4;
constexpr std::size_t headerSize = 22;
constexpr std::size_t minFrameLength = headerSize + 2;
// The largest body of a record (what goes between its tokens).
constexpr std::size_t maxBodySize = maxFrameLength - minFrameLength;

constexpr AttributeId syncModeId = 135;
constexpr AttributeId orphanId = 136;
// A wrapped element record of an instantiating collection (either sign).
constexpr AttributeId wrappedElementId = 144;
// Word 2 of the header of an element record of an instantiating collection.
constexpr std::uint32_t instantiationWord2 = 151;
// The header entity id of an orphan announcement; no entity has it.
constexpr EntityId orphanEntityId = 1;

// The header's flag byte says what the record is.
enum class RecordKind : std::uint8_t { attribute = 1, marker = 2 };
// One byte before and one after every record's body.
enum class TransactToken : std::uint8_t { begin = 1, end = 3 };
// The body of a marker record.
enum class TransactionType : std::uint8_t { begin = 0, abort = 1, end = 2 };

// Sync mode of a log (record 135). 2 means a whole resync of the entities is
// under way; any other value ends it.
enum class SyncMode : std::uint32_t { live = 0, synced = 1, resync = 2 };
// Range exception "SyncMode" for a value that is not a sync mode.
SyncMode SyncModeInstance(std::uint32_t v);

// The record header: 64-bit entity id, signed 32-bit attribute id (negative for
// a deleted element), the flag byte, two 32-bit words and a byte.
struct MsgHeader {
  EntityId entityId = 0;
  AttributeId attributeId = 0;
  std::uint8_t flags = std::uint8_t(RecordKind::attribute);
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint8_t trailer = 0;

  MsgHeader() = default;
  MsgHeader(EntityId e, AttributeId a, RecordKind k = RecordKind::attribute) : entityId(e), attributeId(a), flags(std::uint8_t(k)) {}
  RecordKind kind() const { return RecordKind(flags); }
};

// A bad frame length: the byte stream cannot be cut into records any more.
class BrokenConnectionException : public Exception {
  using Exception::Exception;
};

// ---- frames -------------------------------------------------------------------------

// One complete frame, checked: its length word, header, tokens. body points into
// the frame's bytes.
struct FrameView {
  MsgHeader header;
  unsigned char const* body = nullptr;
  std::size_t bodySize = 0;
};
// Range exceptions name what is wrong with the frame.
FrameView frameView(unsigned char const* frame, std::size_t size);

// The big-endian 32-bit word at p (a frame's length word), and its store.
inline std::uint32_t be32(unsigned char const* p) { return loadBigEndian<std::uint32_t>(p); }
inline void putBe32(unsigned char* p, std::uint32_t v) { storeBigEndian(p, v); }

// The headerSize bytes of a record header: entity id, attribute id, flags, two
// words and the trailer, big-endian.
inline unsigned char* headerBytes(unsigned char* p, MsgHeader const& h) {
  // Whole words in network order: a store per field, not a byte shuffle.
  auto put = [&p](auto v) {
    storeBigEndian(p, v);
    p += sizeof v;
  };
  put(std::uint64_t(h.entityId));
  put(static_cast<std::uint32_t>(h.attributeId));
  *p++ = h.flags;
  put(std::uint32_t(h.word1));
  put(std::uint32_t(h.word2));
  *p++ = h.trailer;
  return p;
}

// The header read back from its headerSize bytes at p (known to be there).
inline MsgHeader headerAt(unsigned char const* p) {
  auto get = [&p](auto v) {
    v = loadBigEndian<decltype(v)>(p);
    p += sizeof v;
    return v;
  };
  MsgHeader h;
  h.entityId = get(std::uint64_t());
  h.attributeId = static_cast<AttributeId>(get(std::uint32_t()));
  h.flags = *p++;
  h.word1 = get(std::uint32_t());
  h.word2 = get(std::uint32_t());
  h.trailer = *p++;
  return h;
}

// Writes a record header.
inline void headerWrite(Out& out, MsgHeader const& h) {
  unsigned char b[headerSize];
  headerBytes(b, h);
  out.nextBytesIs(b, sizeof b);
}

// A decoded record, for tests and tools: the header and the body between the tokens.
struct Record {
  MsgHeader header;
  String8 body;
};
// Cuts bytes into records; a bad or incomplete frame is a RangeException.
std::vector<Record> decodeFrames(String8 const& bytes);
// A whole frame around a body (tests, the seed corpus, tools).
String8 frameOf(MsgHeader const& h, String8 const& body);
String8 markerFrameOf(EntityId e, AttributeId a, TransactionType t);

// The announcement of an entity on a log (record 136).
struct Orphan {
  std::vector<String8> typeNames;  // section 1: full type names, the entity's own first
  Name name;                       // section 3: the name...
  String8 constructorValues;       // ...and the bytes that follow it there
  EntityId entityId = 0;           // section 4: the id that names the entity on this log
  String8 typeName() const { return typeNames.empty() ? String8() : typeNames.front(); }
};
String8 orphanBodyOf(Orphan const& o);
Orphan orphanOf(In& body);

}  // namespace NboAttrLog
}  // namespace Zyn
