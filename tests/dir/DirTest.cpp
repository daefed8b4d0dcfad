// Directories: child directories, entities by type name, names holding both,
// full names, mounts through the installed mount machinery, and what a
// directory's end does to its children.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pellix/Config.h"
#include "quorl/Client.h"
#include "zyn/mount/Dir.h"

namespace {

using Zyn::Dir;
using Zyn::Entity;
using Zyn::EntityUri;
using Zyn::Name;
using Zyn::String8;

// Stands in for the socket machinery: complete by hand, binding an entity.
class TestMount : public Zyn::Mount {
public:
  TestMount(Dir& dir, EntityUri const& uri) : dir_(&dir), uri_(uri) {}
  bool complete() const override { return bool(entity_); }
  Entity::Ptr entity() const override { return entity_; }
  // Completion is a step of the test's own, so each test can look at the directory both before and
  // after it. The entity is recorded in the mount and its parent becomes the mount's directory,
  // which is what gives it a full name below that directory.
  void completeWith(Entity::Ptr const& e) {
    entity_ = e;
    e->parentIs(Entity::Ptr(dir_));
  }
  EntityUri const& uri() const { return uri_; }

private:
  // Not counted: the directory holds its mounts, so a counted pointer back would keep both alive
  // for good. The mount must therefore not be completed once its directory is gone.
  Dir* dir_;
  EntityUri uri_;
  Entity::Ptr entity_;
};

Zyn::Ptr<Zyn::Mount> testMountFactory(Dir& dir, Name const&, EntityUri const& uri) { return new TestMount(dir, uri); }
// A factory that is installed but yields no mount, as opposed to having no factory at all; the two
// are refused with different exceptions.
Zyn::Ptr<Zyn::Mount> nullMountFactory(Dir&, Name const&, EntityUri const&) { return nullptr; }

EntityUri const configUri("tbl://mdio3/sys1/mdio/3/config/4711?type=Pellix::Config;flags=wm");

// Only an E is caught, so an exception of another type escapes and fails the test. When nothing is
// thrown the returned marker matches no expected text, and the comparison then shows that the call
// was accepted.
template <class E, class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (E const& e) {
    return e.text();
  }
  return "<accepted>";
}

// The mount factory and the global directory belong to the process. Each test may change both, so
// the factory found at the start is put back and the directory tree dropped, or one test's names
// and mounts would show up in the next.
class DirTest : public ::testing::Test {
protected:
  void SetUp() override { previous_ = Zyn::mountFactory(); }
  void TearDown() override {
    Zyn::mountFactoryIs(previous_);
    Zyn::globalDirReset();
  }
  // Each step finds the directory or creates it, so repeated calls within a test give the same
  // directory until the global one is reset.
  Dir::Ptr configDir() { return Zyn::globalDir()->dirIs("sys1")->dirIs("mdio")->dirIs("3")->dirIs("config"); }

private:
  Zyn::MountFactory previous_ = nullptr;
};

TEST_F(DirTest, ChildDirectoriesAreCreatedOnceAndLookupCreatesNothing) {
  auto root = Zyn::globalDir();
  EXPECT_EQ(root, Zyn::globalDir());
  EXPECT_EQ(root->name(), "");
  EXPECT_EQ(root->fullName(), "");
  EXPECT_EQ(root->dir("sys1"), nullptr);
  // Checked after the failed lookup: dir() must not have left a directory behind, where dirIs()
  // would have.
  EXPECT_TRUE(root->dirs().empty());

  auto sys = root->dirIs("sys1");
  EXPECT_EQ(root->dirIs("sys1"), sys);
  EXPECT_EQ(root->dir("sys1"), sys);
  EXPECT_EQ(sys->parent(), root.ptr());
  EXPECT_EQ(configDir()->fullName(), "/sys1/mdio/3/config");
  EXPECT_EQ(sys->dir("mdio")->dir("3")->dir("status"), nullptr);
}

TEST_F(DirTest, BadChildNamesAreRefused) {
  auto d = configDir();
  // With a factory in place, a refused mount can only be due to its name, not to missing
  // machinery.
  Zyn::mountFactoryIs(&testMountFactory);
  // The explicit length 3 keeps the NUL and the b; without it the literal would end at the NUL and
  // give the acceptable name "a".
  for (Name const& name : {Name(""), Name("a/b"), Name(String8("a\0b", 3))}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(d->dirIs(name), Zyn::RangeException);
    EXPECT_THROW(d->entityIs(name, "Pellix::Config"), Zyn::RangeException);
    EXPECT_THROW(d->mountIs(name, configUri), Zyn::RangeException);
  }
  EXPECT_TRUE(d->dirs().empty());
  EXPECT_TRUE(d->entities().empty());
}

TEST_F(DirTest, EntityByTypeName) {
  auto d = configDir();
  for (char const* typeName : {"Pellix::Config", "QuorlClient::Status"}) {
    SCOPED_TRACE(typeName);
    // Both types go into the same directory, so they need names of their own: under a shared name
    // the second call would just return the first entity.
    Name name = String8(typeName) == "Pellix::Config" ? "4711" : "4712";
    auto e = d->entityIs(name, typeName);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fwkType(), Zyn::ZynType::typeNode(typeName));
    EXPECT_EQ(e->name(), name);
    EXPECT_EQ(e->parent(), d.ptr());
    EXPECT_EQ(e->fullName(), "/sys1/mdio/3/config/" + name);
    EXPECT_EQ(d->entityRef(name), e);
    EXPECT_EQ(d->entityPtr(name), e);
    // An existing entity is returned as it is, whatever type is asked for.
    EXPECT_EQ(d->entityIs(name, "Zyn::Dir"), e);
  }
  EXPECT_NE(Zyn::ptr_cast<Pellix::Config>(d->entityRef("4711")), nullptr);
  EXPECT_NE(Zyn::ptr_cast<QuorlClient::Status>(d->entityRef("4712")), nullptr);
  EXPECT_EQ(d->entityRef("4713"), nullptr);
}

TEST_F(DirTest, TypeThatCannotBeMadeFromANameIsRefused) {
  auto d = configDir();
  struct {
    char const* typeName;
    char const* text;
  } const cases[] = {
      {"No::Such", "unknown type name No::Such"},
      {"", "unknown type name "},
      {"QuorlClient::Client", "QuorlClient::Client"},
      {"QuorlClient::Response", "QuorlClient::Response"},
  };
  // Unregistered names, the empty one included, are reported as unknown. For the last two types
  // only the type's name is looked for in the message, as the match is on a part of the text.
  for (auto const& c : cases) {
    auto got = thrownText<Zyn::RangeException>([&] { d->entityIs("x", c.typeName); });
    EXPECT_NE(got.find(c.text), std::string::npos) << c.typeName << " -> " << got;
  }
  EXPECT_TRUE(d->entities().empty());
}

// Directories and entities are looked up separately, so one name can stand for both. Their full
// names are then equal, and a full name alone does not tell which of the two is meant.
TEST_F(DirTest, OneNameHoldsADirectoryAndAnEntity) {
  auto d = configDir();
  auto child = d->dirIs("4711");
  auto e = d->entityIs("4711", "Pellix::Config");
  EXPECT_EQ(d->dir("4711"), child);
  EXPECT_EQ(d->entityRef("4711"), e);
  EXPECT_EQ(child->fullName(), e->fullName());

  // Takes only the entity out and clears its parent; the directory of the same name stays. The
  // entity itself lives on through the test's pointer.
  d->entityDel("4711");
  EXPECT_EQ(d->entityRef("4711"), nullptr);
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_EQ(d->dir("4711"), child);
  d->entityDel("4711");  // absent: nothing
}

TEST_F(DirTest, PlacingAnEntityReplacesAndReparents) {
  auto d = configDir();
  // The entities' own names differ from "x", the name they are placed under, so finding them at
  // "x" shows that the name given to entityIs is the one that counts.
  Entity::Ptr a = Pellix::configFactory("a"), b = QuorlClient::Status::StatusIs("b");
  d->entityIs("x", a);
  EXPECT_EQ(a->parent(), d.ptr());
  d->entityIs("x", b);
  EXPECT_EQ(d->entityRef("x"), b);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(b->parent(), d.ptr());
  // A null entity is refused before anything is replaced, so b keeps its place.
  EXPECT_THROW(d->entityIs("x", Entity::Ptr()), Zyn::RangeException);
  EXPECT_EQ(d->entityRef("x"), b);
}

TEST_F(DirTest, DirectoryThatGoesAwayOrphansChildrenHeldElsewhere) {
  Entity::Ptr kept;
  Dir::Ptr keptDir;
  {
    auto d = Dir::DirIs("d");
    kept = d->entityIs("e", "QuorlClient::Status");
    keptDir = d->dirIs("sub");
  }
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(keptDir->parent(), nullptr);
  EXPECT_EQ(kept->fullName(), "/e");

  kept = configDir()->entityIs("4711", "Pellix::Config");
  // The same through several levels: nothing but the tree holds the config directory here, so
  // dropping the root ends the whole chain down to the entity's parent.
  Zyn::globalDirReset();
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(Zyn::globalDir()->dir("sys1"), nullptr);
}

