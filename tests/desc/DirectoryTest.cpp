// The directory of descriptors: instantiation by name, update in place, the
// name-in-use rule of the device, removal, and the root factories.
#include <gtest/gtest.h>

#include <set>

#include "DescKit.h"

namespace {

using namespace desckit;
using MdioVorn::VornDesc;
using MdioVorn::VornDir;

// Follows a directory of descriptors through creation, update in place, refusal, removal and
// iteration. The fixture attaches two watchers to an empty directory, one of them throwing, so the
// tests can show that the other still hears each notice. The directory's notifiees hear names
// coming and going, while a watcher obtained from watch hears the route changes of one descriptor;
// comparing the two tells a new descriptor from an updated one. Most tests clear the directory
// watcher's list after setting up, so that creation notices do not count.
class Directory : public ::testing::Test {
protected:
  void SetUp() override {
    failing->fail = true;
    failing->attach(dir);
    watcher->attach(dir);
  }
  // May run twice: the destruction test calls it before counting references, and googletest calls
  // it again at the end, so detaching a watcher that is already detached has to work.
  void TearDown() override {
    failing->notifierIs(nullptr);
    watcher->notifierIs(nullptr);
  }
  // Watches the descriptor's own route changes from now on.
  Zyn::Ptr<DescWatcher> watch(VornDesc::Ptr const& desc) {
    Zyn::Ptr<DescWatcher> w(new DescWatcher);
    w->attach(desc);
    return w;
  }

