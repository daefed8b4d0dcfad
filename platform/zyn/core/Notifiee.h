// Notifiees, the notifier's list of them, and the notification loop.
#pragma once

#include <typeinfo>
#include <vector>

#include "zyn/core/Base.h"

namespace Zyn {

// The notifier's list of registered notifiees, in registration order. It holds
// no references: a registered notifiee must be held elsewhere while it stays.
class ListRaw {
public:
  using Entry = PtrInterface::NotifieeConst*;
  bool empty() const { return v_.empty(); }
  std::size_t size() const { return v_.size(); }
  void append(Entry e) { v_.push_back(e); }
  void remove(Entry e);
  bool contains(Entry e) const;
  void clear() { v_.clear(); }
  std::vector<Entry>::const_iterator begin() const { return v_.begin(); }
  std::vector<Entry>::const_iterator end() const { return v_.end(); }

private:
  std::vector<Entry> v_;
};

// Base of every notifiee. It holds a counted reference to its notifier; it joins
// the notifier's list at the end and leaves it when unregistered or destroyed.
class PtrInterface::NotifieeConst : public PtrInterface {
public:
  NotifieeConst() = default;
  ~NotifieeConst() override;

  // Attach to a notifier; typed notifiees accept only their notifier's type
  // (any other object counts as none).
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
  Ptr<PtrInterface const> const& notifierBase() const { return notifier_; }

  bool isRegisteredNotifiee() const { return registered_; }
  void isRegisteredNotifieeIs(bool b);

  bool hasNotificationActive() const { return active_; }
  virtual void hasNotificationActiveIs(bool b);

  // Called by the loop with the attribute's id when a callback threw.
  virtual void onNotificationException(AttributeId id) { lastExceptionId_ = id; ++exceptions_; }
  virtual void onZeroReferences() {}

  // The notifier's name, or an empty text without one.
  String8 name() const { return notifier_ ? notifier_->zynNotifierName() : String8(); }

  // What the default exception hook recorded (tests read it).
  AttributeId lastExceptionId() const { return lastExceptionId_; }
  unsigned exceptions() const { return exceptions_; }

protected:
  // Store the notifier without registering or polling.
  void notifierStore(Ptr<PtrInterface const> const& notifier);

private:
  void join();
  void leave();
  Ptr<PtrInterface const> notifier_;
  bool registered_ = false;
  bool active_ = true;
  bool inList_ = false;
  AttributeId lastExceptionId_ = 0;
  unsigned exceptions_ = 0;
};

// A scope around each notifiee callback; nothing relies on its effect.
struct Expect {
  explicit Expect(int) {}
};

// A dynamic cast whose outcome is kept per dynamic type: notifiers and their
// lists hold few types and are cast often.
template <class To, class From>
To* cachedCast(From* p) {
  if (!p) return nullptr;
  struct Known {
    std::type_info const* type;
    std::ptrdiff_t offset;
    bool is;
  };
  static thread_local Known known[4] = {};
  static thread_local unsigned next = 0;
  std::type_info const* t = &typeid(*p);
  using Byte = std::conditional_t<std::is_const_v<From>, char const, char>;
  for (auto const& k : known)
    if (k.type == t) return k.is ? reinterpret_cast<To*>(reinterpret_cast<Byte*>(p) + k.offset) : nullptr;
  To* q = dynamic_cast<To*>(p);
  known[next++ % 4] = {t, q ? reinterpret_cast<Byte*>(q) - reinterpret_cast<Byte*>(p) : 0, q != nullptr};
  return q;
}

// The notification loop: over a snapshot of the list, each entry held by one
// reference; entries released during the loop (held only by the snapshot) are
// skipped; entries that are not an N are skipped; a callback's exception goes to
// that notifiee's onNotificationException(id) and the loop goes on.
template <class N, class F>
void notifyEach(ListRaw const& list, AttributeId id, F&& call) {
  if (list.empty()) return;
  using Entry = PtrInterface::NotifieeConst*;
  // The snapshot of a short list stays on the stack; each entry is held by one
  // reference for the loop (nothing below throws past the catch).
  constexpr std::size_t inlineCount = 4;
  Entry inlineSnapshot[inlineCount];
  std::vector<Entry> heapSnapshot;
  std::size_t const count = list.size();
  Entry* snapshot = inlineSnapshot;
  if (count > inlineCount) {
    heapSnapshot.assign(list.begin(), list.end());
    snapshot = heapSnapshot.data();
  } else {
    std::size_t i = 0;
    for (auto* e : list) inlineSnapshot[i++] = e;
  }
  for (std::size_t i = 0; i < count; ++i) snapshot[i]->newRef();
  for (std::size_t i = 0; i < count; ++i) {
    Entry entry = snapshot[i];
    // Held by nothing but the snapshot: released during the loop.
    if (entry->references() != 1) {
      if (auto* n = cachedCast<N>(entry)) {
        Expect scope(0);
        try {
          call(*n);
        } catch (...) {
          try {
            n->onNotificationException(id);
          } catch (...) {
          }
        }
      }
    }
    entry->deleteRef();
  }
}

// Typed notifiee of a notifier X: accepts only an X as notifier.
template <class X, class Base>
class NotifieeOf : public Base {
public:
  using Base::Base;
  Ptr<X const> notifier() const { return Ptr<X const>(cachedCast<X const>(this->notifierBase().ptr())); }
  void notifierIs(Ptr<PtrInterface const> const& p) override {
    Base::notifierIs(Ptr<PtrInterface const>(dynamic_cast<X const*>(p.ptr())));
  }
};

// The non-const variant gives non-const access to the notifier.
template <class X, class Base>
class MutableNotifieeOf : public Base {
public:
  using Base::Base;
  Ptr<X> notifier() const { return ptr_const_cast<X>(Base::notifier()); }
};

}  // namespace Zyn
