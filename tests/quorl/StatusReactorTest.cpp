// How the status reactor hands the agent's responses to its client.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorl/Client.h"

namespace {

using QuorlClient::Response;
using QuorlClient::Status;
using QuorlClient::StatusReactor;
using QuorlClient::Xid;

// Puts responses into a status and checks which xids its reactor passes to the client's
// handleResponse, and in what order. The recording client notes the xid first and then runs an
// optional hook, through which tests remove a response, throw, or release the reactor in the
// middle of a delivery. The fixture ties one status, client and reactor together, and the
// repointing tests build a second status and pass it to notifierIs.
class RecordingClient : public QuorlClient::Client {
public:
  RecordingClient() : Client("c", "sys1", true) {}
  void handleResponse(Xid xid) override {
    handled.push_back(xid);
    if (onHandle) onHandle(xid);
  }
  std::vector<Xid> handled;
  std::function<void(Xid)> onHandle;
};

Response response(Xid xid, std::uint32_t code, Zyn::String8 const& data = "") {
  Response r(xid);
  r.codeIs(code);
  r.dataIs(data);
  return r;
}

Status::Ptr statusWith(std::vector<Xid> const& xids) {
  auto s = Status::StatusIs("s2");
  for (Xid x : xids) s->responseIs(response(x, 0));
  return s;
}

class StatusReactorTest : public ::testing::Test {
protected:
  Status::Ptr status = Status::StatusIs("s");
  Zyn::Ptr<RecordingClient> client{new RecordingClient};
  StatusReactor::Ptr reactor{new StatusReactor(status, client)};
  // A reference to the client's own vector, so clearing it resets the recording. It must stay
  // declared after client, because members are initialised in declaration order.
  std::vector<Xid>& handled = client->handled;
};

TEST_F(StatusReactorTest, AppearanceAndChangeAreHandedOnRemovalIsNot) {
  status->responseIs(response(5, 0, "ab"));
  EXPECT_EQ(handled, std::vector<Xid>{5});
  status->responseIs(response(5, 0, "ab"));  // unchanged: no notification at all
  EXPECT_EQ(handled, std::vector<Xid>{5});
  status->responseIs(response(5, 1, "ab"));
  status->responseIs(response(70000, 0));
  EXPECT_EQ(handled, (std::vector<Xid>{5, 5, 70000}));
  status->responseDel(5);
  status->responseDelAll();
  EXPECT_EQ(handled, (std::vector<Xid>{5, 5, 70000}));
  EXPECT_EQ(reactor->client(), client);
}

TEST_F(StatusReactorTest, StartingHandsNothingAlreadyPresent) {
  auto full = statusWith({1, 2});
  // Shares the fixture's client but watches another status, so whatever is recorded here comes
  // through the second reactor.
  StatusReactor::Ptr second(new StatusReactor(full, client));
  EXPECT_TRUE(handled.empty());
  full->responseIs(response(3, 0));
  EXPECT_EQ(handled, std::vector<Xid>{3});
}

TEST_F(StatusReactorTest, RepointingHandsPresentResponsesInAscendingOrder) {
  status->responseIs(response(1, 0));
  // Stored out of order and across the 16-bit limit, so ascending delivery can't be mistaken for
  // the order of insertion.
  auto other = statusWith({9, 0x10000, 2, 7});
  handled.clear();
  reactor->notifierIs(other);
  EXPECT_EQ(handled, (std::vector<Xid>{2, 7, 9, 0x10000}));
  EXPECT_EQ(reactor->notifier(), other);

  handled.clear();
  status->responseIs(response(1, 4));  // the old status is left
  other->responseIs(response(3, 0));
  EXPECT_EQ(handled, std::vector<Xid>{3});

  handled.clear();
  reactor->notifierIs(other);  // the same status again: nothing handed on twice
  EXPECT_TRUE(handled.empty());
}

TEST_F(StatusReactorTest, RepointingSkipsResponsesRemovedMeanwhileAndSurvivesAThrowingClient) {
  auto other = statusWith({2, 5, 7, 9});
  client->onHandle = [&](Xid x) {
    // 7 is present when repointing starts but is gone before its turn, so it is skipped. 5 is
    // recorded before its throw, and 9 still arrives.
    if (x == 2) other->responseDel(7);
    if (x == 5) throw Zyn::RangeException("callback failed");
  };
  reactor->notifierIs(other);
  EXPECT_EQ(handled, (std::vector<Xid>{2, 5, 9}));
  EXPECT_EQ(reactor->exceptions(), 1u);
  EXPECT_EQ(reactor->lastExceptionId(), Status::responseId);
}

TEST_F(StatusReactorTest, ReactorSwitchedOffHearsNothing) {
  reactor->hasNotificationActiveIs(false);
  status->responseIs(response(1, 0));
  auto other = statusWith({4});
  // The switch to the new status takes effect although the reactor is off: 4 is not handed on,
  // even later, but 6 arrives once it is on again.
  reactor->notifierIs(other);
  EXPECT_TRUE(handled.empty());

  reactor->hasNotificationActiveIs(true);
  other->responseIs(response(6, 0));
  EXPECT_EQ(handled, std::vector<Xid>{6});
}

TEST_F(StatusReactorTest, OnlyAStatusIsAcceptedAsNotifier) {
  auto stranger = QuorlClient::Status::_fwkType();  // a PtrInterface that is no Status
  reactor->notifierIs(Zyn::Ptr<Zyn::PtrInterface const>(stranger));
  // A refused notifier leaves none at all. The old status is dropped too, so its next response
  // goes unheard.
  EXPECT_EQ(reactor->notifier(), nullptr);
  status->responseIs(response(1, 0));
  EXPECT_TRUE(handled.empty());
}

TEST_F(StatusReactorTest, ReactorReleasedByItsOwnerDuringRepointingStopsThere) {
  auto other = statusWith({1, 2, 3});
  // The hook clears the fixture's pointer while notifierIs is still running, so the call is made
  // through a plain pointer.
  StatusReactor* raw = reactor.ptr();
  client->onHandle = [&](Xid x) {
    if (x == 1) {
      raw->hasNotificationActiveIs(false);
      reactor = nullptr;  // the owner takes it out; the delivery holds it until done
    }
  };
  raw->notifierIs(other);
  EXPECT_EQ(handled, std::vector<Xid>{1});
}

}  // namespace