  VornDir::Ptr dir = MdioVorn::vornDirFactory("descs");
  Zyn::Ptr<DirWatcher> failing{new DirWatcher};
  Zyn::Ptr<DirWatcher> watcher{new DirWatcher};
  // Must stay ahead of device, whose initializer uses it; members are initialized in the order of
  // declaration.
  Topo topo;
  Device::Ptr device = topo.device(topo.bus("b"));
};

TEST_F(Directory, ANewNameMakesAParentedDescriptorAndNotifiesOnce) {
  // All five route values differ from the defaults and from one another, so two swapped fields
  // would show in the checks below.
  auto desc = descIn(dir, "d0", device, {7, 8, 9, Pellix::clause22, 10});
  ASSERT_TRUE(desc);
  EXPECT_EQ(watcher->seen, std::vector<std::string>{"d0"}) << "after a throwing notifiee";
  EXPECT_EQ(failing->lastExceptionId(), VornDir::vornDescId);
  EXPECT_EQ(desc->parent(), dir.ptr());
  // The parent is recorded together with the attribute of the directory that holds the descriptor.
  EXPECT_EQ(desc->parentAttrId(), VornDir::vornDescId);
  EXPECT_EQ(desc->fullName(), "/descs/d0");
  EXPECT_EQ(dir->vornDesc("d0"), desc);
  EXPECT_EQ(dir->vornDescs(), 1u);
  EXPECT_EQ(desc->device(), device);
  EXPECT_EQ(desc->quorlAccelId(), QuorlAccelId(7));
  EXPECT_EQ(desc->busId(), BusId(8));
  EXPECT_EQ(desc->portAddr(), PortAddr(9));
  EXPECT_EQ(desc->clause(), Pellix::clause22);
  EXPECT_EQ(desc->mdioAgentId(), QuorlAgentId(10));
  EXPECT_EQ(dir->attributeString(VornDir::vornDescId), "vornDesc");
}

struct Update {
  char const* what;
  Route again;
  std::vector<std::string> heard;  // by the descriptor's notifiees, in order
};

// Fields left out of a Route keep their defaults, so the second row differs from the stored route
// in the bus id alone. The third changes everything, including a port address of 0x20, which an
// update stores without a range check. Notices come in the order of the route's fields.
Update const updates[] = {
    {"the same values", {}, {}},
    {"another bus id", {.busId = 6}, {"busId"}},
    {"all five", {9, 9, 0x20, Pellix::clause22, 9}, {"quorlAccelId", "busId", "portAddr", "clause", "mdioAgentId"}},
};

TEST_F(Directory, TheSameDeviceUpdatesTheDescriptorInPlace) {
  // Having no device on both occasions counts as the same device, so both halves expect the same
  // results.
  for (bool withDevice : {true, false}) {
    for (auto const& u : updates) {
      SCOPED_TRACE(std::string(u.what) + (withDevice ? " with a device" : " without a device"));
      Device::Ptr const dev = withDevice ? device : nullptr;
      auto desc = descIn(dir, "d0", dev);
      // Drops the notice of the creation just above, so that whatever is in the list later comes
      // from the update.
      watcher->seen.clear();
      auto heard = watch(desc);

      // The second instantiation returns the existing descriptor and runs only the differing
      // values into notices: a new bus id of 6 over 2 gives one, equal values give none.
      EXPECT_EQ(descIn(dir, "d0", dev, u.again), desc);
      EXPECT_EQ(heard->seen, u.heard);
      EXPECT_TRUE(watcher->seen.empty()) << "the directory's notifiees hear nothing of an update";
      EXPECT_EQ(desc->busId(), BusId(u.again.busId));
      EXPECT_EQ(desc->portAddr(), PortAddr(u.again.portAddr));
      EXPECT_EQ(desc->mdioAgentId(), QuorlAgentId(u.again.agentId));
      // Frees the name for the next case. Without this, the switch from a device to none would be
      // refused as a name in use.
      dir->vornDescDel("d0");
    }
  }
}

struct Reinstantiation {
  char const* what;
  bool storedHasDevice;
  int given;  // 0 none, 1 the stored one's twin (equal contents), 2 the device
  char const* text;
};

// In the twin's row both sides of the message read the same, because the devices are compared by
// identity while the text shows their type and full name.
Reinstantiation const reinstantiations[] = {
    {"no device for a device", true, 0,
     "Reinstantiating the entity with name 'd0' where constructor parameter attribute _device has a different value "
     "of None than the current value of Ptr('Hardware::Mdio::Device', '/dev') not allowed"},
    {"a twin for a device", true, 1,
     "Reinstantiating the entity with name 'd0' where constructor parameter attribute _device has a different value "
     "of Ptr('Hardware::Mdio::Device', '/dev') than the current value of Ptr('Hardware::Mdio::Device', '/dev') not "
     "allowed"},
    {"a device for none", false, 2,
     "Reinstantiating the entity with name 'd0' where constructor parameter attribute _device has a different value "
     "of Ptr('Hardware::Mdio::Device', '/dev') than the current value of None not allowed"},
};

TEST_F(Directory, AnotherDeviceIsANameInUseAndChangesNothing) {
  auto twin = topo.device(device->bus());
  for (auto const& c : reinstantiations) {
    SCOPED_TRACE(c.what);
    auto desc = descIn(dir, "d0", c.storedHasDevice ? device : nullptr);
    watcher->seen.clear();
    auto heard = watch(desc);
    // Indexed by Reinstantiation::given, so the order here must match the codes documented there.
    Device::Ptr const given[] = {nullptr, twin, device};

    // Passes a new bus id along with the wrong device. The refusal has to come before any route
    // value is applied, hence the bus id is still 2 afterwards.
    auto r = raised([&] { descIn(dir, "d0", given[c.given], {.busId = 6}); });
    EXPECT_EQ(r.kind, "name in use");
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(dir->vornDesc("d0"), desc);
    EXPECT_EQ(desc->busId(), BusId(2));
    EXPECT_TRUE(heard->seen.empty());
    EXPECT_TRUE(watcher->seen.empty());
    dir->vornDescDel("d0");
  }
}

TEST_F(Directory, RemovalTakesTheDescriptorOutAndNotifies) {
  EXPECT_FALSE(dir->vornDescDel("absent"));
  EXPECT_TRUE(watcher->seen.empty()) << "an absent name notifies nobody";

  auto desc = descIn(dir, "d0");
  watcher->seen.clear();
  // The removed descriptor is returned and lives on while the caller holds it, but it no longer
  // has a parent.
  EXPECT_EQ(dir->vornDescDel("d0"), desc);
  EXPECT_EQ(watcher->seen, std::vector<std::string>{"d0"});
  EXPECT_EQ(desc->parent(), nullptr);
  EXPECT_FALSE(dir->vornDesc("d0"));
  // The old descriptor is still held by desc, so the new one cannot reuse its address and the
  // inequality is meaningful.
  EXPECT_NE(descIn(dir, "d0"), desc) << "the name is free again";
}

TEST_F(Directory, IteratorsWalkEveryDescriptorAndRemoveAll) {
  std::set<std::string> const names{"a", "b", "c", "d", "e"};
  // These references keep the descriptors alive after their removal, so their parent can still be
  // read at the end.
  std::vector<VornDesc::Ptr> descs;
  for (auto const& n : names) descs.push_back(descIn(dir, n.c_str()));
  watcher->seen.clear();

  std::set<std::string> walked;
  for (auto it = dir->vornDescIteratorConst(); it.nonNull(); ++it) {
    EXPECT_EQ((*it)->name(), it.key());
    walked.insert(it.key());
  }
  // Compared as sets, so the test does not depend on the order in which the collection walks.
  EXPECT_EQ(walked, names);

  // Removing through the deleting iterator, one in two; the walk goes on.
  std::set<std::string> removed;
  // Flips on each pass, so removing and stepping alternate. The loop header has no increment,
  // because after deleteNotify the iterator is used again without a step of its own. The checks
  // below count from the names actually removed instead of a fixed number.
  bool odd = false;
  for (auto it = dir->vornDescIterator(); it.nonNull();) {
    if ((odd = !odd)) {
      removed.insert(it.key());
      it.deleteNotify();
    } else {
      ++it;
    }
  }
  EXPECT_EQ(dir->vornDescs(), names.size() - removed.size());
  EXPECT_EQ(std::set<std::string>(watcher->seen.begin(), watcher->seen.end()), removed);

  // The watcher's list is not cleared in between, so it ends with the removals made through the
  // iterator plus these, five in all.
  dir->vornDescDelAll();
  EXPECT_EQ(dir->vornDescs(), 0u);
  EXPECT_EQ(watcher->seen.size(), names.size()) << "one notification per descriptor";
  for (auto const& d : descs) EXPECT_EQ(d->parent(), nullptr);
}

TEST_F(Directory, DestructionDetachesItsDescriptors) {
  std::vector<VornDesc::Ptr> descs{descIn(dir, "a"), descIn(dir, "b"), descIn(dir, "c")};
  // Detaches the watchers early, so that the fixture's own pointer is the last reference to the
  // directory.
  TearDown();
  EXPECT_EQ(dir->references(), 1);
  // Destroys the directory while its descriptors are still held here. Their parent has to be
  // cleared, or it would point to a destroyed object.
  dir = nullptr;
  for (auto const& d : descs) EXPECT_EQ(d->parent(), nullptr);
}

TEST(DescriptorTypes, FactoriesMakeRootsAndTheTypeTreeKnowsBoth) {
  auto dir = MdioVorn::vornDirFactory("root");
  EXPECT_EQ(dir->parent(), nullptr);
  EXPECT_EQ(dir->vornDescs(), 0u);

  // The lookup takes the qualified name, while name() of the node gives the part without the
  // namespace.
  auto dirType = Zyn::ZynType::typeNode("MdioVorn::VornDir");
  ASSERT_TRUE(dirType);
  EXPECT_EQ(dirType, VornDir::_fwkType());
  EXPECT_EQ(dirType->name(), "VornDir");
  // A directory needs nothing but a name, so its type can make one; a descriptor needs a device
  // and route as well and is refused below.
  auto made = Zyn::ptr_cast<VornDir>(dirType->newEntity("from-type"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name(), "from-type");

  auto descType = Zyn::ZynType::typeNode("MdioVorn::VornDesc");
  ASSERT_TRUE(descType);
  EXPECT_EQ(descType->name(), "VornDesc");
  EXPECT_EQ(descType->parentType(), Hardware::VornDesc::_fwkType());
  EXPECT_EQ(descOf("x")->fwkType(), descType);
  EXPECT_EQ(raised([&] { descType->newEntity("no-route"); }).kind, "range")
      << "a descriptor cannot be made from a name alone";
}

}  // namespace
