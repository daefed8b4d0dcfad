// Entities: named, parented objects with notifying attributes.
#pragma once

#include <map>

#include "zyn/core/Notifiee.h"
#include "zyn/core/Type.h"

namespace Zyn {

class Entity : public PtrInterface {
public:
  class NotifieeConst;
  class Notifiee;
  class ZynNboAttrLogSa;
  using Ptr = Zyn::Ptr<Entity>;
  using PtrConst = Zyn::Ptr<Entity const>;

  static constexpr AttributeId fwkKeyId = 0;
  static constexpr AttributeId zeroReferencesId = 5;
  static constexpr AttributeId isNondestructingId = 6;
  static constexpr AttributeId handleParentId = 149;
  static constexpr AttributeId zynHasAttrLogInterfaceId = 154;

  explicit Entity(Name const& name);
  ~Entity() override;

  Name const& name() const { return name_; }
  Entity* parent() const { return parent_; }
  // Sets the (non-owning) parent, then runs the child's handleParent.
  void parentIs(Zyn::Ptr<Entity> const& p);
  virtual void handleParent(Zyn::Ptr<Entity> const& oldParent) {}
  AttributeId parentAttrId() const { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }

  // The path of names from the root ("/sys1/mdio/3/config/4711").
  String8 fullName() const;
  EntityId entityId() const { return entityId_; }

  virtual String8 attributeString(AttributeId id) const;

  // isNondestructing (id 6): equal value short cut, then onIsNondestructing.
  void isNondestructingIs(bool b) override;
  // Zero-references notification (id 5).
  virtual void zeroReferencesIs(bool b);

  ListRaw* zynNotifieeList() const override { return &notifiees_; }
  String8 zynNotifierName() const override { return name_; }
  ListRaw& notifiees() const { return notifiees_; }

  ZynType* fwkType() const override;
  static ZynType* _fwkType();

  // Process-wide instances, found by type name, else made from the type object.
  template <class T>
  static Zyn::Ptr<T> singleton() {
    auto e = singletonExists(typeName<T>());
    if (!e) e = singletonIs(T::_fwkType(), typeName<T>());
    return ptr_cast<T>(e);
  }
  static Zyn::Ptr<Entity> singletonExists(String8 const& name);
  static Zyn::Ptr<Entity> singletonIs(ZynType* type, String8 const& name);
  // Drop every process-wide instance (tests).
  static void singletonsDelAll();

private:
  Name name_;
  Entity* parent_ = nullptr;
  AttributeId parentAttrId_ = 0;
  EntityId entityId_;
  mutable ListRaw notifiees_;
};

class Entity::NotifieeConst : public NotifieeOf<Entity, PtrInterface::NotifieeConst> {
public:
  virtual void onParent() {}
  virtual void onVersion() {}
  virtual void onIsNondestructing() {}
};

class Entity::Notifiee : public MutableNotifieeOf<Entity, Entity::NotifieeConst> {};

}  // namespace Zyn
