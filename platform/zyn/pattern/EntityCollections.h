// Instantiating collections of entities:
//
//   ZYN_INSTANTIATING_COLLECTION(X, E, K, y, Y, id, MAP, PARAMS, NEW): entities E
//       keyed by K, ordered (Zyn::RbTreeMap) or hashed (Zyn::HashMap); PARAMS an
//       X-macro P(Type, name) of E's constructor attributes after the key (the
//       identity under the name-in-use rule); NEW(key, params...) makes one.
//   ZYN_ENTITY_HASH_COLLECTION(X, E, K, y, Y, ID) in entity class X: entities E
//       keyed by K (hashed with rhash). It gives y(k), yDel, yDelAll, yNotify, the
//       iterators and the protected insertion zynYInsert; the owner writes yIs,
//       which makes the element (and applies the name-in-use rule of its
//       constructor values) and then calls zynYInsert and yNotify.
//
// and the text form of an entity reference, which the name-in-use texts use.
#pragma once

#include <cstdint>

#include "zyn/core/Entity.h"
#include "zyn/core/Text.h"
#include "zyn/pattern/Collections.h"
#include "zyn/pattern/Iterators.h"
#include "zyn/pattern/Pattern.h"

namespace Zyn {

// The name-in-use rule for one constructor attribute of an existing element.
template <class E, class T>
void ctorParamCheck(E const& existing, char const* attr, T const& given, T const& current) {
  if (given == current) return;
  throwNameInUseException(nameInUseText(existing.name(), attr, valueToStrep(given), valueToStrep(current)));
}

// Text form of an entity reference: None for no entity, else
// Ptr('<type full name>', '<entity full name>').
inline String8 entityRefStrep(Entity const* e) {
  if (!e) return "None";
  ZynType const* t = e->fwkType();
  String8 type = t && !t->fullName().empty() ? t->fullName() : demangle(typeid(*e).name());
  return "Ptr(" + valueToStrep(type) + ", " + valueToStrep(e->fullName()) + ")";
}
template <class T>
String8 entityRefStrep(Ptr<T> const& p) {
  return entityRefStrep(static_cast<Entity const*>(p.ptr()));
}

// Inserts a new element of an instantiating collection: its parent attribute id,
// the map, then its parent, which runs its handleParent. A handleParent that
// throws leaves the collection as it was.
template <class K, class E>
void entityCollectionInsert(Entity& owner, HashMap<K, E>& m, K const& k, Ptr<E> const& e, AttributeId id) {
  e->parentAttrIdIs(id);
  m.newMember(k, e);
  try {
    e->parentIs(Ptr<Entity>(&owner));
  } catch (...) {
    m.remove(k);
    try {
      e->parentIs(nullptr);
    } catch (...) {
    }
    throw;
  }
}

// Removes an element: out of the map, its parent cleared (when still the owner).
template <class K, class E>
Ptr<E> entityCollectionRemove(Entity const& owner, HashMap<K, E>& m, K const& k) {
  Ptr<E> e = m.remove(k);
  if (e && e->parent() == &owner) e->parentIs(nullptr);
  return e;
}

}  // namespace Zyn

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
  ZYN_COLLECTION_WALK_(y, Y)                                                                      \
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

// A hashed instantiating collection y of entities E keyed by K, id ID, in entity
// class X. Removal (yDel, the deleting iterator, yDelAll) takes the element out,
// clears its parent and notifies onY(key); an absent key does nothing.
#define ZYN_ENTITY_HASH_COLLECTION(X, E, K, y, Y, ID)                                         \
public:                                                                                      \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                            \
  using Zyn##Y##Map = ::Zyn::HashMap<K, E>;                                                  \
  using Y##IteratorConst = ::Zyn::EntityIteratorConst<Zyn##Y##Map>;                          \
  ZYN_DELETING_ITERATOR_(X, K, y, Y)                                                              \
  using Zyn##Y##Iterator = Y##Iterator;                                                      \
  ::Zyn::Ptr<E> y(K const& k) const { return y##_.find(k); }                                 \
  std::uint32_t y##s() const { return y##_.size(); }                                         \
  ::Zyn::Ptr<E> y##Del(K const& k) {                                                         \
    ::Zyn::Ptr<E> e = ::Zyn::entityCollectionRemove(*this, y##_, k);                         \
    if (e) y##Notify(k);                                                                     \
    return e;                                                                                \
  }                                                                                          \
  ZYN_COLLECTION_WALK_(y, Y)                                                                      \
  void y##Notify(K const& k) {                                                               \
    ::Zyn::notifyEach<NotifieeConst>(notifiees(), ID, [&k](auto& n) { n.on##Y(k); });         \
  }                                                                                          \
  Zyn##Y##Map const& zyn##Y##Map() const { return y##_; }                                    \
                                                                                             \
protected:                                                                                   \
  void zyn##Y##Insert(K const& k, ::Zyn::Ptr<E> const& e) {                                  \
    ::Zyn::entityCollectionInsert(*this, y##_, k, e, ID);                                    \
  }                                                                                          \
                                                                                             \
private:                                                                                     \
  Zyn##Y##Map y##_;                                                                          \
                                                                                             \
public:
