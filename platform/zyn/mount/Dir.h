// Directories, entity URIs and mounts.
#pragma once

#include <map>

#include "zyn/core/Entity.h"
#include "zyn/pattern/Pattern.h"

namespace Zyn {

// "tbl://<socket>/<path>?type=<type name>;flags=<flags>"
//   socket: letters, digits, '_', '-', '.'
//   path:   '/'-separated non-empty elements of printable characters, no blank
//   query:  type= (a C++-style qualified name) and flags= (letters and '-'), each
//           exactly once, in either order
class EntityUri {
public:
  EntityUri() = default;
  // Parses the text; a malformed one is a RangeException naming what is wrong.
  explicit EntityUri(String8 const& text);
  String8 const& text() const { return text_; }
  String8 const& scheme() const { return scheme_; }  // "tbl"
  String8 const& socket() const { return socket_; }  // "mdio3"
  String8 const& path() const { return path_; }      // "/sys1/mdio/3/config/4711"
  String8 const& type() const { return type_; }      // "Pellix::Config"
  String8 const& flags() const { return flags_; }    // "wm" or "-w"
  // The local side writes the entity (its changes go to the peer).
  bool isWriter() const { return !flags_.empty() && flags_[0] == 'w'; }

private:
  String8 text_, scheme_, socket_, path_, type_, flags_;
};

class Dir;

// A mount of an entity under a name of a directory, made by the mount machinery
// and held by the directory. When it binds its entity it parents it to the
// directory; once complete, entity() is that entity. A mount must not use its
// directory after the directory has dropped it.
class Mount : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<Mount>;
  virtual bool complete() const = 0;
  virtual Entity::Ptr entity() const = 0;
};

// The mount machinery: makes the mount of a URI under a name of a directory.
using MountFactory = Zyn::Ptr<Mount> (*)(Dir& dir, Name const& name, EntityUri const& uri);
void mountFactoryIs(MountFactory factory);
MountFactory mountFactory();

// A directory: child directories and entities by name. One name may hold both a
// child directory and an entity (or a mount of one), but not an entity and a
// mount. Names of children are non-empty and hold no '/' and no NUL.
class Dir : public Entity {
public:
  ZYN_ENTITY_TYPE(Dir)
  static Ptr DirIs(Name const& name);

  // Plain lookup; null when absent.
  Ptr dir(Name const& name) const;
  // The child directory of that name, created when absent.
  Ptr dirIs(Name const& name);

  // Creates an entity of a registered type name under a name (the type tree's
  // factory) and parents it to the directory; an unknown type name is a
  // RangeException. An existing entity of that name is returned as it is.
  Entity::Ptr entityIs(Name const& name, String8 const& typeName);
  // Places an existing entity under a name (replacing another one) and parents it.
  void entityIs(Name const& name, Entity::Ptr const& e);
  // The entity under the name (a mount's once it is complete), or null.
  Entity::Ptr entityRef(Name const& name) const;
  Entity::Ptr entityPtr(Name const& name) const { return entityRef(name); }
  // Removes the entity or the mount under the name; nothing when there is none.
  void entityDel(Name const& name);

  // Mounts the entity named by the URI under the name: the entity then follows its
  // peer through the attribute log. Completion is asynchronous. The mount comes
  // from the installed MountFactory (an InternalException when there is none);
  // mounting the same URI again changes nothing, another one is a
  // NameInUseException, as is a name that holds an entity.
  void mountIs(Name const& name, EntityUri const& uri);
  bool instMountComplete(Name const& name) const;
  Zyn::Ptr<Mount> mount(Name const& name) const;

  std::map<Name, Ptr> const& dirs() const { return dirs_; }
  std::map<Name, Entity::Ptr> const& entities() const { return entities_; }

protected:
  explicit Dir(Name const& name) : Entity(name) {}
  ~Dir() override;

private:
  friend void globalDirReset();
  // Drops every child and mount; children parented here lose their parent.
  void childrenDelAll();
  // The same through the whole tree below, deepest first.
  void treeDelAll();
  void checkChildName(Name const& name) const;

  std::map<Name, Ptr> dirs_;
  std::map<Name, Entity::Ptr> entities_;
  struct MountEntry {
    Zyn::Ptr<Mount> mount;
    String8 uri;
  };
  std::map<Name, MountEntry> mounts_;
};

// The root of the directory tree, named "" so that full names read
// "/sys1/mdio/3/config/4711".
Dir::Ptr globalDir();
// Drop the whole tree and every mount (tests); the next globalDir() is a new root.
void globalDirReset();

}  // namespace Zyn
