// More of the generated type pattern, for what Pattern.h does not say:
//
//   setter of any notifier   ZYN_MUTABLE_HANDLED(Type, y, Y, id, handler) and
//                            ZYN_MUTABLE_ANY(Type, y, Y, id): like ZYN_MUTABLE, but
//                            over notifiees() of an entity or of a reactor object,
//                            the first running the owner's handler before the
//                            notifiees; an enumeration value that is no enumerator
//                            is refused before anything is stored.
//   nested enumeration       ZYN_NESTED_ENUM_MEMBERS(E) in the class C,
//                            ZYN_NESTED_ENUM_DECLARE(API, C, E) after it,
//                            ZYN_NESTED_ENUM_DEFINE(C, E, "Ns::C::E", "C::E", "E", ...)
//                            in its unit: EInstance and _fwkType_E are members of C;
//                            a refused number names "C::E", a refused name "E".
//   instantiating collection ZYN_INSTANTIATING_COLLECTION(X, E, K, y, Y, id, MAP, PARAMS, NEW):
//                            entities E keyed by K, ordered (Zyn::RbTreeMap) or
//                            hashed (Zyn::HashMap); PARAMS an X-macro P(Type, name) of
//                            E's constructor attributes after the key (the identity
//                            under the name-in-use rule); NEW(key, params...) makes one.
//   hashed value collection  ZYN_HASHED_VALUE_COLLECTION(X, K, V, y, Y, id): a map from
//                            K to V in nodes holding both.
//   owned reactor            Zyn::OwnedReactor<Base, Notifier, Owner>: a reactor object
//                            held by its owner, with a plain back pointer and a zombie
//                            mark (zynDoZombieReactors).
//   reactor object type      ZYN_OBJECT_TYPE_DEFINE(X, "Ns::X", "X"): the type object of
//                            a reference-counted object that is not an entity.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "zyn/Pattern.h"

namespace Zyn {

// ---- setters ----------------------------------------------------------------------

// An enumeration holds only its enumerators: any other number is refused with the
// enumeration's range exception. Other types take every value.
template <class V>
void attrValueCheck(V const& v) {
  if constexpr (std::is_enum_v<V>) zynEnumDescriptor(static_cast<V const*>(nullptr)).instance(std::uint32_t(v));
}

// Setter over a notifier's list: equal value short cut, store, own handler, then the
// notifiees over a snapshot. An exception of the handler leaves the setter with the
// value stored and nobody told.
template <class N, class V, class Handler, class Call>
void setAttrOn(ListRaw const& list, V& stored, V const& v, AttributeId id, Handler&& handler, Call&& call) {
  attrValueCheck(v);
  setAttr<N>(list, stored, v, id, handler, call);
}

// ---- nested enumerations ------------------------------------------------------------

// The name lookup of an enumeration whose refusal of a name differs from its refusal
// of a number.
inline std::uint32_t enumInstanceByName(EnumDescriptor const& d, String8 const& s, char const* refusal) {
  for (std::size_t i = 0; i < d.count; ++i)
    if (s == d.entries[i].name) return d.entries[i].value;
  throwRangeException(refusal);
}

// ---- instantiating collections --------------------------------------------------------

// The name-in-use rule for one constructor attribute of an existing element.
template <class E, class T>
void ctorParamCheck(E const& existing, char const* attr, T const& given, T const& current) {
  if (given == current) return;
  throwNameInUseException(nameInUseText(existing.name(), attr, valueToStrep(given), valueToStrep(current)));
}

// Read-only iteration over the entities of an instantiating collection.
template <class Map>
class EntityIteratorConst;

// Ordered: ascending key; removing other elements than the current one, or the
// current one after stepping past it, leaves the iterator valid.
template <class K, class E>
class EntityIteratorConst<RbTreeMap<K, E>> {
public:
  using Map = RbTreeMap<K, E>;
  EntityIteratorConst() = default;
  explicit EntityIteratorConst(Map const& m) : map_(&m), it_(m.begin()) {}
  // On k or, when k is absent, on the next greater key.
  EntityIteratorConst(Map const& m, K const& k) : map_(&m), it_(m.lowerBound(k)) {}
  bool isMemberOf(K const& k) const { return map_ && map_->find(k); }
  bool nonNull() const { return map_ && it_ != map_->end(); }
  explicit operator bool() const { return nonNull(); }
  K const& key() const { return it_->first; }
  Ptr<E> const& operator*() const { return it_->second; }
  E* operator->() const { return it_->second.ptr(); }
  EntityIteratorConst& operator++() {
    ++it_;
    return *this;
  }

private:
  Map const* map_ = nullptr;
  typename Map::const_iterator it_;
};

// Walks a hashed collection in the map's order over a copy of its keys, so that
// elements may be removed while walking; an element removed meanwhile is skipped.
// The collection must outlive the iterator.
template <class K, class Node>
class HashIteratorConst {
public:
  using Map = HashMap<K, Node>;
  HashIteratorConst() = default;
  explicit HashIteratorConst(Map const& m) : map_(&m), keys_(m.keys()) { skip(); }

