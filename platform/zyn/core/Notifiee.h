// Notifiees, the notifier's list of them, and the notification loop.
#pragma once

#include <typeinfo>
#include <vector>

#include "zyn/core/Base.h"

namespace Zyn {

// The notifier's list of registered notifiees, in registration order. It holds
// no references: a registered notifiee must be held elsewhere while it stays.
// Beside each entry it keeps the entry cast to the notifiee interface that the
// notifier's loop asked for last, so that the loop casts once per entry, not once
// per notification.
class ListRaw {
public:
  using Entry = PtrInterface::NotifieeConst*;
  bool empty() const { return v_.empty(); }
  std::size_t size() const { return v_.size(); }
  void append(Entry e) {
    v_.push_back(e);
    casts_.push_back(Cast{});
  }
  void remove(Entry e);
  bool contains(Entry e) const;
  void clear() {
    v_.clear();
    casts_.clear();
  }
  std::vector<Entry>::const_iterator begin() const { return v_.begin(); }
  std::vector<Entry>::const_iterator end() const { return v_.end(); }
  Entry at(std::size_t i) const { return v_[i]; }

  // Entry i as an N, or null when it is none.
  template <class N>
  N* as(std::size_t i) const;

private:
  // The cast of entry i, made when the cached one is of another interface.
  template <class N>
  N* castAs(std::size_t i) const;

private:
  struct Cast {
    std::type_info const* type = nullptr;
    void* to = nullptr;
  };
  std::vector<Entry> v_;
  mutable std::vector<Cast> casts_;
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

template <class N>
inline N* ListRaw::as(std::size_t i) const {
  Cast const& c = casts_[i];
  if (c.type == &typeid(N)) [[likely]]
    return static_cast<N*>(c.to);
  return castAs<N>(i);
}

template <class N>
[[gnu::noinline]] N* ListRaw::castAs(std::size_t i) const {
  Cast& c = casts_[i];
  // The same interface type from another library has another type_info object:
  // it compares equal by name, and the cast stays valid.
  if (!(c.type && *c.type == typeid(N))) c.to = dynamic_cast<N*>(v_[i]);
  c.type = &typeid(N);
  return static_cast<N*>(c.to);
}

// The notification loop: over a snapshot of the list, each entry held by one
// reference; entries released during the loop (held only by the snapshot) are
// skipped; entries that are not an N are skipped; a callback's exception goes to
// that notifiee's onNotificationException(id) and the loop goes on.
template <class N, class F>
[[gnu::always_inline]] inline void notifyOne(N& n, AttributeId id, F& call) {
  Expect scope(0);
  try {
    call(n);
  } catch (...) {
    try {
      n.onNotificationException(id);
    } catch (...) {
    }
  }
}

// One held entry's turn: called unless the loop's hold is its last reference
// (released during the loop), then released.
template <class N, class F>
[[gnu::always_inline]] inline void notifyHeld(PtrInterface::NotifieeConst* entry, N* n, AttributeId id, F& call) {
  if (n && entry->references() != 1) notifyOne(*n, id, call);
  entry->deleteRef();
}

template <class N, class F>
void notifyEach(ListRaw const& list, AttributeId id, F&& call) {
  if (list.empty()) return;
  using Entry = PtrInterface::NotifieeConst*;
  std::size_t const count = list.size();
  // The common lists of one and two: the same steps without a snapshot array.
  if (count == 1) {
    Entry only = list.at(0);
    N* n = list.template as<N>(0);
    only->newRef();
    return notifyHeld(only, n, id, call);
  }
  if (count == 2) {
    Entry first = list.at(0), second = list.at(1);
    N* n0 = list.template as<N>(0);
    N* n1 = list.template as<N>(1);
    first->newRef();
    second->newRef();
    notifyHeld(first, n0, id, call);
    notifyHeld(second, n1, id, call);
    return;
  }
  struct Held {
    Entry entry;
    N* as;
  };
  // The snapshot of a short list stays on the stack; each entry is held by one
  // reference for the loop (nothing below throws past the catch).
  constexpr std::size_t inlineCount = 4;
  Held inlineSnapshot[inlineCount];
  std::vector<Held> heapSnapshot;
  Held* snapshot = inlineSnapshot;
  if (count > inlineCount) {
    heapSnapshot.resize(count);
    snapshot = heapSnapshot.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    snapshot[i] = Held{list.at(i), list.template as<N>(i)};
    snapshot[i].entry->newRef();
  }
  for (std::size_t i = 0; i < count; ++i) notifyHeld(snapshot[i].entry, snapshot[i].as, id, call);
}

// Typed notifiee of a notifier X: accepts only an X as notifier.
template <class X, class Base>
class NotifieeOf : public Base {
public:
  using Base::Base;
  // The notifier as an X, cast once per notifier (it is held, so its address names it).
  Ptr<X const> notifier() const { return Ptr<X const>(notifierPtr()); }
  // The same without a counted reference: for a notifiee in its own
  // notification, where the notifier holds itself.
  X const* notifierPtr() const {
    PtrInterface const* b = this->notifierBase().ptr();
    if (b != castFrom_) {
      castTo_ = dynamic_cast<X const*>(b);
      castFrom_ = b;
    }
    return castTo_;
  }
  void notifierIs(Ptr<PtrInterface const> const& p) override {
    X const* x = dynamic_cast<X const*>(p.ptr());
    Base::notifierIs(Ptr<PtrInterface const>(x));
    castFrom_ = this->notifierBase().ptr();
    castTo_ = castFrom_ == x ? x : dynamic_cast<X const*>(castFrom_);
  }

private:
  mutable PtrInterface const* castFrom_ = nullptr;
  mutable X const* castTo_ = nullptr;
};

// The non-const variant gives non-const access to the notifier.
template <class X, class Base>
class MutableNotifieeOf : public Base {
public:
  using Base::Base;
  Ptr<X> notifier() const { return ptr_const_cast<X>(Base::notifier()); }
};

}  // namespace Zyn
