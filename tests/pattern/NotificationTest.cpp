// Setter and notification rules of the generated pattern, on a small entity that
// states only its particulars, and on the request table's value collection.
#include <gtest/gtest.h>

#include <vector>

#include "pellix/Config.h"

namespace {

// The tests make a Lamp with new, watch it through NotifieeConst and set level, its one attribute.
// The level starts at 0, and the 258 in its declaration is the id a notifiee reports after its
// onLevel has thrown.
class Lamp : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Lamp)
  class NotifieeConst : public Zyn::NotifieeOf<Lamp, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(Level)
  };
  explicit Lamp(Zyn::Name const& n) : Zyn::Entity(n) {}
  ZYN_MUTABLE(std::uint32_t, level, Level, 258)
};
// A null type means Lamp has no node of its own in the type tree, so it can't be made by name as
// Pellix::Config is in the TypeTree test.
Zyn::ZynType* Lamp::_fwkType() { return nullptr; }

struct Log {
  std::vector<std::string> events;
};

// A call goes through three steps in a fixed order: log the tag, run onCall if set, then throw if
// asked. The tag is logged first so that a watcher that throws still shows in the log, and onCall
// comes before the throw so that one call can do both.
class Watcher : public Lamp::NotifieeConst {
public:
  Watcher(Log& log, std::string tag, bool throws = false) : log_(log), tag_(std::move(tag)), throws_(throws) {}
  void onLevel() override {
    log_.events.push_back(tag_);
    if (onCall) onCall();
    if (throws_) throw Zyn::RangeException("boom");
  }
  std::function<void()> onCall;

private:
  // Held by reference, so the Log must outlive the watcher. The tests declare the log before their
  // watchers, which makes it go last.
  Log& log_;
  std::string tag_;
  bool throws_;
};

// The notifier is set before registration is switched on. The caller must keep the returned
// pointer: dropping it ends the notifications, which the release test below uses on purpose.
Zyn::Ptr<Watcher> watch(Zyn::Ptr<Lamp> const& lamp, Log& log, std::string tag, bool throws = false) {
  Zyn::Ptr<Watcher> w(new Watcher(log, std::move(tag), throws));
  w->notifierIs(lamp);
  w->isRegisteredNotifieeIs(true);
  return w;
}

TEST(Setter, EqualValueNotifiesNobody) {
  Zyn::Ptr<Lamp> lamp(new Lamp("l"));
  Log log;
  auto a = watch(lamp, log, "a");
  // The level is 0 from the start, so this set is an equal one too. Of the two sets to 3 below
  // only the first changes anything, which leaves one event.
  lamp->levelIs(0);
  EXPECT_TRUE(log.events.empty());
  lamp->levelIs(3);
  lamp->levelIs(3);
  EXPECT_EQ(log.events, std::vector<std::string>{"a"});
  EXPECT_EQ(lamp->level(), 3u);
}

TEST(Setter, ThrowingNotifieeGetsHookAndOthersStillCalled) {
  Zyn::Ptr<Lamp> lamp(new Lamp("l"));
  Log log;
  // The thrower is registered first because notifiees are called in order of registration. Were it
  // last, the test could not show that the loop goes on after a throw.
  auto a = watch(lamp, log, "a", true);
  auto b = watch(lamp, log, "b");
  EXPECT_NO_THROW(lamp->levelIs(1));
  EXPECT_EQ(log.events, (std::vector<std::string>{"a", "b"}));
  // The exception stays inside the setter and is kept on the notifiee that threw it, as a count
  // and the id of the attribute being notified. The other notifiee's count stays at 0.
  EXPECT_EQ(a->exceptions(), 1u);
  EXPECT_EQ(a->lastExceptionId(), 258);
  EXPECT_EQ(b->exceptions(), 0u);
}

