// Edges of resyncs in both directions: what cannot be sent, what the peer repeats,
// and what the local side changes while a resync is being received.
#include <gtest/gtest.h>

#include "LogKit.h"

namespace {

using namespace logkit;
using Edges = TablePair;

TEST_F(Edges, ARecordAboveTheMaximumIsPassedOverAndTheResyncEnds) {
  pair.aOut().roomIs(0);
  local->requestIs(request(1, Zyn::String8(L::maxFrameLength, 'x')));
  local->requestIs(request(2));
  takeSent();
  // The oversized request is reported to the adapter and the resync goes on.
  EXPECT_NO_THROW(pair.aOut().roomIs(L::MemoryTransport::unlimited));
  EXPECT_EQ(xidShape(sent()), (std::vector<std::string>{"b258", "258:2", "e258"}));
  EXPECT_FALSE(localSa->flowOutPending());
  deliver();
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
}

TEST_F(Edges, ARepeatedSyncModeDoesNotStartTheReceivingResyncAgain) {
  auto sync = [&](L::SyncMode m) {
    L::Out out;
    out.nextU32Is(std::uint32_t(m));
    return L::frameOf(L::MsgHeader(remoteSa->entityId(), 135), out.bytes());
  };
  for (Xid x : {1u, 3u}) receive(present(request(x)));
  receive(sync(L::SyncMode::resync) + present(request(1)) + present(request(3)) + sync(L::SyncMode::resync) +
          present(request(1)) + sync(L::SyncMode::synced));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 3}));
}

TEST_F(Edges, AnElementRemovedAndAddedLocallyDuringAReceivedResyncSurvivesItsEnd) {
  for (Xid x : {1u, 2u}) receive(present(request(x)));
  receive(marker(L::TransactionType::begin) + present(request(1)));
  remote->requestDel(2);
  remote->requestIs(request(2, "mine"));
  receive(marker(L::TransactionType::end));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2}));
  EXPECT_EQ(remote->request(2).data(), "mine");
}

}  // namespace
