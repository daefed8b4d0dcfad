/*
 * Parses entity URIs and keeps a tree of named children: subdirectories, entities and mounts, each
 * kind in its own map. A URI is checked completely while it is constructed, and its text then
 * identifies a mount in the directory. Mounts come from a factory function that other code
 * installs, so the tree does not depend on how they reach a peer. Where this code changes a
 * child's parent, it updates the map first. The root directory is made on first use and can be
 * dropped and made anew.
 */
#include "zyn/mount/Dir.h"

#include "zyn/core/Text.h"

namespace Zyn {

// ---- entity URIs -------------------------------------------------------------------

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up are refused whether char is signed or not: they are negative in the one case
// and too large in the other.
bool isPathChar(char c) { return c > ' ' && c < 0x7f && c != '/' && c != '?'; }
bool isFlagChar(char c) { return isLetter(c) || c == '-'; }

// Identifiers joined by "::" ("Pellix::Config").
bool isTypeName(String8 const& s) {
  std::size_t i = 0;
  while (true) {
    // Reached at the start and after each "::", so an empty name, a leading digit and a trailing
    // "::" fail here. For "Pellix::Config" i is 0, then 8.
    if (i == s.size() || !(isLetter(s[i]) || s[i] == '_')) return false;
    while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]) || s[i] == '_')) ++i;
    if (i == s.size()) return true;
    if (s.compare(i, 2, "::") != 0) return false;
    i += 2;
  }
}

}  // namespace

EntityUri::EntityUri(String8 const& text) : text_(text) {
  auto bad = [&](String8 const& what) { throwRangeException("bad entity URI " + valueToStrep(text) + ": " + what); };

  auto sep = text.find("://");
  if (sep == String8::npos) bad("no scheme (expected tbl://)");
  scheme_ = text.substr(0, sep);
  if (scheme_ != "tbl") bad("scheme " + valueToStrep(scheme_) + " is not tbl");

  std::size_t i = sep + 3;
  std::size_t socketEnd = i;
  while (socketEnd < text.size() && text[socketEnd] != '/' && text[socketEnd] != '?') ++socketEnd;
  socket_ = text.substr(i, socketEnd - i);
  if (socket_.empty()) bad("empty socket name");
  for (char c : socket_)
    if (!plainNameChar(c)) bad("bad character in socket name " + valueToStrep(socket_));
  if (socketEnd == text.size() || text[socketEnd] != '/') bad("no path after the socket");

  auto query = text.find('?', socketEnd);
  path_ = text.substr(socketEnd, query == String8::npos ? String8::npos : query - socketEnd);
  // p stands on a '/' at the top of the loop. "/sys1/" gives p = 0, q = 5, then p = 5, q = 6, and
  // q == p + 1 reports the empty last element, so a trailing slash is refused.
  for (std::size_t p = 0; p < path_.size();) {
    std::size_t q = p + 1;
    while (q < path_.size() && path_[q] != '/') ++q;
    if (q == p + 1) bad("empty path element");
    for (std::size_t k = p + 1; k < q; ++k)
      if (!isPathChar(path_[k])) bad("bad character in path " + valueToStrep(path_));
    p = q;
  }
  if (query == String8::npos) bad("no query (expected ?type=<type>;flags=<flags>)");

  bool haveType = false, haveFlags = false;
  String8 rest = text.substr(query + 1);
  // The bound is <= so that an empty query, or one ending in ';', still yields an empty item,
  // which fails for want of '='.
  for (std::size_t p = 0; p <= rest.size();) {
    auto q = rest.find(';', p);
    if (q == String8::npos) q = rest.size();
    String8 item = rest.substr(p, q - p);
    auto eq = item.find('=');
    if (eq == String8::npos) bad("query item " + valueToStrep(item) + " has no '='");
    String8 key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "type") {
      if (haveType) bad("type given twice");
      if (!isTypeName(value)) bad("bad type name " + valueToStrep(value));
      type_ = value;
      haveType = true;
    } else if (key == "flags") {
      if (haveFlags) bad("flags given twice");
      if (value.empty()) bad("empty flags");
      for (char c : value)
        if (!isFlagChar(c)) bad("bad flags " + valueToStrep(value));
      flags_ = value;
      haveFlags = true;
    } else {
      bad("unknown query key " + valueToStrep(key));
    }
    p = q + 1;
  }
  if (!haveType) bad("no type=");
  if (!haveFlags) bad("no flags=");
}

// ---- mounts ----------------------------------------------------------------------------

namespace {
// A constant initializer: the pointer is null before load-time constructors run, so a factory
// installed by one of them is not overwritten later.
MountFactory mountFactory_ = nullptr;
}

void mountFactoryIs(MountFactory factory) { mountFactory_ = factory; }
MountFactory mountFactory() { return mountFactory_; }

// ---- directories -------------------------------------------------------------------------

Dir::Ptr Dir::DirIs(Name const& name) { return validPtr(Ptr(new Dir(name))); }

ZYN_ENTITY_TYPE_DEFINE(Dir, Entity, "Zyn::Dir", "Dir", &Dir::DirIs)

Dir::~Dir() { childrenDelAll(); }

// Empties the maps before it clears the parents, so code that runs on a parent change finds the
// directory already empty. The local maps hold the references until the function returns. A child
// that has meanwhile been parented elsewhere keeps that parent.
void Dir::childrenDelAll() {
  auto mounts = std::move(mounts_);
  auto entities = std::move(entities_);
  auto dirs = std::move(dirs_);
  mounts_.clear();
  entities_.clear();
  dirs_.clear();
  auto orphan = [this](Entity::Ptr const& e) {
    if (e && e->parent() == this) e->parentIs(nullptr);
  };
  for (auto& [name, m] : mounts) orphan(m.mount->entity());
  for (auto& [name, e] : entities) orphan(e);
  for (auto& [name, d] : dirs) orphan(d);
}