// Lists of two, of a few (kept on the stack) and of more than those: the loop
// takes each length its own way.
TEST(Setter, NotifieeReleasedDuringLoopIsSkipped) {
  for (std::size_t count : {2u, 3u, 6u}) {
    Zyn::Ptr<Lamp> lamp(new Lamp("l"));
    Log log;
    std::vector<Zyn::Ptr<Watcher>> w;
    // Only watcher 0 throws. The vector holds the pointers, so setting its last element to null in
    // onCall releases that watcher while the setter's loop is still running.
    for (std::size_t i = 0; i < count; ++i) w.push_back(watch(lamp, log, std::to_string(i), i == 0));
    // The first releases the last and throws; the rest are still called.
    w.front()->onCall = [&] { w.back() = nullptr; };
    lamp->levelIs(1);
    std::vector<std::string> called;
    // The bound leaves out the last watcher. With count 3, watcher 0 releases watcher 2, and the
    // expected log is "0", "1"; with count 2 it is just "0".
    for (std::size_t i = 0; i + 1 < count; ++i) called.push_back(std::to_string(i));
    EXPECT_EQ(log.events, called) << count << " notifiees";
    EXPECT_EQ(w.front()->exceptions(), 1u) << count << " notifiees";
  }
}

TEST(Setter, NotifieeRegisteredDuringLoopIsNotCalledInIt) {
  Zyn::Ptr<Lamp> lamp(new Lamp("l"));
  Log log;
  Zyn::Ptr<Watcher> late;
  auto a = watch(lamp, log, "a");
  a->onCall = [&] {
    // The guard makes the registration happen once. Without it the second set would replace the
    // late watcher with a new one while the loop runs, and the last expectation would fail.
    if (!late) late = watch(lamp, log, "late");
  };
  lamp->levelIs(1);
  EXPECT_EQ(log.events, std::vector<std::string>{"a"});
  lamp->levelIs(2);
  EXPECT_EQ(log.events, (std::vector<std::string>{"a", "a", "late"}));
}

// Switching notification off leaves the watcher registered but passes it over. The change to 1 is
// not made up for when it is switched on again, so only the change to 2 is logged.
TEST(Setter, NotificationOffLeavesTheList) {
  Zyn::Ptr<Lamp> lamp(new Lamp("l"));
  Log log;
  auto a = watch(lamp, log, "a");
  a->hasNotificationActiveIs(false);
  lamp->levelIs(1);
  a->hasNotificationActiveIs(true);
  lamp->levelIs(2);
  EXPECT_EQ(log.events, std::vector<std::string>{"a"});
}

// The id of an attribute shows only through lastExceptionId, so the notifiee throws on purpose.
// Setting false first calls nobody because the flag is false from the start.
TEST(Setter, IsNondestructingNotifiesWithId6) {
  Zyn::Ptr<Pellix::Config> c = Pellix::configFactory("t");
  struct W : Pellix::Config::NotifieeConst {
    int calls = 0;
    void onIsNondestructing() override {
      ++calls;
      throw Zyn::RangeException("x");
    }
  };
  Zyn::Ptr<W> w(new W);
  w->notifierIs(c);
  w->isRegisteredNotifieeIs(true);
  c->isNondestructingIs(false);
  EXPECT_EQ(w->calls, 0);
  c->isNondestructingIs(true);
  EXPECT_EQ(w->calls, 1);
  EXPECT_EQ(w->lastExceptionId(), 6);
  c->isNondestructingIs(false);
}

// A notifier of the wrong type is refused without an exception: the notifier stays null and the
// name empty. The same notifiee can still be given a notifier of the right type afterwards.
TEST(Notifiee, TypedNotifieeRefusesAnotherNotifierType) {
  Zyn::Ptr<Lamp> lamp(new Lamp("l"));
  Zyn::Ptr<Pellix::Config::NotifieeConst> n(new Pellix::Config::NotifieeConst);
  n->notifierIs(lamp);
  EXPECT_FALSE(n->notifier());
  EXPECT_EQ(n->name(), "");
  auto c = Pellix::configFactory("tbl");
  n->notifierIs(c);
  EXPECT_EQ(n->name(), "tbl");
}

