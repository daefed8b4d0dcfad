/*
 * Holds the process-wide table of reflected types and fills it through a reactor. Units hand in
 * registration functions, which are kept sorted by rank and run when the reactor is activated or
 * when everything is registered on demand. Such a function passes its type descriptions to
 * registerTypes, which replays each as a series of reactor calls: open a name space, open a type,
 * set its properties, queue its attributes, close it. The reactor remembers the open type between
 * calls, so their order matters. Lookups by type object or by full name read the same table.
 */
#include "zyn/reflect/Registry.h"

#include <algorithm>
#include <map>

namespace Zyn {

namespace {

struct Registry {
  // Map nodes don't move when other types are added, so the reactor's open_ pointer and the
  // pointers returned by TypeRegistry::type stay usable. Keys are addresses, so iterating gives no
  // meaningful order; order records that separately.
  std::map<ZynType const*, RegisteredType> types;
  std::vector<ZynType const*> order;
  struct Function {
    IntrospectionReactor::RegistrationFunction fn;
    IntrospectionReactor::Rank rank;
  };
  std::vector<Function> functions;
};

// Allocated on first use and never deleted, so units can hand in functions during static
// initialization, whatever the order, and no destructor runs at exit.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// A redeclared attribute moves to the end rather than keeping its place: queuing a new a onto [a,
// b] gives [b, a].
void queue(RegisteredType& t, ZynAttr::Ptr const& a) {
  auto& v = t.attrs;
  v.erase(std::remove_if(v.begin(), v.end(), [&](ZynAttr::Ptr const& x) { return x->name() == a->name(); }), v.end());
  v.push_back(a);
}

}  // namespace

ZynAttr::Ptr RegisteredType::attr(String8 const& name) const {
  for (auto const& a : attrs)
    if (a->name() == name) return a;
  return nullptr;
}

ZynAttr::Ptr ZynAttr::attr(ZynType const* type, String8 const& name) {
  RegisteredType const* t = TypeRegistry::type(type);
  return t ? t->attr(name) : nullptr;
}

ZynAttr::Ptr ZynAttr::attrIs(String8 const& name, String8 const& typeName, AttrFlags flags,
                             std::uint32_t introspection, AttributeId id) {
  return Ptr(new ZynAttr(name, typeName, flags, introspection, id));
}

void ZynAttr::attrDel(ZynType const* type, String8 const& name) {
  auto it = registry().types.find(type);
  if (it == registry().types.end()) return;
  auto& v = it->second.attrs;
  v.erase(std::remove_if(v.begin(), v.end(), [&](ZynAttr::Ptr const& x) { return x->name() == name; }), v.end());
}

RegisteredType const* TypeRegistry::type(String8 const& fullName) { return type(ZynType::typeNode(fullName)); }

RegisteredType const* TypeRegistry::type(ZynType const* type) {
  if (!type) return nullptr;
  auto it = registry().types.find(type);
  return it == registry().types.end() ? nullptr : &it->second;
}

std::vector<String8> TypeRegistry::typeNames() {
  std::vector<String8> out;
  // at() would throw for a missing type, but handleType adds to order only together with a new map
  // entry.
  for (auto const* t : registry().order) out.push_back(registry().types.at(t).fullName);
  return out;
}

static void runRanked(IntrospectionReactor::Rank upTo) {
  // Iterates over a copy because a function may itself hand in another, and that insertion would
  // invalidate iterators into the live vector.
  for (auto const& f : std::vector<Registry::Function>(registry().functions))
    if (f.rank <= upTo) f.fn();
}

// ---- the reactor -------------------------------------------------------------------------

IntrospectionReactor* IntrospectionReactor::global() {
  static auto* r = new IntrospectionReactor();
  return r;
}

void IntrospectionReactor::activeIs(bool b) {
  if (b == active_) return;
  // Set before the functions run, since registerTypes does nothing while the reactor is inactive.
  active_ = b;
  if (!b) return;
  runRanked(platform);
}

// A function already handed in is ignored, even with a different rank. Handing in a non-library
// function while active reruns all functions up to the platform rank, so each must tolerate
// repeated calls; the done flag of registerTypes provides that.
void IntrospectionReactor::registrationFunctionIs(RegistrationFunction fn, Rank rank) {
  for (auto const& f : registry().functions)
    if (f.fn == fn) return;
  // After every function of the same or a lower rank.
  auto& v = registry().functions;
  // With ranks 0, 1, 1, 2 present, a new 1 goes in just before the 2.
  auto at = std::find_if(v.begin(), v.end(), [rank](auto const& f) { return f.rank > rank; });
  v.insert(at, {fn, rank});
  // A platform function handed in while the reactor is already active runs now.
  if (rank != library && global()->active()) runRanked(platform);
}

void IntrospectionReactor::doRegisterAll() { runRanked(library); }

void IntrospectionReactor::handleNameSpace(String8 const& name) { nameSpace_ = name; }
void IntrospectionReactor::handleNameSpaceContextExit() { nameSpace_.clear(); }

void IntrospectionReactor::handleType(ZynType* type, ZynType* base) {
  auto& r = registry();
  auto [it, fresh] = r.types.try_emplace(type);
  if (fresh) r.order.push_back(type);
  RegisteredType& t = it->second;
  // Handling a type again wipes its earlier attributes and properties, yet it keeps its original
  // place in order.
  t = RegisteredType();
  t.type = type;
  t.fullName = type->fullName();
  t.nameSpace = nameSpace_;
  t.base = base;
  open_ = &t;
}

void IntrospectionReactor::handleTypeAgain(ZynType* type) {
  auto& r = registry();
  auto it = r.types.find(type);
  // For an unknown type nothing is open, and the setters that follow are ignored.
  open_ = it == r.types.end() ? nullptr : &it->second;
}

void IntrospectionReactor::sizeIs(std::size_t size) {
  if (open_) open_->size = size;
}
void IntrospectionReactor::isValueIs(bool b) {
  if (open_) open_->isValue = b;
}
void IntrospectionReactor::isEnumTypeIs(bool b) {
  if (open_) open_->isEnumType = b;
}
void IntrospectionReactor::isEntityIs(bool b) {
  if (open_) open_->isEntity = b;
}
void IntrospectionReactor::hasGenericIfSupportIs(bool b) {
  if (open_) open_->hasGenericIfSupport = b;
}
void IntrospectionReactor::constructorArgNameQEnq(String8 const& name) {
  if (open_) open_->ctorArgNames.push_back(name);
}
void IntrospectionReactor::constructorArgTypeQEnq(String8 const& typeName) {
  if (open_) open_->ctorArgTypes.push_back(typeName);
}

// The base must have been handled with its attributes beforehand; an unregistered base contributes
// nothing.
void IntrospectionReactor::baseAttributesCopy() {
  if (!open_ || !open_->base) return;
  RegisteredType const* base = TypeRegistry::type(open_->base);
  if (!base) return;
  for (auto const& a : std::vector<ZynAttr::Ptr>(base->attrs)) {
    // A fresh object per attribute, so a later keyIs or argQEnq on the copy can't alter the base's
    // own attribute.
    ZynAttr::Ptr copy = ZynAttr::attrIs(a->name(), a->typeName(), a->flags(), a->introspection(), a->id());
    if (!a->keyTypeName().empty()) copy->keyIs(a->keyTypeName(), a->keyAttrName());
    for (auto const& arg : a->args()) copy->argQEnq(arg);
    handleAttr(copy);
    handleAttrContextExit();
  }
}

ZynAttr::Ptr IntrospectionReactor::defNoninstantiatingAttr(String8 const& name, String8 const& typeName,
                                                           std::uint32_t word1, std::uint32_t word2,
                                                           std::uint32_t introspection, AttributeId id) {
  ZynAttr::Ptr a = ZynAttr::attrIs(name, typeName, ZynAttr::AttrFlags{word1, word2}, introspection, id);
  handleAttr(a);
  return a;
}

void IntrospectionReactor::valueAttrIs(String8 const& name) {
  if (open_) open_->valueAttr = name;
}

void IntrospectionReactor::handleAttr(ZynAttr::Ptr const& attr) {
  if (open_ && attr) queue(*open_, attr);
}

void IntrospectionReactor::handleTypeContextExit() { open_ = nullptr; }

// ---- the unit pattern ------------------------------------------------------------------------

namespace {

// A type's own registration, without its attributes.
void registerTypeHead(IntrospectionReactor* r, TypeSpec const* s) {
  TypeSpec const* base = s->base();
  r->handleType(s->type(), base ? base->type() : nullptr);
  r->sizeIs(s->size);
  // An enumeration is marked both as a value and as an enum type; a plain object gets none of the
  // three marks.
  if (s->kind == TypeKind::value || s->kind == TypeKind::enumeration) r->isValueIs(true);
  if (s->kind == TypeKind::enumeration) r->isEnumTypeIs(true);
  if (s->kind == TypeKind::entity) r->isEntityIs(true);
  r->hasGenericIfSupportIs(true);
  for (auto const& a : s->ctorArgs) {
    r->constructorArgNameQEnq(a.name);
    r->constructorArgTypeQEnq(a.typeName);
  }
}

// The attributes of the open type, then its scope closed.
void registerTypeAttrs(IntrospectionReactor* r, TypeSpec const* s) {
  // Copied first, so that an attribute the type declares itself replaces the inherited one of the
  // same name.
  r->baseAttributesCopy();
  for (auto const& a : s->attrs) {
    if (!a.registered) continue;
    if (a.args.empty() && a.keyTypeName.empty()) {
      r->defNoninstantiatingAttr(a.name, a.typeName, a.flags1, a.flags2, a.introspection, a.id);
      continue;
    }
    // With a key or arguments: removed by name, then made anew.
    ZynAttr::attrDel(s->type(), a.name);
    ZynAttr::Ptr attr = ZynAttr::attrIs(a.name, a.typeName, ZynAttr::AttrFlags{a.flags1, a.flags2},
                                        a.introspection, a.id);
    if (!a.keyTypeName.empty()) attr->keyIs(a.keyTypeName, a.keyAttrName);
    for (auto const& arg : a.args) attr->argQEnq(arg);
    r->handleAttr(attr);
    r->handleAttrContextExit();
  }
  if (!s->valueAttr.empty()) r->valueAttrIs(s->valueAttr);
  r->handleTypeContextExit();
}

}  // namespace

// The caller owns done and must keep it across calls. It stays false while the reactor is
// inactive, which lets a later doRegisterAll succeed.
void registerTypes(bool& done, std::vector<TypeSpec const*> const& specs) {
  if (done) return;
  IntrospectionReactor* r = IntrospectionReactor::global();
  if (!r || !r->active()) return;
  done = true;
  // The types handled ahead of their place, by the place they are handled at.
  std::vector<std::vector<TypeSpec const*>> early(specs.size());
  // Subtracts handledBefore from the type's index, stopping at 0: index 5 with 2 is handled at 3,
  // index 1 with 4 at 0.
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (std::size_t n = specs[i]->handledBefore) early[n <= i ? i - n : 0].push_back(specs[i]);
  String8 openSpace;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    TypeSpec const* s = specs[i];
    if (s->nameSpace != openSpace) {
      if (!openSpace.empty()) r->handleNameSpaceContextExit();
      openSpace = s->nameSpace;
      r->handleNameSpace(openSpace);
    }
    // Early types are recorded under the name space open at this place, and in order ahead of the
    // type at index i.
    for (TypeSpec const* e : early[i]) registerTypeHead(r, e);
    if (s->handledBefore) {
      // Reopened, not handled anew, because handleType would reset the entry and the types since
      // then have changed what is open.
      r->handleTypeAgain(s->type());
    } else {
      registerTypeHead(r, s);
    }
    registerTypeAttrs(r, s);
  }
  if (!openSpace.empty()) r->handleNameSpaceContextExit();
}

}  // namespace Zyn
