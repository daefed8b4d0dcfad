// Flow control of the request table's log: changes that find no room wait as
// dirty bits and go out as one resync when room comes back; a resync pauses with
// the room and resumes where it stopped.
#include <cctype>

#include "LogKit.h"

namespace {

using namespace logkit;
using B = std::vector<std::string>;

using Flow = TablePair;

TEST_F(Flow, ElementAddedAndRemovedWhileFullIsNeverSent) {
  pair.aOut().roomIs(0);
  local->requestIs(request(1));
  local->requestIs(request(2, "old"));
  local->requestIs(request(2, "new"));
  local->requestDel(1);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(localSa->flowOutPending());
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  auto records = sent();
  EXPECT_EQ(shape(records), (B{"b258", "258", "e258"}));
  EXPECT_EQ(records[1].body, bodyOf(request(2, "new")));
  EXPECT_FALSE(localSa->flowOutPending());
  deliver();
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
}

TEST_F(Flow, ResyncGoesInAscendingUnsignedXidOrder) {
  pair.aOut().roomIs(0);
  for (Xid x : {0xffffu, 0x80000000u, 0u, 7u}) local->requestIs(request(x));
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  EXPECT_EQ(sentXids(sent()), (std::vector<Xid>{0, 7, 0xffff, 0x80000000u}));
}

TEST_F(Flow, ResyncGoesToTheTransportInOneWrite) {
  pair.aOut().roomIs(0);
  for (Xid x = 1; x <= 5; ++x) local->requestIs(request(x));
  auto before = pair.aOut().writes();
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  EXPECT_EQ(pair.aOut().writes(), before + 1);
}

// With room for about one record at a time the resync pauses after each and goes
// on after the last xid sent; each element goes once.
TEST_F(Flow, ResyncPausesAndResumes) {
  for (Xid x : {10u, 20u}) local->requestIs(request(x));
  deliver();
  pair.aOut().roomIs(0);
  for (Xid x : {1u, 2u, 3u, 4u}) local->requestIs(request(x));
  local->requestDel(10);
  std::vector<L::Record> all;
  for (int step = 0; step < 20 && localSa->flowOutPending(); ++step) {
    pair.aOut().roomIs(1);
    auto got = L::decodeFrames(pair.aOut().pending());
    EXPECT_FALSE(got.empty());
    all.insert(all.end(), got.begin(), got.end());
    deliver();
  }
  EXPECT_FALSE(localSa->flowOutPending());
  EXPECT_EQ(shape(all), (B{"b258", "258", "258", "258", "258", "258", "e258"}));
  EXPECT_EQ(sentXids(all), (std::vector<Xid>{1, 2, 3, 4, 20}));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2, 3, 4, 20}));
}

// While a resync is paused: an element it has not reached yet goes with it in its
// latest state; a change behind it aborts it (marker type 1) and it starts over.
TEST_F(Flow, ChangeDuringAPausedResync) {
  pair.aOut().roomIs(0);
  for (Xid x : {1u, 2u, 3u}) local->requestIs(request(x));
  pair.aOut().roomIs(1);
  EXPECT_EQ(shape(sent()), (B{"b258"}));
  pair.aOut().roomIs(1);
  EXPECT_EQ(sentXids(sent()), std::vector<Xid>{1});
  ASSERT_EQ(pair.aOut().room(), 0u);

  local->requestIs(request(3, "ahead"));
  EXPECT_FALSE(localSa->flowOut()->anyDirty());
  EXPECT_TRUE(localSa->flowOut()->aborted().empty());
  local->requestIs(request(1, "behind"));
  EXPECT_EQ(localSa->flowOut()->aborted(), std::vector<Zyn::AttributeId>{258});

  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  auto records = sent();
  EXPECT_EQ(shape(records), (B{"b258", "258", "a258", "b258", "258", "258", "258", "e258"}));
  EXPECT_EQ(sentXids(records), (std::vector<Xid>{1, 1, 2, 3}));
  EXPECT_EQ(records.back().header.attributeId, 258);
  deliver();
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2, 3}));
  EXPECT_EQ(remote->request(1), request(1, "behind"));
  EXPECT_EQ(remote->request(3), request(3, "ahead"));
}

