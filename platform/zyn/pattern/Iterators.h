// Iterators over the entity collections and the deleting iterator that every
// collection macro declares (ZYN_DELETING_ITERATOR_).
#pragma once

#include <type_traits>
#include <utility>

#include "zyn/core/Entity.h"
#include "zyn/pattern/Collections.h"

namespace Zyn {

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

}  // namespace Zyn

// The deleting iterator class X::YIterator of the collection y_ of X.
#define ZYN_DELETING_ITERATOR_(X, K, y, Y)                                                        \
  class Y##Iterator : public ::Zyn::DeletingIterator<Y##IteratorConst, X> {                       \
  public:                                                                                         \
    Y##Iterator() = default;                                                                      \
    explicit Y##Iterator(X* o)                                                                    \
        : ::Zyn::DeletingIterator<Y##IteratorConst, X>(o, o->y##_, [](X* x, K const& k) { x->y##Del(k); }) {} \
  };

// The walking members of a collection y_ with its YIteratorConst and YIterator:
// yDelAll, yIteratorConst(), yIterator().
#define ZYN_COLLECTION_WALK_(y, Y)                                              \
  void y##DelAll() {                                                            \
    for (Y##Iterator i(this); i.nonNull();) i.deleteNotify();                   \
  }                                                                             \
  Y##IteratorConst y##IteratorConst() const { return Y##IteratorConst(y##_); } \
  Y##Iterator y##Iterator() { return Y##Iterator(this); }
