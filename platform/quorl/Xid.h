// The bus client's transaction id.
#pragma once

#include <cstdint>

#include "zyn/pattern/FieldCodec.h"

namespace QuorlClient {

// A plain 32-bit unsigned number: on the wire four bytes, in a stream a number.
// Its binary codecs and text form are those of std::uint32_t; only its text reader
// differs, since a plain 32-bit field keeps the low bits of a larger number while
// an xid refuses it.
using Xid = std::uint32_t;

// Decimal.
Zyn::String8 valueToStrep(Xid xid);

// A number from 0 to 0xffffffff; outside is a RangeException ("Xid::value >
// 0xffffffff not allowed", "Xid::value < 0 not allowed").
Xid xidFromText(Zyn::TextIt& it, Zyn::TextIt const& end);

// The field reader of an xid field: xidFromText, a range exception rethrown naming
// the field. (The unqualified fieldParse of an Xid is that of std::uint32_t.)
void fieldParseXid(Zyn::TextIt& it, Zyn::TextIt const& end, Xid& xid, Zyn::String8 const& name);

}  // namespace QuorlClient