// With room but immediate sending refused, changes wait the same way.
TEST_F(Flow, RefusedImmediateSendingWaitsForTheFlowOut) {
  pair.a()->immediateTransmissionIs(false);
  local->requestIs(request(4));
  local->isNondestructingIs(true);
  local->isNondestructingIs(false);
  EXPECT_TRUE(sent().empty());
  pair.a()->immediateTransmissionIs(true);
  auto records = sent();
  EXPECT_EQ(shape(records), (B{"6", "b258", "258", "e258"}));
  EXPECT_EQ(records[0].body, Zyn::String8(1, '\0'));
}

TEST_F(Flow, FullStateSendIsEveryAttribute) {
  for (Xid x : {2u, 1u}) local->requestIs(request(x));
  takeSent();
  localSa->doFullStateSend();
  auto records = sent();
  EXPECT_EQ(shape(records), (B{"6", "b258", "258", "258", "e258"}));
  EXPECT_EQ(sentXids(records), (std::vector<Xid>{1, 2}));
  EXPECT_FALSE(localSa->flowOutPending());
}

// Without a transport there is no room: changes wait until one is given.
TEST(FlowNoTransport, ChangesWaitForATransport) {
  auto table = Config::ConfigIs("t");
  Zyn::Ptr<L::Connection> c(new L::Connection());
  auto sa = table->zynNboAttrLogSaIs(0, c.ptr());
  table->requestIs(request(1));
  EXPECT_TRUE(sa->flowOutPending());
  Zyn::Ptr<L::MemoryTransport> t(new L::MemoryTransport());
  c->transportIs(t);
  c->handleRoom();
  EXPECT_EQ(shape(L::decodeFrames(t->pending())), (B{"b258", "258", "e258"}));
}

// Room is shared among the adapters of one log: the one that got none goes
// first next time.
TEST(FlowTwoTables, RoomComesBackToEachInTurn) {
  L::MemoryPair pair;
  auto a = Config::ConfigIs("a");
  auto b = Config::ConfigIs("b");
  auto saA = a->zynNboAttrLogSaIs(0, pair.a().ptr());
  auto saB = b->zynNboAttrLogSaIs(0, pair.a().ptr());
  pair.aOut().roomIs(0);
  a->requestIs(request(1));
  b->requestIs(request(1));
  std::vector<Zyn::EntityId> turns;
  for (int step = 0; step < 4; ++step) {
    pair.aOut().roomIs(1);
    auto got = L::decodeFrames(pair.aOut().pendingDelAll());
    ASSERT_EQ(got.size(), 1u);
    turns.push_back(got[0].header.entityId);
  }
  EXPECT_EQ(turns, (std::vector<Zyn::EntityId>{a->entityId(), b->entityId(), a->entityId(), b->entityId()}));
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  EXPECT_FALSE(saA->flowOutPending());
  EXPECT_FALSE(saB->flowOutPending());
}

// ---- a key deleted and added again while the log is owed ----------------------------------
//
// The receiver holds an equal element under the key: a resync that carried only
// the new element would change nothing there and tell nobody that the old one
// left and a new one came (a reused xid would never be answered).

namespace reuse {

// Acts on the log pair and the writing table.
using Step = std::function<void(L::MemoryPair&, Config&)>;

struct Case {
  char const* name;
  Step owe;                          // makes the log owe its table, or pauses a resync
  std::vector<std::string> records;  // all that goes out from there, with xids
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

void full(L::MemoryPair& p, Config&) { p.aOut().roomIs(0); }
void roomFor(L::MemoryPair& p, int records) {
  for (int i = 0; i < records; ++i) p.aOut().roomIs(1);
}

std::vector<Case> const cases = {
    {"output full", full, {"b258", "258:1", "258:2", "-258:5", "258:5", "258:9", "e258"}},
    {"immediate sending refused", [](L::MemoryPair& p, Config&) { p.a()->immediateTransmissionIs(false); },
     {"b258", "258:1", "258:2", "-258:5", "258:5", "258:9", "e258"}},
    {"resync paused before the key",
     [](L::MemoryPair& p, Config& local) {
       full(p, local);
       local.requestIs(request(1, "x"));
       roomFor(p, 2);
     },
     {"b258", "258:1", "258:2", "-258:5", "258:5", "258:9", "e258"}},
    // The change is behind the resync's position: it starts over, and the key
    // deleted meanwhile is still remembered.
    {"resync paused past the key",
     [](L::MemoryPair& p, Config& local) {
       full(p, local);
       local.requestIs(request(2, "x"));
       roomFor(p, 4);
     },
     {"b258", "258:1", "258:2", "258:5", "a258", "b258", "258:1", "258:2", "-258:5", "258:5", "258:9", "e258"}},
};

class ReuseFixture : public TablePair {
protected:
  void SetUp() override {
    for (Xid x : {1u, 2u, 5u, 9u}) local->requestIs(request(x));
    deliver();
    watcher = watch(remote);
  }
  std::vector<std::string> eventsOf(Xid x) const {
    std::vector<std::string> out;
    for (auto const& e : watcher->events)
      if (e.substr(1) == std::to_string(x)) out.push_back(e);
    return out;
  }
  void release() {
    pair.a()->immediateTransmissionIs(true);
    pair.aOut().roomIs(L::MemoryTransport::unlimited);
  }
  Zyn::Ptr<RequestWatch> watcher;
};

class Reuse : public ReuseFixture, public ::testing::WithParamInterface<Case> {};
using ReuseThenResync = ReuseFixture;

TEST_P(Reuse, ReceiverHearsTheRemovalAndTheAddition) {
  GetParam().owe(pair, *local);
  local->requestDel(5);
  local->requestIs(request(5));
  release();
  EXPECT_EQ(xidShape(sent()), GetParam().records);
  EXPECT_FALSE(localSa->flowOutPending());
  deliver();
  EXPECT_EQ(eventsOf(5), (B{"-5", "+5"}));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2, 5, 9}));
  EXPECT_EQ(remote->request(5), request(5));
}

