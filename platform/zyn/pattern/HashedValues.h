// Hashed value collections: ZYN_HASHED_VALUE_COLLECTION(X, K, V, y, Y, id), a map
// from K to V in nodes holding both.
#pragma once

#include "zyn/pattern/Collections.h"
#include "zyn/pattern/Iterators.h"
#include "zyn/pattern/Pattern.h"

namespace Zyn {

// One element of a hashed value collection: its key and its value.
template <class K, class V>
struct KeyedValueNode : PtrInterface {
  // Copies both arguments, so the references given to yIs need not outlive the call. newY builds
  // the node first and only then files it with newMember, so a copy that throws leaves the map
  // untouched.
  KeyedValueNode(K const& k, V const& v) : key(k), value(v) {}
  // Equal to the key the node is filed under, because newY hands the same k to this constructor
  // and to newMember. Overwriting through yIs leaves it alone; assigning to it directly would make
  // the node disagree with its place in the map.
  K key;
  // Changed in place by yIs, so the node keeps its identity across overwrites. With 5 stored,
  // yIs(k, 7) assigns 7 and notifies; a second yIs(k, 7) finds an equal value and returns before
  // notifying. V therefore needs ==, assignment and copying, and a default constructor for the
  // absent case. yDel reads it after notifying, through the Ptr it still holds.
  V value;
};

// Bucket order, over the keys present when the iterator was made.
template <class K, class V>
class HashedValueIteratorConst : public HashIteratorConst<K, KeyedValueNode<K, V>> {
public:
  using HashIteratorConst<K, KeyedValueNode<K, V>>::HashIteratorConst;
  // Looks the current key up in the map again at each call, so it gives the value as it is now,
  // including an overwrite made since the iterator was built. The result is a copy because the
  // node may leave the map later. Requires nonNull() and a current element that is still present:
  // absent keys are passed over only on construction and on ++, so after removing the current
  // element, step before reading.
  V operator*() const { return this->node()->value; }
  // Redeclared to return this class: the base's version returns HashIteratorConst, which has no
  // operator*, so *++i would not compile. The deleting iterator's ++*this also resolves here,
  // before it removes the key it has left.
  HashedValueIteratorConst& operator++() {
    // The qualified name is needed, since a plain ++*this would call this function again without
    // end. The base moves at least one key and then past those no longer in the map: on the first
    // of keys a, b, c with b removed, the position goes from 0 to 1 and then to 2. Keys inserted
    // after construction are not visited.
    HashIteratorConst<K, KeyedValueNode<K, V>>::operator++();
    return *this;
  }
};

}  // namespace Zyn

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
  ZYN_COLLECTION_WALK_(y, Y)                                                                      \
  ::Zyn::HashMap<K, Zyn##Y> const& zyn##Y##Map() const { return y##_; }                           \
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
