// Flow control of the request table's log: changes that find no room wait as
// dirty bits and go out as one resync when room comes back; a resync pauses with
// the room and resumes where it stopped.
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

}  // namespace