INSTANTIATE_TEST_SUITE_P(Owed, Reuse, ::testing::ValuesIn(cases), [](auto const& info) {
  std::string n = info.param.name;
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Once the end marker has gone out the deletion is told: the next resync
// carries the key as a plain element.
TEST_F(ReuseThenResync, DeletionIsForgottenWhenTheResyncEnds) {
  full(pair, *local);
  local->requestDel(5);
  local->requestIs(request(5));
  release();
  deliver();
  watcher->events.clear();
  full(pair, *local);
  local->requestIs(request(9, "x"));
  release();
  EXPECT_EQ(xidShape(sent()), (B{"b258", "258:1", "258:2", "258:5", "258:9", "e258"}));
  deliver();
  EXPECT_EQ(watcher->events, B{"+9"});
}

// A transport whose room the test sets without running the log's flow-out: a
// socket whose buffer has partly drained.
class ManualTransport : public L::Transport {
public:
  std::size_t room() const override { return room_; }
  void write(Zyn::String8 const& bytes) override { bytes_ += bytes; }
  std::size_t room_ = SIZE_MAX;
  Zyn::String8 bytes_;
};

// Room comes back before the flow-out runs: the new element goes at once, after
// its deletion, and the resync that follows does not repeat the deletion.
TEST(ReuseSentAtOnce, ElementAfterItsDeletionWhileTheResyncIsOwed) {
  Zyn::Ptr<ManualTransport> t(new ManualTransport());
  Zyn::Ptr<L::Connection> a(new L::Connection(t)), b(new L::Connection());
  auto local = Config::ConfigIs("cfg"), remote = Config::ConfigIs("cfg");
  auto localSa = local->zynNboAttrLogSaIs(0, a.ptr());
  Zyn::Ptr<Sa> remoteSa;
  b->onOrphanIs([&](Zyn::String8 const&, Zyn::Name const&, Zyn::EntityId id) {
    remoteSa = remote->zynNboAttrLogSaIs(0, b.ptr());
    remoteSa->entityIdIs(id);
  });
  localSa->doSerializeOrphan();
  local->requestIs(request(5));
  b->handleBytes(t->bytes_);
  t->bytes_.clear();
  auto w = watch(remote);

  t->room_ = 0;
  local->requestDel(5);
  EXPECT_TRUE(t->bytes_.empty());
  t->room_ = SIZE_MAX;
  local->requestIs(request(5));
  EXPECT_EQ(xidShape(L::decodeFrames(t->bytes_)), (B{"-258:5", "258:5"}));
  a->handleRoom();
  EXPECT_EQ(xidShape(L::decodeFrames(t->bytes_)), (B{"-258:5", "258:5", "b258", "258:5", "e258"}));
  b->handleBytes(t->bytes_);
  EXPECT_EQ(w->events, (B{"-5", "+5"}));
  EXPECT_EQ(keys(*remote), std::vector<Xid>{5});
}

}  // namespace reuse

}  // namespace
