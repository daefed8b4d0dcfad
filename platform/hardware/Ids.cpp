/*
 * Words the range errors of the id types; max 0x7f prints as "0x7f".
 */
#include "hardware/Ids.h"

namespace Hardware {

Zyn::String8 idRangeText(char const* idName, unsigned max, bool negative) {
  if (negative) return Zyn::format("%s::value < 0 not allowed", idName);
  return Zyn::format("%s::value > 0x%02x not allowed", idName, max);
}

}  // namespace Hardware