  bool isMemberOf(K const& k) const { return map_ && map_->find(k); }
  bool nonNull() const { return map_ && pos_ < keys_.size(); }
  explicit operator bool() const { return nonNull(); }
  K const& key() const { return keys_[pos_]; }
  Ptr<Node> node() const { return map_->find(keys_[pos_]); }
  HashIteratorConst& operator++() {
    ++pos_;
    skip();
    return *this;
  }

protected:
  void skip() {
    while (nonNull() && !map_->find(keys_[pos_])) ++pos_;
  }
  Map const* map_ = nullptr;
  std::vector<K> keys_;
  std::size_t pos_ = 0;
};

// Hashed: the map's bucket order, over the keys present when the iterator was made;
// keys removed since are skipped.
template <class K, class E>
class EntityIteratorConst<HashMap<K, E>> : public HashIteratorConst<K, E> {
public:
  using HashIteratorConst<K, E>::HashIteratorConst;
  Ptr<E> operator*() const { return this->node(); }
  E* operator->() const { return this->node().ptr(); }
  EntityIteratorConst& operator++() {
    HashIteratorConst<K, E>::operator++();
    return *this;
  }
};

// The deleting iterator of a collection of an owner X: removes the current element
// after stepping past it, through the owner's removal (which notifies).
template <class Base, class X>
class DeletingIterator : public Base {
public:
  using Key = std::decay_t<decltype(std::declval<Base const&>().key())>;
  using Remove = void (*)(X*, Key const&);
  DeletingIterator() = default;
  template <class Map>
  DeletingIterator(X* owner, Map const& m, Remove remove) : Base(m), owner_(owner), remove_(remove) {}
  void deleteNotify() {
    Key k = this->key();
    ++*this;
    remove_(owner_, k);
  }

private:
  X* owner_ = nullptr;
  Remove remove_ = nullptr;
};

// ---- hashed value collections -----------------------------------------------------------

// One element of a hashed value collection: its key and its value.
template <class K, class V>
struct KeyedValueNode : PtrInterface {
  KeyedValueNode(K const& k, V const& v) : key(k), value(v) {}
  K key;
  V value;
  bool deletionMark = false;
};

// Bucket order, over the keys present when the iterator was made.
template <class K, class V>
class HashedValueIteratorConst : public HashIteratorConst<K, KeyedValueNode<K, V>> {
public:
  using HashIteratorConst<K, KeyedValueNode<K, V>>::HashIteratorConst;
  V operator*() const { return this->node()->value; }
  HashedValueIteratorConst& operator++() {
    HashIteratorConst<K, KeyedValueNode<K, V>>::operator++();
    return *this;
  }
};

// ---- reactors ---------------------------------------------------------------------------

// A reactor object that its owner holds, watching one notifier of type Notifier
// through the notifiee base Base. It keeps a plain back pointer to its owner, which
// the owner clears when it goes. A zombie (zynDoZombieReactors(true)) leaves its
// notifier's list and skips its handlers. The constructor attaches and registers
// without calling a handler; pointing it at another notifier later calls
// handleNotifier() once (unless it is a zombie). Anything that is not a Notifier
// counts as no notifier.
template <class Base, class Notifier, class Owner>
class OwnedReactor : public Base {
public:
  OwnedReactor(Ptr<Notifier const> const& notifier, Owner* owner) : owner_(owner) {
    Base::notifierIs(notifier);
    this->isRegisteredNotifieeIs(true);
  }
  ~OwnedReactor() override { zynDoZombieReactors(true); }

