// Collections of the generated pattern: the ordered map (ascending unsigned key),
// the hashed map (bucket order of rhash) and the indexed queue. Elements sit in
// reference-counted nodes; overwriting an element keeps its node.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

#include "zyn/core/Base.h"

namespace Zyn {

// Integer keys compare unsigned: a key of 2^31 comes after 2^31 - 1.
struct UnsignedLess {
  template <class K>
  bool operator()(K const& a, K const& b) const {
    if constexpr (std::is_integral_v<K>)
      return static_cast<std::make_unsigned_t<K>>(a) < static_cast<std::make_unsigned_t<K>>(b);
    else
      return a < b;
  }
};

// A node holding one element, with the mark used by a receiving resync. The mark
// comes first: it fills the spare byte at the end of the counted base, so a
// request's node stays within one smaller heap chunk.
template <class T>
struct ValueNode : PtrInterface {
  explicit ValueNode(T const& v) : value(v) {}
  bool deletionMark = false;
  T value;
};

template <class K, class Node>
class RbTreeMap {
public:
  using Map = std::map<K, Ptr<Node>, UnsignedLess>;
  using const_iterator = typename Map::const_iterator;

  Ptr<Node> find(K const& k) const {
    auto it = map_.find(k);
    return it == map_.end() ? Ptr<Node>() : it->second;
  }
  void newMember(K const& k, Ptr<Node> const& n) {
    map_[k] = n;
    ++changes_;
  }
  Ptr<Node> remove(K const& k) {
    auto it = map_.find(k);
    if (it == map_.end()) return Ptr<Node>();
    Ptr<Node> n = it->second;
    map_.erase(it);
    ++changes_;
    return n;
  }
  // The element at k or, when k is absent, the one with the next greater key.
  const_iterator lowerBound(K const& k) const { return map_.lower_bound(k); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(map_.size()); }
  bool empty() const { return map_.empty(); }
  std::uint32_t changeCount() const { return changes_; }
  void clear() { map_.clear(); }

private:
  Map map_;
  std::uint32_t changes_ = 0;
};

// FNV-1a over bytes; the hash of the hashed collections.
inline std::uint32_t fnv1a(void const* p, std::size_t n) {
  auto const* b = static_cast<unsigned char const*>(p);
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}
inline std::uint32_t rhash(String8 const& s) { return fnv1a(s.data(), s.size()); }

// Hashed map: iteration in bucket order (bucket = rhash(key) mod bucket count,
// 16 buckets doubling when the map holds more elements than buckets), and within a
// bucket in insertion order. Deterministic for a given sequence of insertions.
template <class K, class Node>
class HashMap {
public:
  struct Entry {
    K key;
    Ptr<Node> node;
  };
  HashMap() : buckets_(16) {}

  Ptr<Node> find(K const& k) const {
    for (auto const& e : buckets_[bucket(k)])
      if (e.key == k) return e.node;
    return Ptr<Node>();
  }
  void newMember(K const& k, Ptr<Node> const& n) {
    auto& b = buckets_[bucket(k)];
    for (auto& e : b)
      if (e.key == k) {
        e.node = n;
        ++changes_;
        return;
      }
    b.push_back(Entry{k, n});
    ++size_;
    ++changes_;
    if (size_ > buckets_.size()) rehash(buckets_.size() * 2);
  }
  Ptr<Node> remove(K const& k) {
    auto& b = buckets_[bucket(k)];
    for (auto it = b.begin(); it != b.end(); ++it)
      if (it->key == k) {
        Ptr<Node> n = it->node;
        b.erase(it);
        --size_;
        ++changes_;
        return n;
      }
    return Ptr<Node>();
  }
  // Keys in iteration order (a copy, so callers may remove while walking).
  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(size_);
    for (auto const& b : buckets_)
      for (auto const& e : b) out.push_back(e.key);
    return out;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
  std::uint32_t changeCount() const { return changes_; }

private:
  std::size_t bucket(K const& k) const { return rhash(k) % buckets_.size(); }
  void rehash(std::size_t n) {
    std::vector<std::vector<Entry>> old(n);
    old.swap(buckets_);
    for (auto& b : old)
      for (auto& e : b) buckets_[bucket(e.key)].push_back(std::move(e));
  }
  std::vector<std::vector<Entry>> buckets_;
  std::size_t size_ = 0;
  std::uint32_t changes_ = 0;
};

// The indexed queue: elements under 32-bit unsigned indices in ascending order,
// with a head index and a next index.
template <class Node>
class LinkQueue {
public:
  using Map = std::map<std::uint32_t, Ptr<Node>>;
  using const_iterator = typename Map::const_iterator;

  std::uint32_t head() const { return head_; }
  std::uint32_t next() const { return next_; }

  // Append: the index is next, or one past the last element when that is larger.
  std::uint32_t enqIndex() const {
    std::uint32_t idx = next_;
    if (!map_.empty()) {
      std::uint32_t last = map_.rbegin()->first + 1;
      if (last > idx) idx = last;
    }
    if (!map_.empty() && std::uint32_t(idx + 1) == head_) throwRangeException("linkqueue index space full");
    if (idx == UINT32_MAX) throwRangeException("linkqueue index space full");
    return idx;
  }
  void enq(std::uint32_t idx, Ptr<Node> const& n) {
    if (map_.empty()) head_ = idx;
    map_[idx] = n;
    next_ = idx + 1;
    ++changes_;
  }
  // Insert at a given index: below the head of a non-empty queue, or at the top
  // of the index space, the queue cannot take it.
  void insert(std::uint32_t idx, Ptr<Node> const& n) {
    if (idx == UINT32_MAX || (!map_.empty() && idx < head_)) throwRangeException("linkqueue index out of range");
    if (map_.empty()) head_ = idx;
    map_[idx] = n;
    if (idx >= next_) next_ = idx + 1;
    ++changes_;
  }
  Ptr<Node> find(std::uint32_t idx) const {
    auto it = map_.find(idx);
    return it == map_.end() ? Ptr<Node>() : it->second;
  }
  Ptr<Node> remove(std::uint32_t idx) {
    auto it = map_.find(idx);
    if (it == map_.end()) return Ptr<Node>();
    Ptr<Node> n = it->second;
    map_.erase(it);
    head_ = map_.empty() ? next_ : map_.begin()->first;
    ++changes_;
    return n;
  }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator lowerBound(std::uint32_t idx) const { return map_.lower_bound(idx); }
  bool empty() const { return map_.empty(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(map_.size()); }
  std::uint32_t changeCount() const { return changes_; }
  // Drop every element without notification (destruction).
  void clear() { map_.clear(); }

private:
  Map map_;
  std::uint32_t head_ = 0;
  std::uint32_t next_ = 0;
  std::uint32_t changes_ = 0;
};

}  // namespace Zyn
