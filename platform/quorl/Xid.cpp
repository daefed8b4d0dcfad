/*
 * Writes an xid as decimal text and reads one back, refusing numbers that do not fit in 32 bits.
 */
#include "quorl/Xid.h"

#include <utility>

namespace QuorlClient {

Zyn::String8 valueToStrep(Xid xid) { return Zyn::valueToStrep(static_cast<unsigned long long>(xid)); }

Xid xidFromText(Zyn::TextIt& it, Zyn::TextIt const& end) {
  return Zyn::integerFromText(it, end, [](auto n) {
    // The std::cmp functions compare by value whatever the type of n, so 4294967296 throws below
    // instead of being cut to 0.
    if (std::cmp_less(n, 0)) Zyn::throwRangeException("Xid::value < 0 not allowed");
    if (std::cmp_greater(n, 0xffffffffu)) Zyn::throwRangeException("Xid::value > 0xffffffff not allowed");
    return static_cast<Xid>(n);
  });
}

void fieldParseXid(Zyn::TextIt& it, Zyn::TextIt const& end, Xid& xid, Zyn::String8 const& name) {
  try {
    // A refused number leaves xid as it was.
    xid = xidFromText(it, end);
  } catch (Zyn::RangeException const& e) {
    Zyn::rethrowFromDeserializeAttr(e, name);
  }
}

}  // namespace QuorlClient
