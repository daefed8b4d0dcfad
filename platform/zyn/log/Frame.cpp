/*
 * Builds and takes apart the byte form of log records. A frame is a length word, a header, a begin
 * token, the body and an end token, and the length counts all but its own word. Single frames and
 * runs of them pass the same check, which yields a view rather than a copy. Orphan announcements
 * put a second format inside the body: numbered sections in rising order, so that a reader can
 * skip numbers it does not know.
 */
#include "zyn/log/Frame.h"

#include <cinttypes>

namespace Zyn {
namespace NboAttrLog {

SyncMode SyncModeInstance(std::uint32_t v) {
  if (v > std::uint32_t(SyncMode::resync)) throwRangeException("SyncMode");
  return SyncMode(v);
}

// ---- frames -------------------------------------------------------------------------

namespace {

void sectionWrite(Out& out, std::uint8_t number, String8 const& bytes) {
  out.nextU8Is(number);
  out.nextStringIs(bytes);
}

}  // namespace

FrameView frameView(unsigned char const* p, std::size_t n) {
  if (n < lengthWordSize) throwRangeException("truncated record: no frame length");
  std::uint32_t len = be32(p);
  if (len != n - lengthWordSize) throwRangeException(format("frame length %" PRIu32 " does not match its %zu bytes", len, n - lengthWordSize));
  if (len < minFrameLength) throwRangeException(format("record of %" PRIu32 " bytes is shorter than a header and its tokens", len));
  if (len > maxFrameLength) throwRangeException(format("record of %" PRIu32 " bytes is above the log's maximum", len));
  // The length checks above leave room for the header and both tokens.
  FrameView f;
  f.header = headerAt(p + lengthWordSize);
  if (f.header.flags != std::uint8_t(RecordKind::attribute) && f.header.flags != std::uint8_t(RecordKind::marker))
    throwRangeException(format("unknown record kind %u", unsigned(f.header.flags)));
  if (p[lengthWordSize + headerSize] != std::uint8_t(TransactToken::begin))
    throwRangeException("record without its begin token");
  if (p[n - 1] != std::uint8_t(TransactToken::end)) throwRangeException("record without its end token");
  // body points into the caller's bytes, which must outlive the view. The 2 taken off below are
  // the tokens: a frame of minFrameLength has bodySize 0.
  f.body = p + lengthWordSize + headerSize + 1;
  f.bodySize = len - headerSize - 2;
  return f;
}

std::vector<Record> decodeFrames(String8 const& bytes) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < lengthWordSize) throwRangeException("incomplete frame");
    std::size_t n = lengthWordSize + be32(bytes.bytes() + pos);
    // n comes from a length word not yet checked, so it is held against the bytes left before
    // frameView reads that far. Unlike in handleBytes, a partial frame is an error here.
    if (bytes.size() - pos < n) throwRangeException("incomplete frame");
    FrameView f = frameView(bytes.bytes() + pos, n);
    out.push_back(Record{f.header, String8(reinterpret_cast<char const*>(f.body), f.bodySize)});
    pos += n;
  }
  return out;
}

String8 frameOf(MsgHeader const& h, String8 const& body) {
  Out out;
  // minFrameLength covers the header and both tokens, so an 8-byte body gives minFrameLength + 8.
  out.nextU32Is(std::uint32_t(minFrameLength + body.size()));
  headerWrite(out, h);
  out.nextU8Is(std::uint8_t(TransactToken::begin));
  out.nextBytesIs(body.data(), body.size());
  out.nextU8Is(std::uint8_t(TransactToken::end));
  return out.bytes();
}

String8 markerFrameOf(EntityId e, AttributeId a, TransactionType t) {
  return frameOf(MsgHeader(e, a, RecordKind::marker), String8(1, char(t)));
}

String8 orphanBodyOf(Orphan const& o) {
  Out types, name, id, out;
  for (auto const& t : o.typeNames) types.nextStringIs(t);
  name.nextStringIs(o.name);
  // The constructor values carry no length of their own: orphanOf takes all that remains of
  // section 3 after the name.
  name.nextBytesIs(o.constructorValues.data(), o.constructorValues.size());
  id.nextU64Is(o.entityId);
  sectionWrite(out, 1, types.bytes());
  sectionWrite(out, 3, name.bytes());
  sectionWrite(out, 4, id.bytes());
  return out.bytes();
}

namespace {
constexpr std::size_t maxOrphanTypeNames = 64;
}

Orphan orphanOf(In& body) {
  Orphan o;
  unsigned last = 0;
  bool seen[5] = {};
  while (!body.atEnd()) {
    unsigned number = body.nextU8();
    std::uint32_t len = body.nextU32();
    if (len > body.remaining()) throwRangeException(format("orphan section %u longer than the record", number));
    // With last starting at 0 this refuses section 0, repeats and falling numbers: after 3,
    // another 3 or a 1 throws.
    if (number <= last) throwRangeException(format("orphan section %u out of order", number));
    last = number;
    unsigned char const* s = body.position();
    unsigned char const* end = s + body.remaining();
    // sec is bounded by this section's length, not the record's. body moves past the section
    // before it is parsed, whatever the cases below leave unread.
    In sec(s, s + len);
    body = In(s + len, end);
    switch (number) {
      case 1:
        // A few names at most (the type and its bases): a section of empty names
        // must not turn a frame into millions of strings.
        while (!sec.atEnd()) {
          if (o.typeNames.size() == maxOrphanTypeNames) throwRangeException("orphan announcement with too many type names");
          o.typeNames.push_back(sec.nextString());
        }
        if (o.typeNames.empty()) throwRangeException("orphan announcement without a type name");
        break;
      case 3:
        o.name = Name(sec.nextString());
        o.constructorValues = String8(reinterpret_cast<char const*>(sec.position()), sec.remaining());
        break;
      case 4:
        o.entityId = sec.nextU64();
        if (!sec.atEnd()) throwRangeException("orphan section 4 longer than an entity id");
        break;
      default:
        // This also passes over the mark below: seen has 5 entries, and a number such as 9 would
        // write past its end.
        continue;  // a later format's section: skipped whole
    }
    seen[number] = true;
  }
  for (unsigned n : {1u, 3u, 4u})
    if (!seen[n]) throwRangeException(format("orphan announcement without section %u", n));
  return o;
}

}  // namespace NboAttrLog
}  // namespace Zyn
