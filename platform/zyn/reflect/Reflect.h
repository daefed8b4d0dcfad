// How a unit states the reflection of its types. The description of each type
// (zyn/reflect/TypeSpec.h) is made by a builder from the type's particulars
// only: its attributes in registration order, each with the typed operation it
// reaches, its argument names, and the flag words where they differ from the
// kind's. Enumerations and value types need nothing but their existing
// declarations (enumerator list, field table). See docs/reflection.md.
//
//   Zyn::Describe<X>(Zyn::TypeKind::entity, "Ns::X", "Ns", &baseSpec)
//       .ctorArgs({{"name", "Zyn::Name"}, ...})
//       .constructor<&X::a>("a", 386)                  read only
//       .mutableAttr<&X::b, &X::bIs>("b", 387)         read, write through the setter
//       .function<&X::doIt>("doIt", 388, {{"arg", "U16"}})
//       .instantiating<&X::r, &X::rIs, &X::rDel>("r", 389, {{"notifier", ...}})
//       .collection<Access>(CollectionKind::valueMap, "y", 390, "Key", "key")
//       .flags(w1, w2, marks)                          the last attribute's words
//       .genericIf<X::GenericIf_, X::GenericIf_::GenericIf_Adapter_>()
//       .spec();
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zyn/reflect/Convert.h"
#include "zyn/reflect/Registry.h"