  Owner* owner() const { return owner_; }
  void ownerIs(Owner* o) { owner_ = o; }
  bool zynZombie() const { return this->zynMarkedForDeletion(); }

  void zynDoZombieReactors(bool zombie) {
    if (zombie == this->zynMarkedForDeletion()) return;
    if (this->notifierBase()) this->hasNotificationActiveIs(!zombie);
    this->zynMarkedForDeletionIs(zombie);
  }

  void notifierIs(Ptr<PtrInterface const> const& p) override {
    Ptr<PtrInterface const> n(dynamic_cast<Notifier const*>(p.ptr()));
    if (n == this->notifierBase()) return;
    Base::notifierIs(n);
    if (!zynZombie() && owner_) handleNotifier();
  }

protected:
  // The reactor now watches another notifier.
  virtual void handleNotifier() = 0;
  // The owner, unless the reactor is a zombie or has lost it.
  Owner* liveOwner() const { return zynZombie() ? nullptr : owner_; }

private:
  Owner* owner_;
};

}  // namespace Zyn

// ---- declaration macros -------------------------------------------------------------------

#define ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, HANDLE)                                                  \
public:                                                                                               \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                                     \
  Type const& y() const { return y##_; }                                                              \
  void y##Is(Type const& v) {                                                                         \
    ::Zyn::setAttrOn<NotifieeConst>(notifiees(), y##_, v, ID, [this] { HANDLE; }, [](auto& n) { n.on##Y(); }); \
  }                                                                                                   \
                                                                                                      \
private:                                                                                              \
  Type y##_{};                                                                                        \
                                                                                                      \
public:

// A mutable attribute whose setter runs the owner's handler() before the notifiees.
#define ZYN_MUTABLE_HANDLED(Type, y, Y, ID, handler) ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, this->handler())
// A mutable attribute without a handler, on any notifier that has notifiees().
#define ZYN_MUTABLE_ANY(Type, y, Y, ID) ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, (void)this)

#define ZYN_NESTED_ENUM_MEMBERS(E)             \
  static E E##Instance(unsigned v);            \
  static E E##Instance(::Zyn::String8 const& s); \
  static ::Zyn::ZynType* _fwkType_##E();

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

#define ZYN_NESTED_ENUM_DEFINE(C, E, FULLNAME, NAMEINNS, SHORTNAME, ...)                              \
  namespace {                                                                                         \
  ::Zyn::EnumEntry const zynEntries_##C##_##E[] = {__VA_ARGS__};                                      \
  ::Zyn::EnumDescriptor const zynDescriptor_##C##_##E{                                                \
      FULLNAME, NAMEINNS, zynEntries_##C##_##E, sizeof(zynEntries_##C##_##E) / sizeof(zynEntries_##C##_##E[0])}; \
  }                                                                                                   \
  ::Zyn::EnumDescriptor const& zynEnumDescriptor(C::E const*) { return zynDescriptor_##C##_##E; }    \
  ::Zyn::String8 stringValue(C::E v) { return zynDescriptor_##C##_##E.stringValue(v); }              \
  std::ostream& operator<<(std::ostream& os, C::E v) { return os << stringValue(v); }                 \
  ::Zyn::String8 valueToStrep(C::E const& v) { return "'" + stringValue(v) + "'"; }                   \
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

#define ZYN_OBJECT_TYPE_DEFINE(X, FULLNAME, SHORTNAME)                                                   \
  ::Zyn::ZynType* X::_fwkType() {                                                                       \
    static ::Zyn::ZynType* t = ::Zyn::makeTypeObject<::Zyn::ZynType>(FULLNAME, nullptr, SHORTNAME, nullptr); \
    return t;                                                                                           \
  }

// The deleting iterator class X::YIterator of the collection y_ of X.
#define ZYN_DELETING_ITERATOR_(X, K, y, Y)                                                        \
  class Y##Iterator : public ::Zyn::DeletingIterator<Y##IteratorConst, X> {                       \
  public:                                                                                         \
    Y##Iterator() = default;                                                                      \
    explicit Y##Iterator(X* o)                                                                    \
        : ::Zyn::DeletingIterator<Y##IteratorConst, X>(o, o->y##_, [](X* x, K const& k) { x->y##Del(k); }) {} \
  };

#define ZYN_CTOR_PARAM_DECL_(Type, name) , Type const& name
#define ZYN_CTOR_PARAM_ARG_(Type, name) , name
#define ZYN_CTOR_PARAM_CHECK_(Type, name) ::Zyn::ctorParamCheck(*zynExisting, #name, Type(name), Type(zynExisting->name()));

// An instantiating collection y of entities E keyed by K, id ID, in entity class X.
// MAP is ::Zyn::RbTreeMap or ::Zyn::HashMap. PARAMS(P) lists E's constructor
// attributes after the key as P(Type, name); E has a getter of each. NEW is called
// as NEW(key, params...) and yields a Zyn::Ptr<E>.
#define ZYN_INSTANTIATING_COLLECTION(X, E, K, y, Y, ID, MAP, PARAMS, NEW)                         \
public:                                                                                           \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                                 \
  using Y##Map = MAP<K, E>;                                                                       \
  using Y##IteratorConst = ::Zyn::EntityIteratorConst<Y##Map>;                                    \
  using Zyn##Y##Iterator = Y##IteratorConst;                                                      \
  ZYN_DELETING_ITERATOR_(X, K, y, Y)                                                              \
  ::Zyn::Ptr<E> y(K const& k) const { return y##_.find(k); }                                      \
  /* The element of key k: the existing one when its constructor values are the given */         \
  /* ones (nobody notified), else a name-in-use exception; a new one when absent. */              \
  ::Zyn::Ptr<E> y##Is(K const& k PARAMS(ZYN_CTOR_PARAM_DECL_)) {                                  \
    if (::Zyn::Ptr<E> zynExisting = y##_.find(k)) {                                               \
      PARAMS(ZYN_CTOR_PARAM_CHECK_)                                                               \
      return zynExisting;                                                                         \
    }                                                                                             \
    ::Zyn::Ptr<E> e = new##Y(k PARAMS(ZYN_CTOR_PARAM_ARG_));                                      \
    y##Notify(k);                                                                                 \
    return e;                                                                                     \
  }                                                                                               \
  /* Removes the element: parent cleared, notified; null when absent. */                         \
  ::Zyn::Ptr<E> y##Del(K const& k) {                                                              \
    ::Zyn::Ptr<E> e = y##_.remove(k);                                                             \
    if (!e) return e;                                                                             \
    e->parentIs(::Zyn::Ptr<::Zyn::Entity>());                                                     \
    y##Notify(k);                                                                                 \
    return e;                                                                                     \
  }                                                                                               \
  void y##DelAll() {                                                                              \
    for (Y##Iterator i(this); i.nonNull();) i.deleteNotify();                                     \
  }                                                                                               \
  Y##IteratorConst y##IteratorConst() const { return Y##IteratorConst(y##_); }                    \
  Y##Iterator y##Iterator() { return Y##Iterator(this); }                                         \
  Y##Map const& zyn##Y##Map() const { return y##_; }                                              \
                                                                                                  \
private:                                                                                          \
  ::Zyn::Ptr<E> new##Y(K const& k PARAMS(ZYN_CTOR_PARAM_DECL_)) {                                 \
    ::Zyn::Ptr<E> e = (NEW)(k PARAMS(ZYN_CTOR_PARAM_ARG_));                                       \
    e->parentAttrIdIs(ID);                                                                        \
    y##_.newMember(k, e);                                                                         \
    e->parentIs(::Zyn::Ptr<::Zyn::Entity>(this));                                                 \
    return e;                                                                                     \
  }                                                                                               \
  void y##Notify(K const& k) {                                                                    \
    ::Zyn::notifyEach<NotifieeConst>(notifiees(), ID, [&k](auto& n) { n.on##Y(k); });             \
  }                                                                                               \
  Y##Map y##_;                                                                                    \
                                                                                                  \
public:

// A hashed value collection y from K to V, id ID, in entity class X. The node class
// is X::ZynY; an absent key reads as V().
#define ZYN_HASHED_VALUE_COLLECTION(X, K, V, y, Y, ID)                                            \
public:                                                                                           \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                                 \
  using Zyn##Y = ::Zyn::KeyedValueNode<K, V>;                                                     \
  using Y##IteratorConst = ::Zyn::HashedValueIteratorConst<K, V>;                                 \
  using Zyn##Y##Iterator = Y##IteratorConst;                                                      \
  ZYN_DELETING_ITERATOR_(X, K, y, Y)                                                              \
  V y(K const& k) const {                                                                         \
    ::Zyn::Ptr<Zyn##Y> n = y##_.find(k);                                                          \
    return n ? n->value : V();                                                                    \
  }                                                                                               \
  /* Inserts or overwrites in place; an equal value notifies nobody. */                          \
  void y##Is(K const& k, V const& v) {                                                            \
    if (::Zyn::Ptr<Zyn##Y> n = y##_.find(k)) {                                                    \
      if (n->value == v) return;                                                                  \
      n->value = v;                                                                               \
    } else {                                                                                      \
      new##Y(k, v);                                                                               \
    }                                                                                             \
    y##Notify(k);                                                                                 \
  }                                                                                               \
  /* The removed value; V() and nobody notified when absent. */                                  \
  V y##Del(K const& k) {                                                                          \
    ::Zyn::Ptr<Zyn##Y> n = y##_.remove(k);                                                        \
    if (!n) return V();                                                                           \
    y##Notify(k);                                                                                 \
    return n->value;                                                                              \
  }                                                                                               \
  void y##DelAll() {                                                                              \
    for (Y##Iterator i(this); i.nonNull();) i.deleteNotify();                                     \
  }                                                                                               \
  Y##IteratorConst y##IteratorConst() const { return Y##IteratorConst(y##_); }                    \
  Y##Iterator y##Iterator() { return Y##Iterator(this); }                                         \
                                                                                                  \
private:                                                                                          \
  ::Zyn::Ptr<Zyn##Y> new##Y(K const& k, V const& v) {                                             \
    ::Zyn::Ptr<Zyn##Y> n(new Zyn##Y(k, v));                                                       \
    y##_.newMember(k, n);                                                                         \
    return n;                                                                                     \
  }                                                                                               \
  void y##Notify(K const& k) {                                                                    \
    ::Zyn::notifyEach<NotifieeConst>(notifiees(), ID, [&k](auto& n) { n.on##Y(k); });             \
  }                                                                                               \
  ::Zyn::HashMap<K, Zyn##Y> y##_;                                                                 \
                                                                                                  \
public:
