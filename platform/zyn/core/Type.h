// Type objects and the type tree.
#pragma once

#include <type_traits>
#include <vector>

#include "zyn/core/Base.h"
#include "zyn/core/Nbo.h"

namespace Zyn {

class Entity;
class Dir;
namespace NboAttrLog {
class Connection;
}

// One per type; never freed. The type tree maps full names to type objects so
// that an entity can be made from a registered type name, whether or not the
// introspection reactor is active.
class ZynType : public PtrInterface {
public:
  ZynType(String8 const& shortName, ZynType* parentType);

  String8 const& name() const { return name_; }
  String8 const& fullName() const { return fullName_; }
  ZynType* parentType() const { return parent_; }
  bool isA(ZynType const* other) const;

  void derivedTypeQEnq(ZynType* t) { derived_.push_back(t); }
  std::vector<ZynType*> const& derivedTypes() const { return derived_; }

  // Make an entity from a name; types without a factory refuse.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir = nullptr) const;
  // Make an entity from an attribute-log stream (section 3 of an announcement):
  // the name, then the creator; a mountable type with constructor values reads
  // them too. log resolves the entity references the stream holds (without one,
  // a reference to an entity is of the wrong type).
  virtual Ptr<Entity> newEntityFromLog(NboAttrLog::In& in, Dir* dir = nullptr,
                                       NboAttrLog::Connection const* log = nullptr) const;
  // Make the adapter on log of child, an element of the attribute attrName of an
  // entity of this type: attached through its parent's adapter there. Null (the
  // default) for an attribute without element adapters, or a parent not on log.
  virtual Ptr<PtrInterface> childAttrLogIs(String8 const& attrName, Entity& child, std::uint32_t mask,
                                           NboAttrLog::Connection* log) const;

  static void typeNodeIs(String8 const& fullName, ZynType* type);
  static ZynType* typeNode(String8 const& fullName);

private:
  String8 name_;
  String8 fullName_;
  ZynType* parent_;
  std::vector<ZynType*> derived_;
};

// X states its own log hooks (zynEntityFromLog, zynChildAttrLogIs): a mountable
// entity; a derived class that is not mountable itself does not inherit them.
template <class X>
constexpr bool hasOwnLogHooks() {
  if constexpr (requires { typename X::ZynLogSelf; })
    return std::is_same_v<typename X::ZynLogSelf, X>;
  else
    return false;
}

// A type object built from a creator function; a mountable type's log hooks are
// its own.
template <class X>
class EntityTypeOf : public ZynType {
public:
  using Creator = Ptr<X> (*)(Name const&);
  EntityTypeOf(String8 const& shortName, ZynType* parent, Creator c) : ZynType(shortName, parent), creator_(c) {}
  Ptr<Entity> newEntity(Name const& name, Dir*) const override {
    if (!creator_) return ZynType::newEntity(name, nullptr);
    return Ptr<Entity>(validPtr(creator_(name)));
  }
  Ptr<Entity> newEntityFromLog(NboAttrLog::In& in, Dir* dir, NboAttrLog::Connection const* log) const override {
    if constexpr (hasOwnLogHooks<X>())
      return X::zynEntityFromLog(in, dir, log);
    else
      return newEntity(in.nextString(), dir);
  }
  Ptr<PtrInterface> childAttrLogIs(String8 const& attrName, Entity& child, std::uint32_t mask,
                                   NboAttrLog::Connection* log) const override {
    if constexpr (hasOwnLogHooks<X>())
      return X::zynChildAttrLogIs(attrName, child, mask, log);
    else
      return ZynType::childAttrLogIs(attrName, child, mask, log);
  }

private:
  Creator creator_;
};

// The type object of X, made once, marked non-destructing, entered in the type tree
// under its full name and queued on its parent type.
template <class TypeObj, class... Args>
ZynType* makeTypeObject(String8 const& fullName, ZynType* parent, Args&&... args) {
  auto* t = new TypeObj(std::forward<Args>(args)...);
  t->isNondestructingIs(true);
  if (parent) parent->derivedTypeQEnq(t);
  ZynType::typeNodeIs(fullName, t);
  return t;
}

// The type objects of the framework's counted-object base and of its notifiee
// bases ("Zyn::PtrInterface", "Zyn::PtrInterface::NotifieeConst",
// "Zyn::Entity::NotifieeConst", each the parent of the next): the registered
// bases of reactor objects.
ZynType* ptrInterfaceType();
ZynType* ptrInterfaceNotifieeType();
ZynType* entityNotifieeType();

}  // namespace Zyn