namespace Zyn {

// ---- the flag words of each kind -----------------------------------------------------

struct KindFlags {
  std::uint32_t word1, word2, marks;
};
namespace AttrKind {
inline constexpr KindFlags enumerator{0x20001, 0x40200400, noIntrospectionFlags};
inline constexpr KindFlags ctorField{0x220109, 0x40000400, isIndependentDomainAttr};
inline constexpr KindFlags field{0x220107, 0x400, isIndependentDomainAttr};
inline constexpr KindFlags nondestructing{0x2043, 0x1000000, noIntrospectionFlags};
inline constexpr KindFlags attrLogInterface{0x22001, 0x400, isFunction};
inline constexpr KindFlags function{0x20001, 0x400, isFunction};
inline constexpr KindFlags mutableAttr{0x220143, 0x400, isIndependentDomainAttr};
inline constexpr KindFlags valueCollection{0x1a20143, 0x1000400, hasInternalIndex | isIndependentDomainAttr};
inline constexpr KindFlags instantiatingCollection{0x9a20143, 0x10000400,
                                                   hasInternalIndex | isIndependentDomainAttr};
inline constexpr KindFlags fwkKey{0x200001, 0x400, noIntrospectionFlags};
// isNondestructing as most units register it; a constructor's reference; a
// reactor object's function with a parameter.
inline constexpr KindFlags plainNondestructing{0x2043, 0, noIntrospectionFlags};
inline constexpr KindFlags ctorReference{0x8220109, 0x40000400, isIndependentDomainAttr};
inline constexpr KindFlags reactorFunction{0x1, 0x400, isFunction};
}  // namespace AttrKind

// The registered type of a function attribute.
inline String8 functionTypeName() { return "Zyn::Builtin<void*>"; }

// ---- callables -------------------------------------------------------------------------

// The object and argument types of an operation: a member function (const or
// not) or a plain function whose first parameter is the object.
template <class F>
struct Callable;
template <class R, class X, class... A>
struct Callable<R (X::*)(A...)> {
  using Object = X;
  using Result = R;
  using Args = std::tuple<A...>;
  template <auto F, class... V>
  static R call(X& x, V&&... v) {
    return (x.*F)(std::forward<V>(v)...);
  }
};
template <class R, class X, class... A>
struct Callable<R (X::*)(A...) const> {
  using Object = X const;
  using Result = R;
  using Args = std::tuple<A...>;
  template <auto F, class... V>
  static R call(X const& x, V&&... v) {
    return (x.*F)(std::forward<V>(v)...);
  }
};
template <class R, class X, class... A>
struct Callable<R (*)(X&, A...)> {
  using Object = X;
  using Result = R;
  using Args = std::tuple<A...>;
  template <auto F, class... V>
  static R call(X& x, V&&... v) {
    return F(x, std::forward<V>(v)...);
  }
};

// The typed object a wrapper serves: the wrapped object, or the held value.
template <class X>
X& targetOf(GenericIf& self) {
  // A const member function asks for X const; the wrapper holds the plain X.
  using Held = std::remove_const_t<X>;
  if constexpr (PatternValue<Held>) {
    return static_cast<ValueGenericIf<Held>&>(self).mutableValue();
  } else {
    auto* x = dynamic_cast<X*>(self.object());
    if (!x) throwTypeException(self.typeShortName());
    return *x;
  }
}

// Calls F on the object with the entries of the list converted to its
// parameter types; wraps the result (none for void).
template <auto F, class X, class... A, std::size_t... I>
GenericIf::Ptr callWithArgs(X& x, GenericIf const* argv, std::vector<ArgDecl> const& decl, std::size_t required,
                            String8 const& owner, bool isConst, std::tuple<A...>*, std::index_sequence<I...>) {
  auto args = convertArgs<A...>(argv, decl, required, owner);
  using C = Callable<decltype(F)>;
  if constexpr (std::is_void_v<typename C::Result>) {
    C::template call<F>(x, std::get<I>(args)...);
    return nullptr;
  } else {
    return toGeneric(C::template call<F>(x, std::get<I>(args)...), isConst);
  }
}
template <auto F, class X>
GenericIf::Ptr callWithArgs(X& x, GenericIf const* argv, std::vector<ArgDecl> const& decl, std::size_t required,
                            String8 const& owner, bool isConst) {
  using Args = typename Callable<decltype(F)>::Args;
  return callWithArgs<F>(x, argv, decl, required, owner, isConst, static_cast<Args*>(nullptr),
                         std::make_index_sequence<std::tuple_size_v<Args>>());
}

// ---- iterators --------------------------------------------------------------------------

// A generic iterator over one of the pattern's iterators (anything with nonNull,
// key, operator* and operator++) that stays valid while the collection changes
// (the hashed ones walk a copy of the keys); it holds the collection's owner.
template <class It>
class PatternIterator : public GenericIf::Iterator {
public:
  PatternIterator(Ptr<PtrInterface const> owner, It it, bool isConst)
      : owner_(std::move(owner)), it_(std::move(it)), const_(isConst) {}
  bool nonNull() const override { return it_.nonNull(); }
  void inc() override {
    if (it_.nonNull()) ++it_;
  }
  GenericIf::Ptr obj() const override { return it_.nonNull() ? toGeneric(*it_, const_) : nullptr; }
  GenericIf::Ptr key() const override { return it_.nonNull() ? toGeneric(it_.key(), const_) : nullptr; }
  Ptr<GenericIf::Iterator> clone() const override {
    return Ptr<GenericIf::Iterator>(new PatternIterator(owner_, it_, const_));
  }

private:
  Ptr<PtrInterface const> owner_;
  It it_;
  bool const_;
};

// ---- collections -------------------------------------------------------------------------

// What the generic operations of a collection do (Access names the typed ones):
//   valueMap       0 get(key), 1, 2, 3, 128 insert(value) (no key), 129 remove(key)
//   queue          as valueMap, but 128 insert(index, value); 130 enq(value), 131 deq()
//   instantiating  0, 1, 2, 3; 128 instantiate(arguments of the value list) (no key);
//                  129 remove(key)
// Access gives: map(x) (size(), changeCount(), find(k)), get, insert or
// instantiate, remove, begin(x), and optionally at(x, k) (an iterator on k or the
// next greater key; without it the walk starts at k itself), enq, deq.
//   keyedMap       as valueMap, but 128 insert(key, value): a map whose values do not
//                  hold their key
enum class CollectionKind { valueMap, queue, instantiating, keyedMap };

// The standard access of a collection y of the pattern (ZYN_VALUE_COLLECTION).
#define ZYN_REFLECT_VALUE_COLLECTION_ACCESS(Name, X, y, Y)                          \
  struct Name {                                                                     \
    static auto const& map(X const& x) { return x.zyn##Y##Map(); }                  \
    static auto get(X const& x, auto const& k) { return x.y(k); }                   \
    static void insert(X& x, auto const& v) { x.y##Is(v); }                         \
    static auto remove(X& x, auto const& k) { return x.y##Del(k); }                 \
    static auto begin(X const& x) { return x.y##IteratorConst(); }                  \
    static auto at(X const& x, auto const& k) { return x.y##IteratorConst(k); }     \
  };

// A generic iterator over an ordered collection that may change while the host
// holds it: it keeps the key it stands on and finds its place again at each
// step, so an element removed meanwhile moves it to the next one.
template <class Access, class X, class K>
class OrderedIterator : public GenericIf::Iterator {
public:
  OrderedIterator(Ptr<X const> owner, bool isConst, K const* from) : owner_(std::move(owner)), const_(isConst) {
    auto it = from ? Access::at(*owner_, *from) : Access::begin(*owner_);
    stand(it);
  }
  bool nonNull() const override { return bool(place()); }
  void inc() override {
    auto it = place();
    if (!it) return;
    ++it;
    stand(it);
  }
  GenericIf::Ptr obj() const override {
    auto it = place();
    return it ? toGeneric(*it, const_) : nullptr;
  }
  GenericIf::Ptr key() const override {
    auto it = place();
    return it ? toGeneric(it.key(), const_) : nullptr;
  }
  Ptr<GenericIf::Iterator> clone() const override { return Ptr<GenericIf::Iterator>(new OrderedIterator(*this)); }

private:
  using It = decltype(Access::begin(std::declval<X const&>()));
  OrderedIterator(OrderedIterator const& o) : GenericIf::Iterator(), owner_(o.owner_), const_(o.const_), key_(o.key_), end_(o.end_) {}
  void stand(It const& it) {
    end_ = !it.nonNull();
    if (!end_) key_ = it.key();
  }
  // The element at the kept key or, when it is gone, the next one.
  It place() const {
    if (end_) return It();
    return Access::at(*owner_, key_);
  }
  Ptr<X const> owner_;
  bool const_;
  K key_{};
  bool end_ = true;
};

// The standard access of an instantiating collection y of the pattern
// (ZYN_INSTANTIATING_COLLECTION).
#define ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(Name, X, y, Y)            \
  struct Name {                                                               \
    static auto const& map(X const& x) { return x.zyn##Y##Map(); }            \
    static auto get(X const& x, auto const& k) { return x.y(k); }             \
    static constexpr auto instantiate = &X::y##Is;                            \
    static auto remove(X& x, auto const& k) { return x.y##Del(k); }           \
    static auto begin(X const& x) { return x.y##IteratorConst(); }            \
  };

template <class Access, class X, class K>
Ptr<GenericIf::Iterator> collectionIterator(GenericIf const& self, X const& x, GenericIf::PtrConst const* key,
                                            String8 const& keyName) {
  using It = decltype(Access::begin(x));
  if constexpr (requires(K const& k) { Access::at(x, k); }) {
    if (!key) return Ptr<GenericIf::Iterator>(new OrderedIterator<Access, X, K>(Ptr<X const>(&x), self.isConst(), nullptr));
    K k = argFromGeneric<K>(key->ptr(), keyName);
    return Ptr<GenericIf::Iterator>(new OrderedIterator<Access, X, K>(Ptr<X const>(&x), self.isConst(), &k));
  } else {
    Ptr<PtrInterface const> owner(self.object());
    if (!key) return Ptr<GenericIf::Iterator>(new PatternIterator<It>(owner, Access::begin(x), self.isConst()));
    K k = argFromGeneric<K>(key->ptr(), keyName);
    It it = Access::begin(x);
    while (it.nonNull() && !(it.key() == k)) ++it;
    return Ptr<GenericIf::Iterator>(new PatternIterator<It>(owner, it, self.isConst()));
  }
}

// "Pellix::Request" -> "Request", "Pellix".
String8 shortNameOf(String8 const& fullName);
String8 nameSpaceOf(String8 const& fullName);

// A plain function called with a converted argument list; its result wrapped.
template <auto F, class R, class... A>
GenericIf::Ptr constructCall(GenericIf::List_ const& list, std::vector<ArgDecl> const& decl, std::size_t required,
                             String8 const& owner, R (*)(A...)) {
  auto v = convertArgsAt<A...>(list, decl, required, owner, std::index_sequence_for<A...>());
  return std::apply([](auto&&... a) { return toGeneric(F(a...), false); }, v);
}

// The description of a builtin or platform value type T (by its registered
// name, or by an alias that argument lists use: "bool", "U16"): raw wrap and a
// construction from a list of at most the value.
template <class T>
TypeSpec const* describeBuiltin(char const* alias = nullptr) {
  auto* s = const_cast<TypeSpec*>(builtinSpec(alias ? String8(alias) : registeredTypeName<T>()));
  if (!s->wrapRaw)
    s->wrapRaw = [](TypeSpec const*, void const* raw, bool c) {
      return GenericIf::Ptr(new Builtin<T>(raw ? *static_cast<T const*>(raw) : T(), c));
    };
  if (!s->construct)
    s->construct = [](GenericIf::List_ const& list) {
      if (list.size() > 1) throwUnknownArgException(registeredTypeName<T>());
      T v{};
      if (list.size() == 1) v = argFromGeneric<T>(list.entries()[0].ptr(), "value");
      return GenericIf::Ptr(new Builtin<T>(v, false));
    };
  return s;
}

// A unit's load-time step: its descriptions made known, then its registration
// function handed to the platform. A library unit's runs at once too (it does
// nothing unless the reactor is active); the platform's own units register
// when the reactor is activated.
void describeUnit(std::vector<TypeSpec const*> const& specs, IntrospectionReactor::RegistrationFunction fn,
                  IntrospectionReactor::Rank rank = IntrospectionReactor::library);
// The description of a type by its full name in the type tree.
TypeSpec const* typeSpecNamed(String8 const& fullName);
// The framework's own descriptions that a unit's types stand on.
TypeSpec const* ptrInterfaceSpec();
TypeSpec const* entityNotifieeSpec();
TypeSpec const* entitySpec();
// The description of a unit's base type B, found by its type object.
template <class B>
TypeSpec const* baseSpec() {
  return typeSpec(B::_fwkType());
}

// What zynHasAttrLogInterface answers for a mountable entity.
inline bool zynAttrLogInterfaceYes(PtrInterface&) { return true; }

// ---- value types ---------------------------------------------------------------------------

// Id 0 of a value type: the value as a whole, 256 ==, 257 != (with another value
// of the type), 262 operator!. A missing operand is refused naming "zynOpArg",
// one of another type naming `mistyped` (the operand too, unless the type
// names itself there).
template <PatternValue T>
AttrSpec wholeValueAttr(String8 const& mistyped = "zynOpArg") {
  AttrSpec whole;
  whole.name = "zynOpArg";
  whole.id = 0;
  whole.registered = false;
  whole.op = [mistyped](GenericIf& self, int code, GenericIf::PtrConst const&, GenericIf::Ptr const& value) {
    T const& v = targetOf<T>(self);
    if (code == GenericIf::logicalNot) return toGeneric(bool(!v), false);
    if (code != GenericIf::equal && code != GenericIf::notEqual) throwOpNotSupportedException("zynOpArg", code);
    if (!value) throwTypeException("zynOpArg");
    T other = fromGeneric<T>(*value, mistyped);
    return toGeneric(bool((v == other) == (code == GenericIf::equal)), false);
  };
  return whole;
}

// A value type's raw wrap: a copy of the record (the default value for none).
template <PatternValue T>
GenericIf::Ptr wrapRawValue(TypeSpec const* spec, void const* raw, bool isConst) {
  return GenericIf::Ptr(new ValueGenericIf<T>(raw ? *static_cast<T const*>(raw) : T(), isConst, spec));
}

// A value type's text form read back, when it has a text parser T(it, end).
template <PatternValue T>
void valueFromTextIs(TypeSpec& s) {
  if constexpr (requires(TextIt& it, TextIt const& end) { T(it, end); })
    s.fromText = [](String8 const& text) { return toGeneric(strepToValue<T>(text), false); };
}

// Makes every operation and the constructor of a description refuse a value
// or argument of another type by that value's own type name (a missing one
// still names the attribute or argument).
void namingMistypedValues(TypeSpec& spec);

// ---- the builder ---------------------------------------------------------------------------

template <class X>
class Describe {
public:
  using BaseFn = TypeSpec const* (*)();

  Describe(TypeKind kind, String8 const& fullName, String8 const& nameSpace, BaseFn base = nullptr) {
    s_.kind = kind;
    s_.fullName = fullName;
    s_.nameSpace = nameSpace;
    s_.baseFn = base;
    if constexpr (requires { X::_fwkType(); }) s_.typeFn = &X::_fwkType;
    if constexpr (requires { sizeof(X); }) s_.size = sizeof(X);
  }

  Describe& ctorArgs(std::vector<ArgDecl> args) {
    s_.ctorArgs = std::move(args);
    return *this;
  }
  Describe& typeFn(ZynType* (*fn)()) {
    s_.typeFn = fn;
    return *this;
  }

  // The last attribute's particulars.
  Describe& flags(std::uint32_t word1, std::uint32_t word2, std::uint32_t marks) {
    last().flags1 = word1;
    last().flags2 = word2;
    last().introspection = marks;
    return *this;
  }
  Describe& typeName(String8 const& name) {
    last().typeName = name;
    return *this;
  }
  // The key attribute name the registry is told (the generic interface keeps
  // the one given to collection()).
  Describe& keyAttrName(String8 const& name) {
    last().keyAttrName = name;
    return *this;
  }
  // The last attribute reads an object as a read-only wrapper, whatever the
  // reader's const flag.
  Describe& readOnlyResult() {
    auto inner = last().op;
    last().op = [inner](GenericIf& self, int code, GenericIf::PtrConst const& key, GenericIf::Ptr const& value) {
      GenericIf::Ptr r = inner(self, code, key, value);
      if (r && !r->isConst() && r->object()) return genericIfOf(r->object(), true);
      return r;
    };
    return *this;
  }
  // A value or argument of another type than the expected one is refused as its
  // own cast refuses it: naming its own type, not the attribute or argument.
  Describe& mistypedNamesValue() {
    mistypedNamesValue_ = true;
    return *this;
  }
  // Served by the generic interface, unknown to the registry.
  Describe& unregistered() {
    last().registered = false;
    return *this;
  }

  // An attribute the registry knows and the generic interface does not serve
  // here (it goes to the base's).
  Describe& registeredOnly(String8 const& name, AttributeId id, String8 const& type, KindFlags k,
                           std::vector<ArgDecl> args = {}) {
    AttrSpec a = attr(name, id, type, k);
    a.args = std::move(args);
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // Read only: code 0 reads; every other code is not supported.
  template <auto Get>
  Describe& constructor(String8 const& name, AttributeId id, KindFlags k = AttrKind::ctorField) {
    using T = std::decay_t<decltype(std::invoke(Get, std::declval<X const&>()))>;
    AttrSpec a = attr(name, id, registeredTypeName<T>(), k);
    a.op = [name](GenericIf& self, int code, GenericIf::PtrConst const& key, GenericIf::Ptr const&) {
      if (key) throwBadIndexAttrException(name);
      if (code != GenericIf::read) throwOpNotSupportedException(name, code);
      return toGeneric(std::invoke(Get, std::as_const(targetOf<X>(self))), self.isConst());
    };
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // Code 0 reads, code 128 converts the value to the setter's parameter type
  // (missing: TypeException(name), none for a reference) and calls the setter.
  template <auto Get, auto Set>
  Describe& mutableAttr(String8 const& name, AttributeId id, KindFlags k = AttrKind::mutableAttr) {
    using T = std::decay_t<decltype(std::invoke(Get, std::declval<X const&>()))>;
    using P = std::decay_t<std::tuple_element_t<0, typename Callable<decltype(Set)>::Args>>;
    AttrSpec a = attr(name, id, registeredTypeName<T>(), k);
    a.op = [name](GenericIf& self, int code, GenericIf::PtrConst const& key, GenericIf::Ptr const& value) {
      if (key) throwBadIndexAttrException(name);
      if (code == GenericIf::read) return toGeneric(std::invoke(Get, std::as_const(targetOf<X>(self))), self.isConst());
      if (code != GenericIf::write) throwOpNotSupportedException(name, code);
      P v = argFromGeneric<P>(value.ptr(), name);
      Callable<decltype(Set)>::template call<Set>(targetOf<X>(self), v);
      return GenericIf::Ptr();
    };
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // Code 0 calls F with the argument list (the key; with argsInValue, the
  // value): entries in order, `required` of them needed (all by default).
  template <auto F>
  Describe& function(String8 const& name, AttributeId id, std::vector<ArgDecl> args = {},
                     std::size_t required = std::size_t(-1), KindFlags k = AttrKind::function) {
    AttrSpec a = attr(name, id, functionTypeName(), k);
    a.args = args;
    if (required > args.size()) required = args.size();
    bool const inValue = argsInValue_;
    a.op = [name, args, required, inValue](GenericIf& self, int code, GenericIf::PtrConst const& key,
                                           GenericIf::Ptr const& value) {
      if (code != GenericIf::read) throwOpNotSupportedException(name, code);
      GenericIf const* argv = inValue ? value.ptr() : key.ptr();
      return callWithArgs<F>(targetOf<typename Callable<decltype(F)>::Object>(self), argv, args, required, name,
                             self.isConst());
    };
    s_.attrs.push_back(std::move(a));
    return *this;
  }
  // Functions described after this take their argument list as the value.
  Describe& argsInValue(bool b = true) {
    argsInValue_ = b;
    return *this;
  }

  // An attribute holding one object that the owner makes from arguments: code 0
  // reads; 128 makes it from the list given as value (every entry may be
  // missing: none); 129 removes it and yields it.
  // `required` of the arguments are needed (none by default).
  template <auto Get, auto Is, auto Del>
  Describe& instantiating(String8 const& name, AttributeId id, std::vector<ArgDecl> args, KindFlags k,
                          std::size_t required = 0) {
    using T = std::decay_t<decltype(std::invoke(Get, std::declval<X const&>()))>;
    AttrSpec a = attr(name, id, registeredTypeName<T>(), k);
    a.args = args;
    if (required > args.size()) required = args.size();
    a.op = [name, args, required](GenericIf& self, int code, GenericIf::PtrConst const& key,
                                  GenericIf::Ptr const& value) {
      if (key) throwBadIndexAttrException(name);
      X& x = targetOf<X>(self);
      switch (code) {
        case GenericIf::read: return toGeneric(std::invoke(Get, std::as_const(x)), self.isConst());
        case GenericIf::write: return callWithArgs<Is>(x, value.ptr(), args, required, name, self.isConst());
        case GenericIf::remove: return toGeneric(Callable<decltype(Del)>::template call<Del>(x), self.isConst());
        default: throwOpNotSupportedException(name, code);
      }
    };
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // A collection keyed by K; see CollectionKind. The element type is registered
  // as the type of the attribute; the key's type and name as its key.
  template <class Access, class K>
  Describe& collection(CollectionKind kind, String8 const& name, AttributeId id, String8 const& keyTypeName,
                       String8 const& keyName, KindFlags k, std::vector<ArgDecl> args = {}) {
    using V = std::decay_t<decltype(Access::get(std::declval<X const&>(), std::declval<K const&>()))>;
    String8 elementType = registeredTypeName<V>();
    AttrSpec a = attr(name, id, elementType, k);
    a.keyTypeName = keyTypeName;
    a.keyAttrName = keyName;
    a.args = args;
    a.op = [kind, name, keyName, args](GenericIf& self, int code, GenericIf::PtrConst const& key,
                                       GenericIf::Ptr const& value) -> GenericIf::Ptr {
      X& x = targetOf<X>(self);
      bool const c = self.isConst();
      auto needKey = [&] { return argFromGeneric<K>(key.ptr(), keyName); };
      switch (code) {
        case GenericIf::read: return toGeneric(Access::get(x, needKey()), c);
        case GenericIf::count: return toGeneric(std::uint32_t(Access::map(x).size()), c);
        case GenericIf::changes: return toGeneric(std::uint32_t(Access::map(x).changeCount()), c);
        case GenericIf::member: return toGeneric(bool(Access::map(x).find(needKey())), c);
        case GenericIf::remove: return toGeneric(Access::remove(x, needKey()), c);
        default: break;
      }
      if (kind == CollectionKind::instantiating) {
        if (code != GenericIf::write) throwOpNotSupportedException(name, code);
        if (key) throwBadIndexAttrException(name);
        if constexpr (requires { Access::instantiate; }) {
          return callWithArgs<Access::instantiate>(x, value.ptr(), args, args.size(), name, c);
        }
        throwOpNotSupportedException(name, code);
      }
      if (kind == CollectionKind::keyedMap) {
        if (code != GenericIf::write) throwOpNotSupportedException(name, code);
        if constexpr (requires { Access::insert(x, std::declval<K const&>(), std::declval<V const&>()); }) {
          K k = needKey();
          Access::insert(x, k, argFromGeneric<V>(value.ptr(), name));
          return nullptr;
        }
        throwOpNotSupportedException(name, code);
      }
      if (kind == CollectionKind::valueMap) {
        if (code != GenericIf::write) throwOpNotSupportedException(name, code);
        if (key) throwBadIndexAttrException(name);
        if constexpr (requires { Access::insert(x, std::declval<V const&>()); }) {
          Access::insert(x, argFromGeneric<V>(value.ptr(), name));
          return nullptr;
        }
        throwOpNotSupportedException(name, code);
      }
      // A queue.
      if constexpr (requires { Access::enq(x, std::declval<V const&>()); }) {
        switch (code) {
          case GenericIf::write: {
            K index = needKey();
            Access::insert(x, index, argFromGeneric<V>(value.ptr(), name));
            return nullptr;
          }
          case GenericIf::enq: Access::enq(x, argFromGeneric<V>(value.ptr(), name)); return nullptr;
          case GenericIf::deq: return toGeneric(Access::deq(x), c);
          default: break;
        }
      }
      throwOpNotSupportedException(name, code);
    };
    a.iterator = [keyName](GenericIf const& self, GenericIf::PtrConst const* key) {
      return collectionIterator<Access, X, K>(self, targetOf<X>(const_cast<GenericIf&>(self)), key, keyName);
    };
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // The attribute of an own operation (the other forms are built on it).
  Describe& served(AttrSpec a) {
    s_.attrs.push_back(std::move(a));
    return *this;
  }

  // The attribute that stands for the whole value.
  Describe& valueAttr(String8 const& name) {
    s_.valueAttr = name;
    return *this;
  }

  // zynHasAttrLogInterface (154) of a mountable entity: called, it yields true.
  Describe& attrLogInterface() {
    function<&zynAttrLogInterfaceYes>("zynHasAttrLogInterface", Entity::zynHasAttrLogInterfaceId, {}, 0,
                                      AttrKind::attrLogInterface);
    return typeName(registeredTypeName<bool>());
  }

  // A value type described attribute by attribute: id 0 compares and negates the
  // whole value (an operand of another type refused naming `mistyped`); the
  // type object wraps a raw record and reads the text form.
  Describe& valueOps(String8 const& mistyped = "zynOpArg") {
    static_assert(PatternValue<X>);
    s_.attrs.push_back(wholeValueAttr<X>(mistyped));
    s_.wrapRaw = &wrapRawValue<X>;
    valueFromTextIs<X>(s_);
    return *this;
  }

  // The wrapper class of the type and its adapter (a notifiee of the entity).
  template <class G, class Adapter = void>
  Describe& genericIf() {
    s_.wrap = [](TypeSpec const* spec, PtrInterface* o, bool c) {
      // An object of another type is not taken: the wrapper stands on none.
      if (o && !dynamic_cast<X*>(o)) o = nullptr;
      Ptr<G> g(new G(spec, Ptr<PtrInterface>(o), c));
      if constexpr (!std::is_void_v<Adapter>) {
        if (o) {
          Ptr<Adapter> a(new Adapter(g.ptr()));
          g->adapterIs(a);
        }
      }
      return GenericIf::Ptr(g);
    };
    return *this;
  }
  // Wrapping none (a null or foreign pointer, "None" or an unknown reference
  // text) through the type object raises "null ValidPtr".
  Describe& noneRefused() {
    s_.refusesNone = true;
    return *this;
  }
  // Registration handles the type n types of its unit's list earlier; its
  // attributes stay in its own place.
  Describe& handledBefore(std::size_t n) {
    s_.handledBefore = n;
    return *this;
  }
  // The generic constructor: the list converted to F's parameters in order
  // (`required` of them needed), then F (a plain function); its result wrapped,
  // not const. A surplus entry names the type's short name.
  template <auto F>
  Describe& constructWith(std::size_t required = std::size_t(-1)) {
    auto args = s_.ctorArgs;
    if (required > args.size()) required = args.size();
    String8 shortName = shortNameOf(s_.fullName);
    s_.construct = [args, required, shortName](GenericIf::List_ const& list) {
      return constructCall<F>(list, args, required, shortName, static_cast<decltype(F)>(nullptr));
    };
    return *this;
  }

  TypeSpec spec() const {
    TypeSpec s = s_;
    if (mistypedNamesValue_) namingMistypedValues(s);
    return s;
  }

private:
  AttrSpec attr(String8 const& name, AttributeId id, String8 const& type, KindFlags k) {
    AttrSpec a;
    a.name = name;
    a.id = id;
    a.typeName = type;
    a.flags1 = k.word1;
    a.flags2 = k.word2;
    a.introspection = k.marks;
    return a;
  }
  AttrSpec& last() { return s_.attrs.back(); }

  TypeSpec s_;
  bool argsInValue_ = false;
  bool mistypedNamesValue_ = false;
};

// The description of a value type of the pattern, made from its field table:
// the key field read only (its type name given, "QuorlClient::Xid"), every other
// field read and written, id 0 compares; the generic constructor takes at most
// the key; wrapRaw copies a record.
template <PatternValue T>
TypeSpec valueSpec(String8 const& nameSpace, String8 const& keyTypeName);

template <PatternValue T>
TypeSpec valueSpec(String8 const& nameSpace, String8 const& keyTypeName) {
  using K = typename T::Key;
  TypeSpec s;
  s.kind = TypeKind::value;
  s.fullName = T::zynFullName;
  s.nameSpace = nameSpace;
  s.size = sizeof(T);
  s.typeFn = &T::_fwkType;
  bool first = true;
  String8 keyName;
  forEachField<T>([&](auto const& f) {
    using F = typename std::decay_t<decltype(f)>::Type;
    auto member = f.member;
    String8 name = f.name;
    AttrSpec a;
    a.name = name;
    a.id = f.id;
    KindFlags k = first ? AttrKind::ctorField : AttrKind::field;
    a.flags1 = k.word1;
    a.flags2 = k.word2;
    a.introspection = k.marks;
    if (first) {
      keyName = name;
      a.typeName = keyTypeName;
      s.ctorArgs.push_back({name, keyTypeName});
      a.op = [member, name](GenericIf& self, int code, GenericIf::PtrConst const& key, GenericIf::Ptr const&) {
        if (key) throwBadIndexAttrException(name);
        if (code != GenericIf::read) throwOpNotSupportedException(name, code);
        return toGeneric(targetOf<T>(self).*member, self.isConst());
      };
    } else {
      a.typeName = registeredTypeName<F>();
      a.op = [member, name](GenericIf& self, int code, GenericIf::PtrConst const& key, GenericIf::Ptr const& value) {
        if (key) throwBadIndexAttrException(name);
        if (code == GenericIf::read) return toGeneric(targetOf<T>(self).*member, self.isConst());
        if (code != GenericIf::write) throwOpNotSupportedException(name, code);
        F v = argFromGeneric<F>(value.ptr(), name);
        targetOf<T>(self).*member = v;
        return GenericIf::Ptr();
      };
    }
    first = false;
    s.attrs.push_back(std::move(a));
  });
  s.attrs.push_back(wholeValueAttr<T>());
  String8 shortName = T::zynShortName;
  s.construct = [keyName, shortName](GenericIf::List_ const& list) {
    if (list.size() > 1) throwUnknownArgException(shortName);
    T v;
    if (list.size() == 1) v = T(argFromGeneric<K>(list.entries()[0].ptr(), keyName));
    return toGeneric(v, false);
  };
  s.wrapRaw = &wrapRawValue<T>;
  valueFromTextIs<T>(s);
  return s;
}

}  // namespace Zyn

namespace Zyn {

// The adapter of an entity's wrapper: a notifiee of the entity (N, the entity's
// Notifiee) whose callbacks forward to the wrapper's onAttribute; the unit lists
// the callbacks (ZYN_FORWARD_SCALAR, ZYN_FORWARD_COLLECTION). After the entity's
// zero-references notice it switches its notification off.
// One line of an adapter's forwarding table entering its id.
struct ForwardedId {
  ForwardedId(std::vector<AttributeId>& ids, AttributeId id) { ids.push_back(id); }
};

template <class N>
class ZYN_REFLECT_VISIBLE GenericAdapter : public N, public GenericAdapterLink {
public:
  explicit GenericAdapter(GenericIf* target) { target_ = target; }
  void onZeroReferences() override {
    if (auto* g = wrapper()) g->onZeroReferences();
    this->hasNotificationActiveIs(false);
  }
  void onNotificationException(AttributeId id) override {
    N::onNotificationException(id);
    if (auto* g = wrapper()) g->onNotificationException(id);
  }
  void hasNotificationActiveIs(bool on) override {
    if (on == this->hasNotificationActive()) return;
    N::hasNotificationActiveIs(on);
    if (auto* g = wrapper()) g->hasNotificationActiveIs(on);
  }
  // A later delivery by id: the forwarding of that id's callback without a key.
  void handleNotification(AttributeId id) override {
    if (!this->hasNotificationActive()) return;
    for (AttributeId f : forwarded_)
      if (id == GenericIfEntity::allAttributes || id == f) forward(f);
  }

protected:
  GenericIfEntity* wrapper() const { return dynamic_cast<GenericIfEntity*>(target_); }
  void forward(AttributeId id) {
    if (target_ && !this->zynMarkedForDeletion()) target_->onAttribute(id);
  }
  template <class K>
  void forward(AttributeId id, K const& key) {
    if (target_ && !this->zynMarkedForDeletion()) target_->onAttribute(id, toGeneric(key, true));
  }
};

}  // namespace Zyn

// The wrapper class X::GenericIf_ (declared in X) on the framework's BASE
// (GenericIfEntity, GenericIfPtrInterface), with its adapter class declared.
#define ZYN_GENERIC_IF_CLASS(X, BASE)      \
  class X::GenericIf_ : public ::Zyn::BASE { \
  public:                                  \
    using ::Zyn::BASE::BASE;               \
    class GenericIf_Adapter_;              \
  };
// The adapter X::GenericIf_::GenericIf_Adapter_: its forwarding lines.
#define ZYN_GENERIC_IF_ADAPTER(X, ...)                                                     \
  class X::GenericIf_::GenericIf_Adapter_ : public ::Zyn::GenericAdapter<X::Notifiee> {    \
  public:                                                                                  \
    using ::Zyn::GenericAdapter<X::Notifiee>::GenericAdapter;                              \
    __VA_ARGS__                                                                            \
  };
// Each line also enters its id in the adapter's forwarded ids, in table order.
#define ZYN_FORWARD_SCALAR(Y, ID)                  \
  void on##Y() override { forward(ID); }           \
  ::Zyn::ForwardedId zynForwarded##Y##_{forwarded_, ID};
#define ZYN_FORWARD_COLLECTION(Y, K, ID)                  \
  void on##Y(K const& key) override { forward(ID, key); } \
  void on##Y() override { forward(ID); }                  \
  ::Zyn::ForwardedId zynForwarded##Y##_{forwarded_, ID};

// The unit's list of type names in the data section .zyn.type, NUL-terminated,
// unit by unit; nothing in the library reads it.
#define ZYN_TYPE_SECTION(TAG, NAMES) \
  __attribute__((section(".zyn.type"), used)) char const zynTypeSection_##TAG[] = NAMES;

// A unit's registration function FN (in the unit's namespace) over its type
// descriptions, in registration order, and its load-time step.
#define ZYN_REFLECT_UNIT_RANKED_(FN, RANK, ...)                                       \
  namespace {                                                                          \
  bool zynRegistered_##FN = false;                                                     \
  }                                                                                    \
  void FN() { ::Zyn::registerTypes(zynRegistered_##FN, {__VA_ARGS__}); }               \
  namespace {                                                                          \
  struct ZynAtLoad_##FN {                                                              \
    ZynAtLoad_##FN() { ::Zyn::describeUnit({__VA_ARGS__}, &FN, RANK); }                \
  } zynAtLoad_##FN;                                                                    \
  }
#define ZYN_REFLECT_UNIT(FN, ...) ZYN_REFLECT_UNIT_RANKED_(FN, ::Zyn::IntrospectionReactor::library, __VA_ARGS__)
// A unit of the platform beside the framework (bus client, hardware model,
// directories): registered when the reactor is activated.
#define ZYN_REFLECT_PLATFORM_UNIT(FN, ...) \
  ZYN_REFLECT_UNIT_RANKED_(FN, ::Zyn::IntrospectionReactor::platform, __VA_ARGS__)
