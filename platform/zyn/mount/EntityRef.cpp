// The type object's generic interface of an entity reference: from its text form
// ("Ptr('<type full name>', '<entity full name>')" or "None") and from a pointer.
// The entity is found by its full name through the directory tree, the
// process-wide instances and the entity collections that the type descriptions
// serve.
#include "zyn/mount/EntityRef.h"

#include "zyn/core/Text.h"
#include "zyn/mount/Dir.h"

namespace Zyn {

namespace {

// The child named `name` of an entity: a directory's child directory or entity
// (the entity first for the last element of a path), else a member of one of the
// entity collections its descriptions serve.
Entity::Ptr childNamed(Entity& parent, Name const& name, bool last) {
  if (auto* d = dynamic_cast<Dir*>(&parent)) {
    Entity::Ptr e = d->entityRef(name);
    Entity::Ptr sub = d->dir(name);
    return last ? (e ? e : sub) : (sub ? sub : e);
  }
  GenericIf::Ptr g;
  for (ZynType const* t = parent.fwkType(); t; t = t->parentType()) {
    TypeSpec const* s = typeSpec(t);
    if (!s) continue;
    for (AttrSpec const& a : s->attrs) {
      if (!a.iterator) continue;
      if (!g) g = genericIfOf(&parent, true);
      for (auto it = a.iterator(*g, nullptr); it->nonNull(); it->inc()) {
        GenericIf::Ptr member = it->obj();
        auto* e = member ? dynamic_cast<Entity*>(member->object()) : nullptr;
        if (e && e->name() == name) return Entity::Ptr(e);
      }
    }
  }
  return nullptr;
}

}  // namespace

Entity::Ptr entityNamed(String8 const& fullName) {
  if (fullName.empty()) return globalDir();
  if (fullName[0] != '/') return nullptr;
  std::vector<Name> path;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = fullName.find('/', start);
    String8 part = fullName.substr(start, slash == String8::npos ? String8::npos : slash - start);
    if (part.empty()) return nullptr;
    path.push_back(Name(part));
    if (slash == String8::npos) break;
    start = slash + 1;
  }
  Entity::Ptr at = childNamed(*globalDir(), path[0], path.size() == 1);
  if (!at) {
    // A process-wide instance is a root of its own.
    at = Entity::singletonExists(path[0]);
    if (at && (at->parent() || at->name() != path[0])) at = nullptr;
  }
  for (std::size_t i = 1; at && i < path.size(); ++i) at = childNamed(*at, path[i], i + 1 == path.size());
  if (at && at->fullName() != fullName) return nullptr;
  return at;
}

void cannotConvert(String8 const& text, ZynType const* type) {
  String8 full = type ? type->fullName() : String8("?");
  String8 shortName = type && !type->name().empty() ? type->name() : shortNameOf(full);
  throw TypeException("cannot convert " + valueToStrep(text) + " to " + full, shortName);
}

Entity::Ptr sequenceToValueOfPtr(String8 const& text, ZynType const* type) {
  TextOrigin origin(text);
  TextIt it = text.begin();
  TextIt const end = text.end();
  skipBlanks(it, end);
  Entity::Ptr e;
  if (end - it >= 4 && String8(it, it + 4) == "None") {
    it += 4;
  } else {
    String8 typeName, fullName;
    needString(it, end, "Ptr ( ");
    sequenceToValue(it, end, &typeName);
    needString(it, end, " , ");
    sequenceToValue(it, end, &fullName);
    needString(it, end, " )");
    skipBlanks(it, end);
    if (it != end) throwJunkAtColumn(static_cast<long long>(it - text.begin()), text);
    // The named type is the entity's own or an ancestor, and one of `type`.
    ZynType const* named = ZynType::typeNode(typeName);
    if (!named || (type && !named->isA(type))) cannotConvert(text, type);
    e = entityNamed(fullName);
    if (e && !e->fwkType()->isA(named)) cannotConvert(text, type);
    return e;
  }
  skipBlanks(it, end);
  if (it != end) throwJunkAtColumn(static_cast<long long>(it - text.begin()), text);
  return e;
}

GenericIf::Ptr genericIfOfStrep(ZynType const* type, String8 const& text, bool isConst) {
  TypeSpec const* s = typeSpec(type);
  if (!s || !s->wrap) throwOpNotSupportedException(type ? type->name() : String8("genericIf"), GenericIf::read);
  Entity::Ptr e = sequenceToValueOfPtr(text, type);
  return genericIf(type, e.ptr(), isConst);
}

namespace {
// The type objects' text form of a reference reads through this layer.
struct ReaderAtLoad {
  ReaderAtLoad() { entityRefReaderIs(&genericIfOfStrep); }
} readerAtLoad;
}  // namespace

}  // namespace Zyn
