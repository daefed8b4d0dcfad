// Conversions between typed values and generic wrappers, written once for every
// kind of type: builtins and platform values (Zyn::Builtin<T>), enumerations
// (Zyn::EnumGenericIf<E>), value types of the pattern (Zyn::ValueGenericIf<T>)
// and counted objects (the wrapper of the object's own type).
#pragma once

#include <type_traits>

#include "zyn/pattern/Pattern.h"
#include "zyn/reflect/TypeSpec.h"

namespace Zyn {

template <class T>
struct PtrTarget {
  static constexpr bool isPtr = false;
};
template <class X>
struct PtrTarget<Ptr<X>> {
  static constexpr bool isPtr = true;
  using type = X;
};
template <class T>
constexpr bool isPtrType = PtrTarget<std::decay_t<T>>::isPtr;

template <class T>
concept PatternValue = requires { T::zynFields(); T::zynFullName; };
template <class T>
concept PatternEnum = std::is_enum_v<T> && requires(T const* p) { zynEnumDescriptor(p); };

// The name under which a C++ type is registered: an enumeration's or a value's
// full name, the class name of an object, "Zyn::Builtin<...>" for the C++
// builtins and Zyn::String8, the class name of the other platform values
// ("Zyn::Name", "Hardware::QuorlAccelId", "U5").
template <class T>
String8 registeredTypeName() {
  using D = std::decay_t<T>;
  if constexpr (PatternEnum<D>)
    return zynEnumDescriptor(static_cast<D const*>(nullptr)).fullName;
  else if constexpr (PatternValue<D>)
    return D::zynFullName;
  else if constexpr (isPtrType<D>)
    return typeName<std::remove_const_t<typename PtrTarget<D>::type>>();
  else if constexpr (std::is_fundamental_v<D> || std::is_pointer_v<D> || std::is_same_v<D, String8>)
    return "Zyn::Builtin<" + typeName<D>() + ">";
  else
    return typeName<D>();
}

template <class T>
Builtin<T>::Builtin(T const& v, bool isConst) : GenericIf(builtinSpec(registeredTypeName<T>()), isConst), value_(v) {}

// ---- enumerations -------------------------------------------------------------------

// The description of an enumeration, made from its enumerator list: the
// enumerators as attributes (id = value) and "value" (id 1), which any operation
// answers with a new wrapper of the value.
TypeSpec makeEnumSpec(EnumDescriptor const& d, GenericIf::Ptr (*wrap)(std::uint32_t, bool));

// What every enumeration's generic value offers without its C++ type: the
// number it holds (a host reads an enumerator's number from the registry).
class ZYN_REFLECT_VISIBLE EnumGenericIfBase : public GenericIf {
public:
  ~EnumGenericIfBase() override;
  virtual std::uint32_t number() const = 0;

protected:
  using GenericIf::GenericIf;
};

// The number that an enumeration's wrapper holds, whatever the enumeration;
// TypeException naming the wrapper's type for a wrapper of anything else.
std::uint32_t enumNumber(GenericIf const& g);

template <class E>
class ZYN_REFLECT_VISIBLE EnumGenericIf : public EnumGenericIfBase {
public:
  EnumGenericIf(E v, bool isConst) : EnumGenericIfBase(spec(), isConst), value_(v) {}
  E value() const { return value_; }
  std::uint32_t number() const override { return static_cast<std::uint32_t>(value_); }
  GenericIf::Ptr clone() const override { return GenericIf::Ptr(new EnumGenericIf(value_, isConst())); }
  static GenericIf::Ptr make(std::uint32_t v, bool isConst) {
    return GenericIf::Ptr(new EnumGenericIf(static_cast<E>(v), isConst));
  }
  // The enumeration's wrappers answer every operation with a new value and
  // change nothing, so a const one need not refuse changes.
  static TypeSpec const* specWithoutConstCheck() {
    static TypeSpec const* s = [] {
      const_cast<TypeSpec*>(spec())->constChecked = false;
      return spec();
    }();
    return s;
  }
  static TypeSpec const* spec() {
    static TypeSpec const* s = [] {
      auto* t = new TypeSpec(makeEnumSpec(zynEnumDescriptor(static_cast<E const*>(nullptr)), &make));
      // The type object reads an enumerator's name; junk after it is refused.
      t->fromText = [](String8 const& text) {
        TextOrigin origin(text);
        TextIt it = text.begin();
        TextIt const end = text.end();
        E v{};
        sequenceToValue(it, end, &v);
        skipBlanks(it, end);
        if (it != end) throwJunkAtColumn(static_cast<long long>(it - text.begin()), text);
        return make(static_cast<std::uint32_t>(v), false);
      };
      typeSpecIs(t);
      return t;
    }();
    return s;
  }

private:
  E value_;
};

// ---- value types ------------------------------------------------------------------------

template <PatternValue T>
class ZYN_REFLECT_VISIBLE ValueGenericIf : public GenericIf {
public:
  ValueGenericIf(T const& v, bool isConst, TypeSpec const* spec) : GenericIf(spec, isConst), value_(v) {}
  T const& value() const { return value_; }
  T& mutableValue() { return value_; }
  GenericIf::Ptr clone() const override { return GenericIf::Ptr(new ValueGenericIf(value_, isConst(), spec())); }

private:
  T value_;
};

// The description of a value type T: the one its unit made known at load
// (valueSpec<T> or Describe<T>, zyn/reflect/Reflect.h). Defined here, so that
// converting a value needs this header alone. Before its unit is loaded a value
// is wrapped without attributes: an operation on it is refused.
template <PatternValue T>
TypeSpec const* valueSpecOf() {
  if (TypeSpec const* s = typeSpec(T::_fwkType())) return s;
  return builtinSpec(T::zynFullName);
}

// ---- conversion ------------------------------------------------------------------------

template <class T>
GenericIf::Ptr toGeneric(T const& v, bool isConst = false) {
  using D = std::decay_t<T>;
  if constexpr (isPtrType<D>)
    return genericIfOf(v.ptr(), isConst);
  else if constexpr (PatternEnum<D>)
    return GenericIf::Ptr(new EnumGenericIf<D>(v, isConst));
  else if constexpr (PatternValue<D>)
    return GenericIf::Ptr(new ValueGenericIf<D>(v, isConst, valueSpecOf<D>()));
  else
    return GenericIf::Ptr(new Builtin<D>(v, isConst));
}

// The typed value of a wrapper; TypeException(name) when it is of another type.
// A wrapper of no object is a null reference.
template <class T>
std::decay_t<T> fromGeneric(GenericIf const& g, String8 const& name) {
  using D = std::decay_t<T>;
  if constexpr (isPtrType<D>) {
    using X = typename PtrTarget<D>::type;
    auto const* w = dynamic_cast<GenericIfPtrInterface const*>(&g);
    if (!w) throwTypeException(name);
    PtrInterface* o = w->object();
    if (!o) return D();
    auto* x = dynamic_cast<X*>(o);
    if (!x) throwTypeException(name);
    return D(x);
  } else if constexpr (PatternEnum<D>) {
    auto const* e = dynamic_cast<EnumGenericIf<D> const*>(&g);
    if (!e) throwTypeException(name);
    return e->value();
  } else if constexpr (PatternValue<D>) {
    auto const* v = dynamic_cast<ValueGenericIf<D> const*>(&g);
    if (!v) throwTypeException(name);
    return v->value();
  } else if constexpr (std::is_same_v<D, String8> || std::is_same_v<D, Name>) {
    // A name and a string stand for each other.
    if (auto const* s = dynamic_cast<Builtin<String8> const*>(&g)) return D(s->value());
    if (auto const* n = dynamic_cast<Builtin<Name> const*>(&g)) return D(n->value());
    throwTypeException(name);
  } else {
    auto const* b = dynamic_cast<Builtin<D> const*>(&g);
    if (!b) throwTypeException(name);
    return b->value();
  }
}

// A value argument: missing (null) is no object for a reference and a
// TypeException(name) for anything else.
template <class T>
std::decay_t<T> argFromGeneric(GenericIf const* g, String8 const& name) {
  if (!g) {
    if constexpr (isPtrType<std::decay_t<T>>)
      return std::decay_t<T>();
    else
      throwTypeException(name);
  }
  return fromGeneric<T>(*g, name);
}

// An argument list: TypeException "Zyn::GenericIf::List_" for anything else.
GenericIf::List_ const& argList(GenericIf const* g);

// The entries of a list converted in order. Beyond the list, an argument before
// `required` is a TypeException naming it; a later one is its default (none for
// a reference). More entries than arguments: UnknownArgException(owner).
template <class... A, std::size_t... I>
std::tuple<std::decay_t<A>...> convertArgsAt(GenericIf::List_ const& list, std::vector<ArgDecl> const& decl,
                                             std::size_t required, String8 const& owner, std::index_sequence<I...>) {
  if (list.size() > sizeof...(A)) throwUnknownArgException(owner);
  [[maybe_unused]] auto one = [&]<class X>(std::size_t i) -> std::decay_t<X> {
    String8 const& name = i < decl.size() ? decl[i].name : owner;
    if (i >= list.size()) {
      if (i < required) throwTypeException(name);
      return std::decay_t<X>();
    }
    return argFromGeneric<X>(list.entries()[i].ptr(), name);
  };
  return std::tuple<std::decay_t<A>...>{one.template operator()<A>(I)...};
}
template <class... A>
std::tuple<std::decay_t<A>...> convertArgs(GenericIf const* argv, std::vector<ArgDecl> const& decl,
                                           std::size_t required, String8 const& owner) {
  return convertArgsAt<A...>(argList(argv), decl, required, owner, std::index_sequence_for<A...>());
}

}  // namespace Zyn
