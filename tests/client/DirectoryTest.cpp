// The directory of clients: one client per agent id, the name-in-use rule,
// removal, and the process-wide instance.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClientKit.h"

namespace {

using namespace clientkit;
using Hardware::QuorlAgentId;

// Takes a client directory in local mode through creation, lookup, refusal, removal and
// destruction. Two watchers are attached to the fixture's fresh directory, and one throws after
// recording, so creating a client also shows that a failing notifiee stops neither the caller nor
// the other watcher. Notifications collect in `seen`, which tests clear before the step they
// judge. The teardown's loop no longer reaches a client taken out of the directory, so the test
// releases it itself. The process-wide directory is tested without the fixture.
class Watcher : public Pellix::MdioDir::NotifieeConst {
 public:
  void onPellix(QuorlAgentId const& id) override {
    // Recorded before the throw, so a failing watcher still shows what it was told.
    seen.push_back(id.value());
    if (fail) throw Zyn::RangeException("watcher");
  }
  std::vector<unsigned> seen;
  bool fail = false;
};

class Directory : public ClientFixture {
 protected:
  Directory() : ClientFixture(true) {}
  void SetUp() override {
    ClientFixture::SetUp();
    for (auto const& w : {failing, watcher}) {
      w->notifierIs(dir);
      w->isRegisteredNotifieeIs(true);
    }
    // Set after both are attached, so a throw can come from a later client notification but not
    // from the attaching itself.
    failing->fail = true;
  }
  void TearDown() override {
    for (auto const& w : {failing, watcher}) w->notifierIs(nullptr);
    ClientFixture::TearDown();
  }
  Zyn::Ptr<Watcher> failing{new Watcher};
  Zyn::Ptr<Watcher> watcher{new Watcher};
};

TEST_F(Directory, TheSameValuesGiveTheSameClientAndOneNotification) {
  auto a = newClient(QuorlAgentId(3));
  auto b = newClient(QuorlAgentId(3));
  EXPECT_EQ(a, b);
  // Two calls but one 3 in the list: the second call finds the existing client and notifies
  // nobody.
  EXPECT_EQ(watcher->seen, std::vector<unsigned>{3});
  // The failing watcher's exception ends at the watcher, which keeps the attribute id; newClient
  // returned normally.
  EXPECT_EQ(failing->lastExceptionId(), Pellix::MdioDir::pellixId);
  EXPECT_EQ(a->name(), "3");
  EXPECT_EQ(a->parent(), dir.ptr());
  EXPECT_EQ(a->parentAttrId(), Pellix::MdioDir::pellixId);
  EXPECT_EQ(a->fwkKey(), QuorlAgentId(3));
  EXPECT_EQ(a->sysname(), "sys1");
  EXPECT_TRUE(a->dieOnDisconnect());
  EXPECT_EQ(a->clientName(), "4711");
  EXPECT_EQ(dir->pellix(QuorlAgentId(3)), a);
}

TEST_F(Directory, EachAgentHasItsOwnClientAndDirectories) {
  auto zero = newClient(QuorlAgentId(0));
  auto one = newClient(QuorlAgentId(1));
  EXPECT_NE(zero, one);
  EXPECT_EQ(zero->name(), "0");
  EXPECT_EQ(one->name(), "1");
  EXPECT_EQ(zero->mdioDir()->fullName(), "/sys1/mdio/0");
  EXPECT_EQ(one->mdioDir()->fullName(), "/sys1/mdio/1");
  EXPECT_NE(zero->config(), one->config());
  EXPECT_EQ(dir->pellixs(), 2u);
  EXPECT_EQ(watcher->seen, (std::vector<unsigned>{0, 1}));
}

TEST_F(Directory, OtherConstructorValuesAreANameInUse) {
  auto client = newClient(QuorlAgentId(3), "4711", "sys1");
  struct Case {
    char const* what;
    char const* sysname;
    bool die;
    char const* clientName;
    char const* text;
  };
  // The last two cases differ in two values at once, and the text names the one compared first:
  // sysname before clientName, and dieOnDisconnect before clientName.
  Case const cases[] = {
      {"client name", "sys1", true, "other",
       "Reinstantiating the entity with name '3' where constructor parameter attribute _clientName has a different "
       "value of 'other' than the current value of '4711' not allowed"},
      {"sysname first", "sys2", true, "other",
       "Reinstantiating the entity with name '3' where constructor parameter attribute _sysname has a different "
       "value of 'sys2' than the current value of 'sys1' not allowed"},
      {"dieOnDisconnect", "sys1", false, "other",
       "Reinstantiating the entity with name '3' where constructor parameter attribute _dieOnDisconnect has a "
       "different value of False than the current value of True not allowed"},
  };
  // Drops the 3 left by the creation above, so that an empty list proves that a refusal notifies
  // nobody.
  watcher->seen.clear();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      dir->pellixIs(c.sysname, c.die, c.clientName, QuorlAgentId(3));
      ADD_FAILURE() << "no exception";
    } catch (Zyn::NameInUseException const& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_EQ(dir->pellix(QuorlAgentId(3)), client);
    EXPECT_EQ(dir->pellixs(), 1u);
    EXPECT_TRUE(watcher->seen.empty());
  }
}

