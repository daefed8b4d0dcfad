// The type object's generic interface of an entity reference, from its text
// form or from a pointer. It lives beside the directory tree, where entities are
// found by their full names.
#pragma once

#include "zyn/reflect/Reflect.h"

namespace Zyn {

// From the text form of a reference ("Ptr('<type full name>', '<entity full
// name>')", as entityRefStrep writes it, or "None"): the wrapper of the entity of
// that full name, or of none. A malformed text is a RangeException; a text
// naming another type, or an entity of another type, is a TypeException naming
// the type. A type that refuses none (TypeSpec::refusesNone) raises the range
// exception "null ValidPtr" here and in the wrap of a pointer when no object
// results.
GenericIf::Ptr genericIfOfStrep(ZynType const* type, String8 const& text, bool isConst);
// The entity that a reference text names (null for "None" or an unknown full
// name), checked against `type` as above.
Zyn::Ptr<Entity> sequenceToValueOfPtr(String8 const& text, ZynType const* type);
// The entity of a full name ("/clients/3"): through the directory tree from its
// root, a process-wide instance as a root of its own, and below an entity the
// members of the entity collections its description serves; null when none.
Zyn::Ptr<Entity> entityNamed(String8 const& fullName);
// A reference text that names something other than `type`.
[[noreturn]] void cannotConvert(String8 const& text, ZynType const* type);

}  // namespace Zyn
