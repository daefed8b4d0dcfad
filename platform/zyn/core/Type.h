// Type objects and the type tree.
#pragma once

#include <vector>

#include "zyn/core/Base.h"
#include "zyn/core/Nbo.h"

namespace Zyn {

class Entity;
class Dir;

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
  // Make an entity from an attribute-log stream: the name, then the creator.
  virtual Ptr<Entity> newEntityFromLog(NboAttrLog::In& in, Dir* dir = nullptr) const;

  static void typeNodeIs(String8 const& fullName, ZynType* type);
  static ZynType* typeNode(String8 const& fullName);

private:
  String8 name_;
  String8 fullName_;
  ZynType* parent_;
  std::vector<ZynType*> derived_;
};

// A type object built from a creator function.
template <class X>
class EntityTypeOf : public ZynType {
public:
  using Creator = Ptr<X> (*)(Name const&);
  EntityTypeOf(String8 const& shortName, ZynType* parent, Creator c) : ZynType(shortName, parent), creator_(c) {}
  Ptr<Entity> newEntity(Name const& name, Dir*) const override {
    if (!creator_) return ZynType::newEntity(name, nullptr);
    return Ptr<Entity>(validPtr(creator_(name)));
  }
  Ptr<Entity> newEntityFromLog(NboAttrLog::In& in, Dir* dir) const override { return newEntity(in.nextString(), dir); }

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

}  // namespace Zyn
