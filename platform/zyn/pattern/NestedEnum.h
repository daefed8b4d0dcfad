// Nested enumerations: ZYN_NESTED_ENUM_MEMBERS(E) in the class C,
// ZYN_NESTED_ENUM_DECLARE(API, C, E) after it, ZYN_NESTED_ENUM_DEFINE(C, E,
// "Ns::C::E", "C::E", "E", ...) in its unit: EInstance and _fwkType_E are members
// of C; a refused number names "C::E", a refused name "E".
#pragma once

#include <cstdint>

#include "zyn/pattern/Pattern.h"

namespace Zyn {

// The name lookup of an enumeration whose refusal of a name differs from its refusal
// of a number.
inline std::uint32_t enumInstanceByName(EnumDescriptor const& d, String8 const& s, char const* refusal) {
  // Entries are tried in table order, so if two share a name the value of the earlier one is
  // returned. The cost grows with the number of entries.
  for (std::size_t i = 0; i < d.count; ++i)
    if (s == d.entries[i].name) return d.entries[i].value;
  // Reached when no entry matched, which includes a descriptor with a count of 0. No return
  // follows, so this call must not come back.
  throwRangeException(refusal);
}

}  // namespace Zyn

// Place it in a public part of C, after E is declared: the free functions made by
// ZYN_NESTED_ENUM_DECLARE call EInstance from outside the class. All three bodies come from
// ZYN_NESTED_ENUM_DEFINE.
#define ZYN_NESTED_ENUM_MEMBERS(E)             \
  static E E##Instance(unsigned v);            \
  static E E##Instance(::Zyn::String8 const& s); \
  static ::Zyn::ZynType* _fwkType_##E();

// Use it in the namespace of C, once C is complete, so that unqualified calls to nboWrite,
// fieldStrep and the others find these overloads through their argument. E must be an unscoped
// enumeration, because nextU32Is(v) relies on its implicit conversion to a number. Writing does
// not check the value, whereas reading passes the number through EInstance. The pointer taken by
// zynEnumDescriptor only selects the overload and is not read.
#define ZYN_NESTED_ENUM_DECLARE(API, C, E)                                                        \
  API ::Zyn::EnumDescriptor const& zynEnumDescriptor(C::E const*);                                \
  API ::Zyn::String8 stringValue(C::E v);                                                         \
  API std::ostream& operator<<(std::ostream& os, C::E v);                                         \
  API ::Zyn::String8 valueToStrep(C::E const& v);                                                 \
  API void sequenceToValue(::Zyn::TextIt& it, ::Zyn::TextIt const& end, C::E* out);               \
  inline void nboWrite(::Zyn::NboAttrLog::Out& out, C::E const& v) { out.nextU32Is(v); }          \
  inline void nboRead(::Zyn::NboAttrLog::In& in, C::E& v) { v = C::E##Instance(in.nextU32()); }   \
  inline ::Zyn::String8 fieldStrep(C::E const& v) { return valueToStrep(v); }                     \
  inline void fieldParse(::Zyn::TextIt& it, ::Zyn::TextIt const& end, C::E& v, ::Zyn::String8 const& name) { \
    ::Zyn::deserializeAttr(it, end, &v, name);                                                    \
  }

// Use it once per enumeration, in the namespace of C; C and E must be plain identifiers because
// they are pasted into the table names. The entry count is derived from the array, so three
// entries give 3, and at least one is required. Numbers go through the descriptor and names
// through enumInstanceByName, which is how the two refusal texts differ. sequenceToValue converts
// a local string before assigning, so a refused name leaves *out unchanged. The type object is
// made on the first call and shared by later ones.
#define ZYN_NESTED_ENUM_DEFINE(C, E, FULLNAME, NAMEINNS, SHORTNAME, ...)                              \
  namespace {                                                                                         \
  ::Zyn::EnumEntry const zynEntries_##C##_##E[] = {__VA_ARGS__};                                      \
  ::Zyn::EnumDescriptor const zynDescriptor_##C##_##E{                                                \
      FULLNAME, NAMEINNS, zynEntries_##C##_##E, sizeof(zynEntries_##C##_##E) / sizeof(zynEntries_##C##_##E[0])}; \
  }                                                                                                   \
  ::Zyn::EnumDescriptor const& zynEnumDescriptor(C::E const*) { return zynDescriptor_##C##_##E; }    \
  ::Zyn::String8 stringValue(C::E v) { return zynDescriptor_##C##_##E.stringValue(v); }              \
  std::ostream& operator<<(std::ostream& os, C::E v) { return os << stringValue(v); }                 \
  ::Zyn::String8 valueToStrep(C::E const& v) { return ::Zyn::quotedName(stringValue(v)); }            \
  C::E C::E##Instance(unsigned v) { return static_cast<C::E>(zynDescriptor_##C##_##E.instance(v)); }  \
  C::E C::E##Instance(::Zyn::String8 const& s) {                                                      \
    return static_cast<C::E>(::Zyn::enumInstanceByName(zynDescriptor_##C##_##E, s, SHORTNAME));       \
  }                                                                                                   \
  void sequenceToValue(::Zyn::TextIt& it, ::Zyn::TextIt const& end, C::E* out) {                      \
    ::Zyn::String8 s;                                                                                 \
    ::Zyn::sequenceToValue(it, end, &s);                                                              \
    *out = C::E##Instance(s);                                                                         \
  }                                                                                                   \
  ::Zyn::ZynType* C::_fwkType_##E() {                                                                 \
    static ::Zyn::ZynType* t = ::Zyn::makeTypeObject<::Zyn::ZynType>(FULLNAME, nullptr, SHORTNAME, nullptr); \
    return t;                                                                                         \
  }