// ---- the value collection of the request table ----

class Recorder : public Pellix::Config::NotifieeConst {
public:
  // The call carries just the key, for a stored record and a removed one alike, so the tests tell
  // the two apart by how many entries a key has here.
  void onRequest(QuorlClient::Xid const& xid) override { keys.push_back(xid); }
  std::vector<QuorlClient::Xid> keys;
};

// The recorder is registered in SetUp, before a test stores its first record, so keys holds one
// entry for each change the test makes.
struct TableFixture : ::testing::Test {
  Pellix::Config::Ptr table = Pellix::configFactory("t");
  Zyn::Ptr<Recorder> rec{new Recorder};
  void SetUp() override {
    rec->notifierIs(table);
    rec->isRegisteredNotifieeIs(true);
  }
  static Pellix::Request req(QuorlClient::Xid xid, std::string data = "") {
    Pellix::Request r(xid);
    r.dataIs(data);
    return r;
  }
};

// The first store and the changed one notify, the equal one between them does not, hence {5} and
// then {5, 5}. The address find returned stays the same, so the overwrite keeps the node and
// pointers to it.
TEST_F(TableFixture, EqualRecordNotifiesNobodyChangedOneOverwritesInPlace) {
  table->requestIs(req(5, "ab"));
  auto node = table->zynRequestMap().find(5);
  table->requestIs(req(5, "ab"));
  EXPECT_EQ(rec->keys, std::vector<QuorlClient::Xid>{5});
  table->requestIs(req(5, "cd"));
  EXPECT_EQ(rec->keys, (std::vector<QuorlClient::Xid>{5, 5}));
  EXPECT_EQ(table->zynRequestMap().find(5), node);
  EXPECT_EQ(table->request(5).data(), "cd");
}

TEST_F(TableFixture, DelOfAbsentKeyReturnsDefaultAndNotifiesNobody) {
  auto r = table->requestDel(9);
  EXPECT_TRUE(!r);
  // The returned record has xid 0, not the key asked for, so a caller must test the record with !
  // to learn that the key was absent.
  EXPECT_EQ(r.xid(), 0u);
  EXPECT_TRUE(rec->keys.empty());
  table->requestIs(req(9, "x"));
  EXPECT_EQ(table->requestDel(9).data(), "x");
  EXPECT_EQ(rec->keys, (std::vector<QuorlClient::Xid>{9, 9}));
  EXPECT_FALSE(table->requestIteratorConst().isMemberOf(9));
}

// The removal without a copy: the same notification as requestDel, in the flat
// range and in the overflow; an absent key changes nothing.
TEST_F(TableFixture, EraseNotifiesLikeDelAndReportsWhetherTheKeyWasThere) {
  // Key 9 lies in the flat range, which ends at 0xffff; 0x90000 lies above it, in the overflow.
  for (QuorlClient::Xid x : {9u, 0x90000u}) {
    rec->keys.clear();
    EXPECT_FALSE(table->requestErase(x));
    EXPECT_TRUE(rec->keys.empty());
    Pellix::Request const kept = req(x, "y");
    table->requestIs(kept);
    EXPECT_TRUE(table->requestErase(x));
    // One entry comes from the store and one from the erase. The second erase of the same key
    // below finds nothing and adds none.
    EXPECT_EQ(rec->keys, (std::vector<QuorlClient::Xid>{x, x}));
    EXPECT_FALSE(table->zynRequestMap().contains(x));
    EXPECT_FALSE(table->requestErase(x));
    EXPECT_EQ(rec->keys.size(), 2u);
    EXPECT_EQ(kept.data(), "y");
  }
}

