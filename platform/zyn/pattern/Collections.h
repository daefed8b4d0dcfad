// Collections of the generated pattern: the ordered map of entities (ascending
// unsigned key), the slot table of values (the same order, elements in their
// slots), the hashed map (bucket order of rhash) and the indexed queue. Entities
// and hashed elements sit in reference-counted nodes; overwriting an element
// keeps its node or its slot.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// A counted node holding one element of a hashed map.
template <class T>
struct ValueNode : PtrInterface {
  explicit ValueNode(T const& v) : value(v) {}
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

// One element of a slot table: the value in place. A pointer to it is the
// element's view; it stays valid while the table lives, and shows the value
// until the slot is used again (a key above the flat range: until a later
// removal, see SlotMap::retiredCount).
template <class T>
struct Slot {
  Slot() : value() {}
  explicit Slot(T const& v) : value(v) {}
  explicit Slot(T&& v) : value(std::move(v)) {}
  T value;
};

// The ordered table of a value collection with an unsigned integer key of up to
// 32 bits. Keys below flatKeys live in slots indexed by the key (chunks of
// chunkSlots, made when first used, never moved); larger keys in an ordered
// overflow map. Iteration is in ascending unsigned key order: the flat keys,
// then the overflow. No allocation per change once a chunk is made.
template <class K, class T>
class SlotMap {
  static_assert(std::is_integral_v<K> && sizeof(K) <= 4, "a slot table has an integer key of up to 32 bits");
  using Overflow = std::map<std::uint32_t, std::unique_ptr<Slot<T>>>;

public:
  using Key = K;
  using Element = Slot<T>;
  static constexpr std::uint32_t flatKeys = 0x10000;
  static constexpr std::uint32_t chunkSlots = 256;
  // Removed elements above the flat range kept readable through their views.
  static constexpr std::size_t retiredCount = 64;

  SlotMap() = default;
  SlotMap(SlotMap const&) = delete;
  SlotMap& operator=(SlotMap const&) = delete;

  // The element at k, or null.
  Element* find(K const& k) const {
    std::uint32_t u = unsignedOf(k);
    if (u < flatKeys) {
      Chunk* c = chunks_[u / chunkSlots].get();
      return c && c->has(u % chunkSlots) ? &c->slots[u % chunkSlots] : nullptr;
    }
    auto it = overflow_.find(u);
    return it == overflow_.end() ? nullptr : it->second.get();
  }
  bool contains(K const& k) const { return find(k) != nullptr; }

  // Stores v at k (k absent); returns its element. An rvalue is moved in.
  template <class V>
  Element* newMember(K const& k, V&& v) {
    std::uint32_t u = unsignedOf(k);
    Element* e;
    if (u < flatKeys) {
      auto& c = chunks_[u / chunkSlots];
      if (!c) c.reset(new Chunk());
      e = &c->slots[u % chunkSlots];
      e->value = std::forward<V>(v);
      if (!c->has(u % chunkSlots)) {
        c->set(u % chunkSlots, true);
        ++size_;
      }
    } else {
      auto& at = overflow_[u];
      if (!at) {
        at.reset(new Element(std::forward<V>(v)));
        ++size_;
      } else {
        at->value = std::forward<V>(v);
      }
      e = at.get();
    }
    ++changes_;
    return e;
  }

  // Removes k; the element's value stays readable through views as described at
  // Slot. False when k was absent.
  bool remove(K const& k) {
    std::uint32_t u = unsignedOf(k);
    if (u < flatKeys) {
      Chunk* c = chunks_[u / chunkSlots].get();
      if (!c || !c->has(u % chunkSlots)) return false;
      c->set(u % chunkSlots, false);
    } else {
      auto it = overflow_.find(u);
      if (it == overflow_.end()) return false;
      retire(std::move(it->second));
      overflow_.erase(it);
    }
    --size_;
    ++changes_;
    return true;
  }

