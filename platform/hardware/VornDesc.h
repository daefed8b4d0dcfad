// The hardware model's descriptor of an access method.
//
// A descriptor names one access method and knows how to make it: a derived
// descriptor implements doMakeVorn, which makes a new access method from the
// descriptor's attributes and stores it with vornIs. The base never makes one
// on its own accord (not when it is built, nor when an attribute changes): the
// platform asks for the access method with doEnsureVorn when it needs one, which
// calls doMakeVorn only while none is stored; a host that wants a fresh one calls
// doMakeVorn itself.
#pragma once

#include "hardware/Vorn.h"
#include "zyn/log/Adapter.h"
#include "zyn/pattern/Pattern.h"

namespace Hardware {

class VornDesc : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(VornDesc)

  class NotifieeConst : public Zyn::NotifieeOf<VornDesc, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(Vorn)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<VornDesc, NotifieeConst> {};

  static constexpr Zyn::AttributeId doMakeVornId = 259;
  static constexpr Zyn::AttributeId vornId = 260;

  // Makes a new access method from the descriptor's attributes and stores it
  // with vornIs, replacing the one before; on failure it raises and leaves the
  // stored one as it was.
  virtual void doMakeVorn() = 0;

  // The access method made last, or null.
  Zyn::Ptr<Vorn> const& vorn() const { return vorn_; }
  // Keeps the access method; the same one again changes nothing, another one
  // replaces it and notifies onVorn.
  virtual void vornIs(Zyn::Ptr<Vorn> const& v);

  // The stored access method, made with doMakeVorn when none is stored. An
  // InternalException when doMakeVorn stores none.
  Zyn::Ptr<Vorn> doEnsureVorn();

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

  // On the attribute log the base carries isNondestructing; a derived
  // descriptor's adapter adds its own attributes over this one.
  ZYN_ATTR_LOG_DECLARE(VornDesc)

protected:
  explicit VornDesc(Zyn::Name const& name) : Zyn::Entity(name) {}
  ~VornDesc() override;

private:
  Zyn::Ptr<Vorn> vorn_;
};

ZYN_ATTR_LOG_ENTITY(VornDesc)

}  // namespace Hardware
