// Network-byte-order writers and readers of the attribute log's payloads.
//
// Encodings: unsigned integers big-endian in their width; bool one byte, 0 or 1;
// a string a 32-bit length followed by that many bytes. Every read is bounds
// checked against the record: a read past its end, a string longer than what is
// left, or a bool byte other than 0 and 1 is a RangeException, never a read past
// the end and never an allocation driven by an unchecked length.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zyn/core/Base.h"

namespace Zyn {

// Tag argument of the value readers T(NboAttrLog::In*, StreamBogon).
struct StreamBogon {};

// An unsigned word in network byte order at p, stored or loaded whole.
template <class T>
inline T toBigEndian(T v) {
  static_assert(std::is_unsigned_v<T>, "a word of the wire is unsigned");
  if constexpr (std::endian::native == std::endian::big || sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4)
    return T(__builtin_bswap32(v));
  else
    return T(__builtin_bswap64(v));
}
template <class T>
inline void storeBigEndian(void* p, T v) {
  v = toBigEndian(v);
  std::memcpy(p, &v, sizeof v);
}
template <class T>
inline T loadBigEndian(void const* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return toBigEndian(v);
}

namespace NboAttrLog {

class Out : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<Out>;

  void nextU8Is(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void nextU16Is(std::uint16_t v) {
    char b[2] = {char(v >> 8), char(v)};
    buf_.append(b, 2);
  }
  void nextU32Is(std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    buf_.append(b, 4);
  }
  void nextU64Is(std::uint64_t v) {
    char b[8] = {char(v >> 56), char(v >> 48), char(v >> 40), char(v >> 32),
                 char(v >> 24), char(v >> 16), char(v >> 8),  char(v)};
    buf_.append(b, 8);
  }
  void nextI32Is(std::int32_t v) { nextU32Is(static_cast<std::uint32_t>(v)); }
  void nextboolIs(bool b) { nextU8Is(b ? 1 : 0); }
  void nextStringIs(String8 const& s) {
    nextU32Is(static_cast<std::uint32_t>(s.size()));
    buf_.append(s);
  }
  void nextBytesIs(void const* p, std::size_t n) { buf_.append(static_cast<char const*>(p), n); }

  // The bytes written so far, and their removal once handed on.
  String8 const& bytes() const { return buf_; }
  String8& mutableBytes() { return buf_; }
  void bytesDelAll() { buf_.clear(); }

private:
  String8 buf_;
};

class In {
public:
  In(unsigned char const* begin, unsigned char const* end) : p_(begin), end_(end) {}
  explicit In(String8 const& s) : p_(s.bytes()), end_(s.bytes() + s.size()) {}

  std::uint8_t nextU8() {
    need(1);
    return *p_++;
  }
  std::uint16_t nextU16() {
    need(2);
    std::uint16_t v = std::uint16_t(p_[0] << 8 | p_[1]);
    p_ += 2;
    return v;
  }
  std::uint32_t nextU32() {
    need(4);
    std::uint32_t v = std::uint32_t(p_[0]) << 24 | std::uint32_t(p_[1]) << 16 | std::uint32_t(p_[2]) << 8 | p_[3];
    p_ += 4;
    return v;
  }
  std::uint64_t nextU64() {
    std::uint64_t hi = nextU32();
    return hi << 32 | nextU32();
  }
  std::int32_t nextI32() { return static_cast<std::int32_t>(nextU32()); }
  bool nextbool();
  String8 nextString();
  // A string field read into s in place (s keeps its capacity); s is unchanged
  // when the read is refused.
  void nextStringInto(String8& s) {
    need(4);
    std::uint32_t n = std::uint32_t(p_[0]) << 24 | std::uint32_t(p_[1]) << 16 | std::uint32_t(p_[2]) << 8 | p_[3];
    if (n > remaining() - 4) tooLong();
    s.assign(reinterpret_cast<char const*>(p_ + 4), n);
    p_ += 4 + std::size_t(n);
  }

  std::size_t remaining() const { return std::size_t(end_ - p_); }
  bool atEnd() const { return p_ == end_; }
  unsigned char const* position() const { return p_; }

private:
  void need(std::size_t n) const {
    if (remaining() < n) truncated();
  }
  [[noreturn]] static void truncated();
  [[noreturn]] static void tooLong() { throwRangeException("string length beyond record"); }
  unsigned char const* p_;
  unsigned char const* end_;
};

}  // namespace NboAttrLog

namespace ByteConnection {
using In = NboAttrLog::In;
}

}  // namespace Zyn
