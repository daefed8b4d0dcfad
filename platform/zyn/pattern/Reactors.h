// Reactor objects: Zyn::OwnedReactor<Base, Notifier, Owner>, a reactor object held
// by its owner, with a plain back pointer and a zombie mark (zynDoZombieReactors);
// ZYN_OBJECT_TYPE_DEFINE(X, "Ns::X", "X", base), the type object of a
// reference-counted object that is not an entity; base is the type object of
// its registered base (Zyn::entityNotifieeType()), or nullptr for none.
#pragma once

#include "zyn/core/Entity.h"
#include "zyn/pattern/Pattern.h"

namespace Zyn {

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

#define ZYN_OBJECT_TYPE_DEFINE(X, FULLNAME, SHORTNAME, BASE)                                  \
  ::Zyn::ZynType* X::_fwkType() {                                                            \
    static ::Zyn::ZynType* t = [] {                                                          \
      ::Zyn::ZynType* base = BASE;                                                           \
      return ::Zyn::makeTypeObject<::Zyn::ZynType>(FULLNAME, base, SHORTNAME, base);         \
    }();                                                                                     \
    return t;                                                                                \
  }