TEST_F(TableFixture, DelAllNotifiesEachInAscendingUnsignedOrder) {
  table->requestDelAll();
  EXPECT_TRUE(rec->keys.empty());
  // The keys go in out of order and on both sides of 0x80000000. A signed comparison would put
  // 0x80000000 and 0xffffffff before 0.
  for (QuorlClient::Xid x : {0x80000000u, 3u, 0xffffffffu, 0u, 0x7fffffffu}) table->requestIs(req(x));
  // Drops the five entries made by the stores, so that only those of the removal are compared.
  rec->keys.clear();
  table->requestDelAll();
  EXPECT_EQ(rec->keys, (std::vector<QuorlClient::Xid>{0u, 3u, 0x7fffffffu, 0x80000000u, 0xffffffffu}));
  EXPECT_EQ(table->zynRequestMap().size(), 0u);
}

TEST_F(TableFixture, IteratorPositionedOnAbsentKeyStandsOnNextGreater) {
  for (QuorlClient::Xid x : {2u, 4u, 6u}) table->requestIs(req(x));
  auto it = table->requestIteratorConst(3);
  ASSERT_TRUE(it.nonNull());
  EXPECT_EQ(it.key(), 4u);
  ++it;
  EXPECT_EQ(it->xid(), 6u);
  ++it;
  EXPECT_FALSE(it.nonNull());
  EXPECT_FALSE(table->requestIteratorConst(7).nonNull());
}

// Keys in the flat range, at its chunk edges and at its end, and above it in the
// overflow: one ascending unsigned order, and each position of the iterator.
TEST_F(TableFixture, KeysAcrossTheFlatRangeAndTheOverflowKeepOneAscendingOrder) {
  std::vector<QuorlClient::Xid> const keys = {0x10000u, 255u, 0xffffu, 0u, 0xffffffffu, 256u, 0x80000000u, 511u};
  // The data is the key in decimal, which lets the walk check that each position pairs a key with
  // its own record.
  for (auto x : keys) table->requestIs(req(x, std::to_string(x)));
  std::vector<QuorlClient::Xid> walked;
  for (auto it = table->requestIteratorConst(); it; ++it) {
    walked.push_back(it.key());
    EXPECT_EQ(it->data(), std::to_string(it.key()));
  }
  EXPECT_EQ(walked, (std::vector<QuorlClient::Xid>{0u, 255u, 256u, 511u, 0xffffu, 0x10000u, 0x80000000u, 0xffffffffu}));
  EXPECT_EQ(table->zynRequestMap().size(), keys.size());

  struct Case {
    QuorlClient::Xid from;
    bool found;
    QuorlClient::Xid at;
  };
  // Start 1 skips to the end of its chunk, 512 skips empty chunks up to 0xffff, the last flat key,
  // and 0x10001 begins inside the overflow.
  for (auto c : {Case{1, true, 255}, Case{257, true, 511}, Case{512, true, 0xffff}, Case{0xffff, true, 0xffff},
                 Case{0x10001, true, 0x80000000u}, Case{0x80000001u, true, 0xffffffffu}}) {
    auto it = table->requestIteratorConst(c.from);
    ASSERT_EQ(it.nonNull(), c.found) << c.from;
    EXPECT_EQ(it.key(), c.at) << c.from;
  }

  // Removes the last flat key, the first overflow key and the greatest key, so five of the eight
  // remain and a start at 0x80000001 finds nothing.
  for (auto x : {0xffffu, 0x10000u, 0xffffffffu}) EXPECT_EQ(table->requestDel(x).data(), std::to_string(x));
  walked.clear();
  for (auto it = table->requestIteratorConst(); it; ++it) walked.push_back(it.key());
  EXPECT_EQ(walked, (std::vector<QuorlClient::Xid>{0u, 255u, 256u, 511u, 0x80000000u}));
  EXPECT_FALSE(table->requestIteratorConst(0x80000001u).nonNull());
  EXPECT_EQ(table->zynRequestMap().size(), 5u);
}