TEST_F(DirTest, DirTypeMakesDirectoriesFromAName) {
  auto* t = Zyn::ZynType::typeNode("Zyn::Dir");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, Dir::_fwkType());
  EXPECT_EQ(t->parentType(), Entity::_fwkType());
  auto d = Zyn::ptr_cast<Dir>(t->newEntity("made"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name(), "made");
}

// ---- mounts -------------------------------------------------------------------------------

TEST_F(DirTest, MountingWithoutMachineryIsRefused) {
  Zyn::mountFactoryIs(nullptr);
  auto d = configDir();
  auto got = thrownText<Zyn::InternalException>([&] { d->mountIs("4711", configUri); });
  EXPECT_EQ(got, "no mount machinery installed to mount '" + configUri.text() + "'");
  // A refused mount leaves no entry, so the name stays free for a later try.
  EXPECT_EQ(d->mount("4711"), nullptr);
  EXPECT_FALSE(d->instMountComplete("4711"));

  Zyn::mountFactoryIs(&nullMountFactory);
  EXPECT_EQ(thrownText<Zyn::RangeException>([&] { d->mountIs("4711", configUri); }), "null ValidPtr");
  EXPECT_EQ(d->mount("4711"), nullptr);
}

TEST_F(DirTest, MountCompletedByHandGivesItsEntity) {
  Zyn::mountFactoryIs(&testMountFactory);
  auto d = configDir();
  d->dirIs("4711");  // the client makes the directory of that name first
  d->mountIs("4711", configUri);
  auto m = Zyn::ptr_cast<TestMount>(d->mount("4711"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->uri().text(), configUri.text());
  // Until it is complete the mount is there but has no entity to give, so clients have to ask
  // instMountComplete before they use entityPtr.
  EXPECT_FALSE(d->instMountComplete("4711"));
  EXPECT_EQ(d->entityPtr("4711"), nullptr);

  auto config = Pellix::configFactory("4711");
  m->completeWith(config);
  EXPECT_TRUE(d->instMountComplete("4711"));
  EXPECT_EQ(d->entityPtr("4711"), config);
  EXPECT_EQ(config->fullName(), "/sys1/mdio/3/config/4711");
  EXPECT_NE(d->dir("4711"), nullptr);
  EXPECT_FALSE(d->instMountComplete("4712"));
}

TEST_F(DirTest, MountNameConflicts) {
  Zyn::mountFactoryIs(&testMountFactory);
  auto d = configDir();
  d->mountIs("4711", configUri);
  auto m = d->mount("4711");
  // A separate object with equal text, so the comparison is by the URI's text and not by identity;
  // the first mount stays in place.
  d->mountIs("4711", EntityUri(configUri.text()));  // the same URI again: nothing
  EXPECT_EQ(d->mount("4711"), m);

  EntityUri other("tbl://mdio3/sys1/mdio/3/config/9?type=Pellix::Config;flags=wm");
  EXPECT_THROW(d->mountIs("4711", other), Zyn::NameInUseException);
  // The mount is still incomplete, yet it already reserves the name against both ways of placing
  // an entity. The conflict holds in the other direction too, as "local" shows below.
  EXPECT_THROW(d->entityIs("4711", "Pellix::Config"), Zyn::NameInUseException);
  EXPECT_THROW(d->entityIs("4711", Pellix::configFactory("x")), Zyn::NameInUseException);
  d->entityIs("local", "Pellix::Config");
  EXPECT_THROW(d->mountIs("local", other), Zyn::NameInUseException);
  EXPECT_EQ(d->mount("local"), nullptr);
}

TEST_F(DirTest, DroppedMountsReleaseTheirEntity) {
  Zyn::mountFactoryIs(&testMountFactory);
  auto d = configDir();
  d->mountIs("a", configUri);
  // The same URI under a second name is accepted: the name mounted need not be the last element of
  // the URI's path.
  d->mountIs("b", configUri);
  auto a = Zyn::ptr_cast<TestMount>(d->mount("a"));
  auto b = Zyn::ptr_cast<TestMount>(d->mount("b"));
  Entity::Ptr ea = Pellix::configFactory("a"), eb = Pellix::configFactory("b");
  a->completeWith(ea);
  b->completeWith(eb);

  d->entityDel("a");
  EXPECT_EQ(d->mount("a"), nullptr);
  EXPECT_EQ(d->entityPtr("a"), nullptr);
  // The mount still holds ea at this point, so the parent was cleared by the removal and not by
  // the mount's destruction.
  EXPECT_EQ(ea->parent(), nullptr);
  // The one reference left is the test's own pointer, which shows that the directory has let go of
  // the mount.
  EXPECT_EQ(a->references(), 1);

  Zyn::globalDirReset();
  EXPECT_EQ(eb->parent(), nullptr);
  EXPECT_EQ(b->references(), 1);
}

}  // namespace
