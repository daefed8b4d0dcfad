// More of the generated type pattern: virtual setters, hashed instantiating
// collections of entities, and the text form of an entity reference.
//
//   virtual setter       ZYN_MUTABLE_VIRTUAL(Type, y, Y, ID): as ZYN_MUTABLE, but
//                        yIs is a virtual operation, so that a derived type's
//                        override is what every caller reaches.
//   hashed collection    ZYN_ENTITY_HASH_COLLECTION(X, E, K, y, Y, ID) in entity
//                        class X: entities E keyed by K (hashed with rhash). It
//                        gives y(k), yDel, yDelAll, yNotify, the iterators and the
//                        protected insertion zynYInsert; the owner writes yIs,
//                        which makes the element (and applies the name-in-use rule
//                        of its constructor values) and then calls zynYInsert and
//                        yNotify.
#pragma once

#include <cstdint>
#include <vector>

#include "zyn/Collections.h"
#include "zyn/Entity.h"
#include "zyn/Pattern.h"
#include "zyn/PatternMore.h"
#include "zyn/Text.h"

namespace Zyn {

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

// A mutable scalar attribute whose setter is a virtual operation (no handler).
#define ZYN_MUTABLE_VIRTUAL(Type, y, Y, ID)                                             \
public:                                                                                 \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                       \
  Type const& y() const { return y##_; }                                                \
  virtual void y##Is(Type const& v) {                                                   \
    ::Zyn::setAttr<NotifieeConst>(*this, y##_, v, ID, [] {}, [](auto& n) { n.on##Y(); }); \
  }                                                                                     \
                                                                                        \
private:                                                                                \
  Type y##_{};                                                                          \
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
  void y##DelAll() {                                                                         \
    for (Y##Iterator i(this); i.nonNull();) i.deleteNotify();                                \
  }                                                                                          \
  void y##Notify(K const& k) {                                                               \
    ::Zyn::notifyEach<NotifieeConst>(notifiees(), ID, [&k](auto& n) { n.on##Y(k); });         \
  }                                                                                          \
  Y##IteratorConst y##IteratorConst() const { return Y##IteratorConst(y##_); }               \
  Y##Iterator y##Iterator() { return Y##Iterator(this); }                                    \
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