void Dir::treeDelAll() {
  // The loop runs over a copy with its own references, so it does not depend on dirs_ staying
  // unchanged during the recursion.
  auto dirs = dirs_;
  for (auto& [name, d] : dirs) d->treeDelAll();
  childrenDelAll();
}

void Dir::checkChildName(Name const& name) const {
  if (name.empty() || name.find('/') != Name::npos || name.find('\0') != Name::npos)
    throwRangeException("bad name " + valueToStrep(name) + " in directory " + valueToStrep(Name(fullName())));
}

Dir::Ptr Dir::dir(Name const& name) const {
  auto it = dirs_.find(name);
  return it == dirs_.end() ? Ptr() : it->second;
}

Dir::Ptr Dir::dirIs(Name const& name) {
  if (auto d = dir(name)) return d;
  checkChildName(name);
  auto d = DirIs(name);
  dirs_[name] = d;
  d->parentIs(Ptr(this));
  return d;
}

Entity::Ptr Dir::entityIs(Name const& name, String8 const& typeName) {
  // The existing entity's type is not compared with typeName; a caller that relies on the type
  // must check the result.
  if (auto it = entities_.find(name); it != entities_.end()) return it->second;
  checkChildName(name);
  if (mounts_.count(name)) throwNameInUseException("name " + valueToStrep(name) + " holds a mount");
  auto* type = ZynType::typeNode(typeName);
  if (!type) throwRangeException("unknown type name " + typeName);
  // Made before the map is touched, so a failing factory leaves no entry behind.
  auto e = validPtr(type->newEntity(name, this));
  entities_[name] = e;
  e->parentIs(Ptr(this));
  return e;
}

void Dir::entityIs(Name const& name, Entity::Ptr const& e) {
  checkChildName(name);
  if (!e) throwRangeException("null entity for name " + valueToStrep(name));
  if (mounts_.count(name)) throwNameInUseException("name " + valueToStrep(name) + " holds a mount");
  // Null has to be refused before this line, because operator[] creates the slot. Placing the
  // entity that is already there changes nothing, not even its parent.
  auto& slot = entities_[name];
  if (slot == e) return;
  Entity::Ptr old = slot;
  slot = e;
  if (old && old->parent() == this) old->parentIs(nullptr);
  e->parentIs(Ptr(this));
}

Entity::Ptr Dir::entityRef(Name const& name) const {
  if (auto it = entities_.find(name); it != entities_.end()) return it->second;
  auto m = mounts_.find(name);
  // An incomplete mount reads as absent here, although its name is already taken for entityIs.
  if (m == mounts_.end() || !m->second.mount->complete()) return Entity::Ptr();
  return m->second.mount->entity();
}

void Dir::entityDel(Name const& name) {
  Entity::Ptr gone;
  if (auto it = entities_.find(name); it != entities_.end()) {
    gone = it->second;
    entities_.erase(it);
  } else if (auto m = mounts_.find(name); m != mounts_.end()) {
    // Keeps the mount alive after the erase, so that its entity can still be fetched.
    auto mount = m->second.mount;
    mounts_.erase(m);
    gone = mount->entity();
  }
  if (gone && gone->parent() == this) gone->parentIs(nullptr);
}

void Dir::mountIs(Name const& name, EntityUri const& uri) {
  checkChildName(name);
  if (auto m = mounts_.find(name); m != mounts_.end()) {
    // URIs are compared as text: the same mount written with flags= before type= counts as another
    // one and is refused.
    if (m->second.uri == uri.text()) return;
    throwNameInUseException("name " + valueToStrep(name) + " already mounts " + valueToStrep(m->second.uri));
  }
  if (entities_.count(name)) throwNameInUseException("name " + valueToStrep(name) + " holds an entity");
  if (!mountFactory_) throwInternalException("no mount machinery installed to mount " + valueToStrep(uri.text()));
  // The entry is made after the factory returns, so a throwing factory records no mount, and
  // lookups made during the call do not find one.
  auto mount = validPtr(mountFactory_(*this, name, uri));
  mounts_[name] = MountEntry{mount, uri.text()};
}

bool Dir::instMountComplete(Name const& name) const {
  auto m = mounts_.find(name);
  return m != mounts_.end() && m->second.mount->complete();
}

Zyn::Ptr<Mount> Dir::mount(Name const& name) const {
  auto m = mounts_.find(name);
  return m == mounts_.end() ? Zyn::Ptr<Mount>() : m->second.mount;
}

// ---- the global directory ------------------------------------------------------------------

namespace {
// Never destroyed: entities may still be parented in it while the process exits.
Dir::Ptr& root() {
  static auto* r = new Dir::Ptr();
  return *r;
}
}  // namespace

Dir::Ptr globalDir() {
  if (!root()) root() = Dir::DirIs(Name());
  return root();
}

void globalDirReset() {
  // The slot is emptied before the tree is taken down, so a globalDir() call made during that gets
  // a new root, not the old one.
  Dir::Ptr old = std::move(root());
  root() = nullptr;
  if (old) old->treeDelAll();
}

namespace {
struct TypesAtLoad {
  TypesAtLoad() { Dir::_fwkType(); }
} typesAtLoad;
}  // namespace

}  // namespace Zyn
