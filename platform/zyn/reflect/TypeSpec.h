// The reflective description of one type: what the type registry is told about
// it (registration order, names, ids, type names, flag words, argument lists) and
// what its generic interface serves (the operation of each attribute by id, the
// iterators, wrap and construction). A unit builds one per type with the
// builders of zyn/reflect/Reflect.h; the dispatch, the argument checks and the
// iterators are written once, in the framework.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zyn/reflect/GenericIf.h"

namespace Zyn {

// The registry's introspection marks.
enum ZynAttrIntrospectionFlags : std::uint32_t {
  noIntrospectionFlags = 0,
  isFunction = 1,
  isIndependentDomainAttr = 2,
  hasInternalIndex = 4,
};

// One (name, type name) pair of an argument or constructor list.
struct ArgDecl {
  String8 name;
  String8 typeName;
  bool operator==(ArgDecl const&) const = default;
};

enum class TypeKind { enumeration, value, entity, object };

struct AttrSpec {
  using Op = std::function<GenericIf::Ptr(GenericIf& self, int code, GenericIf::PtrConst const& key,
                                          GenericIf::Ptr const& value)>;
  using IteratorFactory =
      std::function<Ptr<GenericIf::Iterator>(GenericIf const& self, GenericIf::PtrConst const* key)>;

  String8 name;
  AttributeId id = 0;
  String8 typeName;
  std::uint32_t flags1 = 0;
  std::uint32_t flags2 = 0;
  std::uint32_t introspection = noIntrospectionFlags;
  String8 keyTypeName;  // collections
  String8 keyAttrName;
  std::vector<ArgDecl> args;  // functions, instantiations, instantiating collections
  bool registered = true;     // told to the registry
  Op op;                      // served by the generic interface when set
  IteratorFactory iterator;   // collections
};

struct TypeSpec {
  String8 fullName;  // "Pellix::Config"
  String8 nameSpace;  // "Pellix"
  TypeKind kind = TypeKind::value;
  std::size_t size = 0;
  ZynType* (*typeFn)() = nullptr;
  ZynType* typeObject = nullptr;  // when there is no accessor
  TypeSpec const* (*baseFn)() = nullptr;  // the registered base
  std::vector<ArgDecl> ctorArgs;
  std::vector<AttrSpec> attrs;  // in registration order
  String8 valueAttr;           // an enumeration's "value"
  // Type-object operations; unset ones refuse.
  std::function<GenericIf::Ptr(TypeSpec const* self, PtrInterface* object, bool isConst)> wrap;
  std::function<GenericIf::Ptr(TypeSpec const* self, void const* raw, bool isConst)> wrapRaw;
  std::function<GenericIf::Ptr(GenericIf::List_ const& args)> construct;
  // Make from a text form (the whole text; junk after the value is refused).
  std::function<GenericIf::Ptr(String8 const& text)> fromText;
  // The type object's wraps of a pointer and of a reference text raise "null
  // ValidPtr" when they would stand on none.
  bool refusesNone = false;
  // A const wrapper of this type refuses changes (codes 128 to 255); off for a
  // type whose every operation leaves the held value as it is.
  bool constChecked = true;
  // Registration: the type itself is handled this many types of its unit's list
  // earlier (its attributes still in its own place).
  std::size_t handledBefore = 0;
  // The type object: by accessor, as made, else by full name in the type tree.
  ZynType* type() const;
  TypeSpec const* base() const { return baseFn ? baseFn() : nullptr; }
  String8 shortName() const;
  AttrSpec const* served(AttributeId id) const;
  AttrSpec const* attr(String8 const& name) const;
};

// The description of a type object: made known by the unit at load.
void typeSpecIs(TypeSpec const* spec);
// The description of a builtin or platform value type by registered name, made
// on first use ("Zyn::Builtin<bool>", "Zyn::Name", "Hardware::QuorlAccelId").
TypeSpec const* builtinSpec(String8 const& registeredName);

}  // namespace Zyn