TEST_F(Directory, RemovalDetachesAndNotifies) {
  // An unknown id gives null and no notification, not an exception.
  EXPECT_FALSE(dir->pellixDel(QuorlAgentId(7)));
  EXPECT_TRUE(watcher->seen.empty());

  auto a = newClient(QuorlAgentId(1));
  auto b = newClient(QuorlAgentId(2));
  auto c = newClient(QuorlAgentId(3));
  watcher->seen.clear();
  EXPECT_EQ(dir->pellixDel(QuorlAgentId(2)), b);
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(watcher->seen, std::vector<unsigned>{2});
  // The removed client is not stopped: its entities stay.
  EXPECT_TRUE(b->config());
  EXPECT_TRUE(b->statusReactor());
  release(b);

  watcher->seen.clear();
  dir->pellixDelAll();
  EXPECT_EQ(dir->pellixs(), 0u);
  // The test does not depend on the order in which pellixDelAll visits the clients, so the ids are
  // sorted before comparing.
  std::sort(watcher->seen.begin(), watcher->seen.end());
  EXPECT_EQ(watcher->seen, (std::vector<unsigned>{1, 3}));
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(c->parent(), nullptr);
  release(a);
  release(c);

  // A client made again after removal is a new one.
  auto again = newClient(QuorlAgentId(1));
  // `a` is still held here, so the new client cannot sit at the old address and the comparison
  // means something.
  EXPECT_NE(again, a);
}

TEST_F(Directory, DestroyingTheDirectoryDetachesItsClients) {
  auto client = newClient(QuorlAgentId(4));
  for (auto const& w : {failing, watcher}) w->notifierIs(nullptr);
  // With the watchers detached, `dir` should be the last reference. The raw pointer reads the
  // count without adding to it, and the check for 1 makes sure that the next assignment really
  // destroys the directory.
  Pellix::MdioDir* raw = dir.ptr();
  EXPECT_EQ(raw->references(), 1);
  dir = nullptr;
  EXPECT_EQ(client->parent(), nullptr);
  // With `dir` null the teardown skips its loop, so the client is released here.
  release(client);
}

TEST_F(Directory, AttributeNames) {
  auto client = newClient();
  EXPECT_EQ(dir->attributeString(Pellix::MdioDir::pellixId), "pellix");
  EXPECT_EQ(dir->attributeString(Zyn::Entity::isNondestructingId), "isNondestructing");
  EXPECT_EQ(client->attributeString(Pellix::Client::clientNameId), "clientName");
  EXPECT_EQ(client->attributeString(Pellix::Client::pendingRequestId), "pendingRequest");
  EXPECT_EQ(client->attributeString(Pellix::Client::pendingRequestMetadataId), "");
  EXPECT_EQ(client->attributeString(QuorlClient::Client::nextXidId), "nextXid");
}

TEST(ProcessWideDirectory, IsMadeOnceFromItsTypeObject) {
  auto first = Zyn::Entity::singleton<Pellix::MdioDir>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Pellix::MdioDir");
  EXPECT_EQ(Zyn::Entity::singleton<Pellix::MdioDir>(), first);
  EXPECT_EQ(first->fwkType(), Zyn::ZynType::typeNode("Pellix::MdioDir"));

  auto made = Zyn::ZynType::typeNode("Pellix::MdioDir")->newEntity("other");
  EXPECT_TRUE(Zyn::ptr_cast<Pellix::MdioDir>(made));
  EXPECT_NE(made, first);
  EXPECT_TRUE(Zyn::ZynType::typeNode("Pellix::Client"));
  EXPECT_TRUE(Zyn::ZynType::typeNode("Pellix::MdioMountCompletePoller"));
}

}  // namespace
