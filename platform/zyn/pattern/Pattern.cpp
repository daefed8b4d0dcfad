/*
 * Converts between an enumeration's numbers and names by scanning its entry table in registration
 * order, and builds the name-in-use text.
 */
#include "zyn/pattern/Pattern.h"

namespace Zyn {

String8 EnumDescriptor::stringValue(std::uint32_t v) const {
  // Of two enumerators sharing a value, the one registered first gives the name.
  for (std::size_t i = 0; i < count; ++i)
    if (entries[i].value == v) return entries[i].name;
  // An unknown number still yields text instead of an exception: 7 in "Clause" gives "Clause(7)",
  // and 0xFFFFFFFF prints as -1.
  return format("%s(%d)", nameInNamespace, int(v));
}

bool EnumDescriptor::knows(std::uint32_t v) const {
  for (std::size_t i = 0; i < count; ++i)
    if (entries[i].value == v) return true;
  return false;
}

std::uint32_t EnumDescriptor::instance(std::uint32_t v) const {
  // Stops an unlisted number before the generated wrappers cast the result to the enumeration
  // type.
  if (!knows(v)) throwRangeException(nameInNamespace);
  return v;
}

std::uint32_t EnumDescriptor::instance(String8 const& s) const {
  for (std::size_t i = 0; i < count; ++i)
    if (s == entries[i].name) return entries[i].value;
  throwRangeException(nameInNamespace);
}

String8 nameInUseText(Name const& name, char const* attr, String8 const& given, String8 const& current) {
  return "Reinstantiating the entity with name " + valueToStrep(name) + " where constructor parameter attribute _" +
         attr + " has a different value of " + given + " than the current value of " + current + " not allowed";
}

}  // namespace Zyn