  // Ascending unsigned key order.
  class const_iterator {
  public:
    struct Entry {
      K first;
      Element* second;
    };
    const_iterator() = default;
    bool operator==(const_iterator const& o) const {
      return flat_ == o.flat_ && (flat_ < flatKeys || over_ == o.over_);
    }
    bool operator!=(const_iterator const& o) const { return !(*this == o); }
    Entry const& operator*() const { return entry_; }
    Entry const* operator->() const { return &entry_; }
    const_iterator& operator++() {
      if (flat_ < flatKeys)
        seekFlat(flat_ + 1);
      else
        ++over_, loadOverflow();
      return *this;
    }

  private:
    friend class SlotMap;
    const_iterator(SlotMap const* m, std::uint32_t flat) : map_(m) { seekFlat(flat); }
    const_iterator(SlotMap const* m, typename Overflow::const_iterator over) : map_(m), flat_(flatKeys), over_(over) {
      loadOverflow();
    }
    void seekFlat(std::uint32_t from) {
      flat_ = map_->nextFlat(from);
      if (flat_ < flatKeys) {
        entry_ = Entry{K(flat_), &map_->chunks_[flat_ / chunkSlots]->slots[flat_ % chunkSlots]};
        return;
      }
      over_ = map_->overflow_.begin();
      loadOverflow();
    }
    void loadOverflow() {
      if (over_ != map_->overflow_.end()) entry_ = Entry{K(over_->first), over_->second.get()};
    }
    SlotMap const* map_ = nullptr;
    std::uint32_t flat_ = flatKeys;
    typename Overflow::const_iterator over_{};
    Entry entry_{};
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, overflow_.end()); }
  // The element at k or, when k is absent, the one with the next greater key.
  const_iterator lowerBound(K const& k) const {
    std::uint32_t u = unsignedOf(k);
    if (u < flatKeys) return const_iterator(this, u);
    return const_iterator(this, overflow_.lower_bound(u));
  }
  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t changeCount() const { return changes_; }
  // Drops every element without notification (destruction).
  void clear() {
    for (auto& c : chunks_) c.reset();
    overflow_.clear();
    retired_ = {};
    size_ = 0;
  }

private:
  static std::uint32_t unsignedOf(K const& k) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<K>>(k)); }

  struct Chunk {
    std::array<Element, chunkSlots> slots;
    std::array<std::uint64_t, chunkSlots / 64> present{};
    bool has(std::uint32_t i) const { return present[i / 64] >> (i % 64) & 1; }
    void set(std::uint32_t i, bool b) {
      std::uint64_t bit = std::uint64_t(1) << (i % 64);
      present[i / 64] = b ? present[i / 64] | bit : present[i / 64] & ~bit;
    }
  };

  // The first present flat key at or above from, or flatKeys.
  std::uint32_t nextFlat(std::uint32_t from) const {
    while (from < flatKeys) {
      Chunk const* c = chunks_[from / chunkSlots].get();
      if (!c) {
        from = (from / chunkSlots + 1) * chunkSlots;
        continue;
      }
      std::uint32_t i = from % chunkSlots;
      for (std::uint32_t w = i / 64; w < chunkSlots / 64; ++w) {
        std::uint64_t bits = c->present[w];
        if (w == i / 64) bits &= ~std::uint64_t(0) << (i % 64);
        if (bits) return from / chunkSlots * chunkSlots + w * 64 + std::uint32_t(__builtin_ctzll(bits));
      }
      from = (from / chunkSlots + 1) * chunkSlots;
    }
    return flatKeys;
  }

  void retire(std::unique_ptr<Element> e) {
    retired_[nextRetired_++ % retiredCount] = std::move(e);
  }

  std::array<std::unique_ptr<Chunk>, flatKeys / chunkSlots> chunks_{};
  Overflow overflow_;
  std::array<std::unique_ptr<Element>, retiredCount> retired_{};
  std::size_t nextRetired_ = 0;
  std::uint32_t size_ = 0;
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