// Removing the element stepped past, and others, while walking; the removed
// element's view still shows its value; a new element under the key reuses the slot.
TEST_F(TableFixture, RemovalWhileWalkingAndTheViewOfARemovedElement) {
  for (QuorlClient::Xid x : {1u, 2u, 3u, 0x20000u, 0x30000u}) table->requestIs(req(x, "v" + std::to_string(x)));
  std::vector<QuorlClient::Xid> walked;
  // The header has no step because deleteNotify removes the current element and moves on to the
  // next. At 1 the walk also removes 3, and at 2 it removes 0x30000, so it visits 1, 2 and 0x20000
  // and leaves the table empty.
  for (auto it = table->requestIterator(); it;) {
    walked.push_back(it.key());
    if (it.key() == 1) table->requestDel(3);
    if (it.key() == 2) table->requestDel(0x30000);
    it.deleteNotify();
  }
  EXPECT_EQ(walked, (std::vector<QuorlClient::Xid>{1u, 2u, 0x20000u}));
  EXPECT_TRUE(table->zynRequestMap().empty());

  table->requestIs(req(7, "seven"));
  table->requestIs(req(0x70000, "big"));
  // These pointers are taken before the removals and read after them. Removal hides a key from
  // find but leaves the value in place, and for key 7 the next store lands at the same address.
  auto* low = table->zynRequestMap().find(7);
  auto* high = table->zynRequestMap().find(0x70000);
  table->requestDel(7);
  table->requestDel(0x70000);
  EXPECT_EQ(low->value.data(), "seven");
  EXPECT_EQ(high->value.data(), "big");
  EXPECT_EQ(table->zynRequestMap().find(7), nullptr);
  table->requestIs(req(7, "again"));
  EXPECT_EQ(table->zynRequestMap().find(7), low);
  EXPECT_EQ(table->request(7).data(), "again");
}

// A type is looked up by its qualified name, while its node's name() gives the short one. Value
// types such as Request and Clause have nodes as well.
TEST(TypeTree, ConfigIsMadeByRegisteredTypeName) {
  auto* t = Zyn::ZynType::typeNode("Pellix::Config");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "Config");
  EXPECT_EQ(t->parentType(), Zyn::Entity::_fwkType());
  auto e = t->newEntity("made");
  auto c = Zyn::ptr_cast<Pellix::Config>(e);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name(), "made");
  EXPECT_EQ(c->fwkType(), t);
  EXPECT_EQ(Zyn::ZynType::typeNode("Pellix::Request"), Pellix::Request::_fwkType());
  EXPECT_EQ(Zyn::ZynType::typeNode("Pellix::Clause")->name(), "Clause");
}

TEST(Invariant, BrokenInvariantReachesTheHandlerWithConditionFileAndLine) {
  struct Broken {
    std::string cond, file;
    int line;
  };
  // The setter hands back the previous handler, which is put in again at the end. The replacement
  // throws, so the failed invariant can be caught here in place of ending the process.
  auto old = Zyn::invariantHandlerIs([](char const* c, char const* f, int l) { throw Broken{c, f, l}; });
  int line = 0;
  try {
    int config_ = 0;
    // This must stay on the line directly above the invariant, since it works out that line's
    // number as its own plus one.
    line = __LINE__ + 1;
    ZYN_INVARIANT(config_);
    FAIL();
  } catch (Broken const& b) {
    EXPECT_EQ(b.cond, "config_");
    // Only the end of the path is looked for, because what __FILE__ holds before it depends on how
    // the compiler was called.
    EXPECT_NE(b.file.find("NotificationTest.cpp"), std::string::npos);
    EXPECT_EQ(b.line, line);
  }
  Zyn::invariantHandlerIs(old);
}

// The statement runs in a child process, and the pattern is matched against what the child wrote
// to standard error.
TEST(InvariantDeathTest, DefaultStopsTheProcess) {
  EXPECT_DEATH(ZYN_INVARIANT(1 == 2), "invariant failed: 1 == 2 at .*NotificationTest.cpp");
}

}  // namespace
