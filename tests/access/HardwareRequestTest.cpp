// The hardware model's request as an access method and a blob writer see it:
// rounds started by state 0, running on state 1, completions by generation, the
// status that follows them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hardware/Vorn.h"
#include "zyn/runtime/Trace.h"

namespace {

using Hardware::VornOp;
using Hardware::VornRequest;
using Zyn::Request;

// An access method that records what it is handed and marks every operation
// issued on state 1, as a real one does.
class RecordingVorn : public Hardware::Vorn {
public:
  using Ptr = Zyn::Ptr<RecordingVorn>;
  // The constructor is private, so a test can only get the object held by a Ptr.
  static Ptr make() { return Ptr(new RecordingVorn()); }

  // Values copied at the moment of the call, because the request goes on changing after
  // handleState returns.
  struct Call {
    Request::State state;
    Request::Status status;
    std::uint32_t generation;
    std::uint32_t ops;
  };
  std::vector<Call> calls;

  void handleState(Zyn::Ptr<VornRequest> const& req) override {
    calls.push_back({req->state(), req->status(), req->generation(), req->opqSize()});
    // Other states are recorded but issue nothing, which lets the tests tell a mere state change
    // from a started round.
    if (req->state() != 1) return;
    for (auto it = req->opqIterator(); it.nonNull(); ++it) it->stateIs(VornOp::issued_);
  }

  void complete(bool ok, Zyn::Ptr<VornRequest> const& req, Zyn::Ptr<VornOp> const& op, char const* data = nullptr) {
    // Passes the request's current generation, so a completion sent this way belongs to the
    // present round. Tests of other generations call handleOpCompletion directly.
    handleOpCompletion(ok, reinterpret_cast<unsigned char const*>(data), req, op, req->generation());
  }

private:
  RecordingVorn() : Hardware::Vorn("recording") {}
};

// Records the request's notifications in order. Each status is read inside the callback, so a
// short-lived one such as running before succeeded is kept too.
class StatusLog : public VornRequest::Notifiee {
public:
  using Ptr = Zyn::Ptr<StatusLog>;
  static Ptr on(Zyn::Ptr<VornRequest> const& req) {
    Ptr n(new StatusLog());
    n->notifierIs(req);
    // Without this the notifiee is attached but not registered, and the log is meant to hear every
    // change from here on.
    n->isRegisteredNotifieeIs(true);
    return n;
  }
  std::vector<Request::Status> statuses;
  std::vector<unsigned> opqChanges;
  void onStatus() override { statuses.push_back(notifier()->status()); }
  void onOpq(unsigned int index) override { opqChanges.push_back(index); }
};

class HardwareRequest : public ::testing::Test {
protected:
  // Members are initialized in this order: the request needs the access method, and the log needs
  // the request.
  RecordingVorn::Ptr vorn = RecordingVorn::make();
  VornRequest::Ptr req = VornRequest::VornRequestIs("req", vorn);
  StatusLog::Ptr log = StatusLog::on(req);
};

TEST_F(HardwareRequest, StateOneRunsAndHandsTheRequestToItsAccessMethod) {
  auto op = req->doMakeReadOp(0x12, 1);
  req->stateIs(1);
  ASSERT_EQ(vorn->calls.size(), 1u);
  EXPECT_EQ(vorn->calls[0].state, 1u);
  // The status comes from the copy taken inside handleState, so it proves the order and not just
  // the final result.
  EXPECT_EQ(vorn->calls[0].status, Request::running_) << "running before the access method sees it";
  EXPECT_EQ(req->status(), Request::running_);
  EXPECT_EQ(op->state(), VornOp::issued_);
  EXPECT_EQ(log->statuses, std::vector<Request::Status>{Request::running_});
}

TEST_F(HardwareRequest, StateZeroStartsANewRound) {
  auto first = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  // A count of 1 stands for two bytes, hence the two characters.
  vorn->complete(true, req, first, "ab");
  ASSERT_EQ(req->status(), Request::succeeded_);
  std::uint32_t const generation = req->generation();
  // Drops what the setup recorded, so the comparison below sees only the changes made by the
  // reset.
  log->opqChanges.clear();

  req->stateIs(0);
  EXPECT_EQ(req->status(), Request::idle_);
  EXPECT_EQ(req->opqSize(), 0u);
  EXPECT_FALSE(first->queued());
  // The reset reports the index of the operation it takes out, and the operation can still tell
  // that index afterwards.
  EXPECT_EQ(log->opqChanges, std::vector<unsigned>{first->index()});
  // Moving the generation on is what makes a late completion of the old round recognisable.
  EXPECT_EQ(req->generation(), generation + 1);
  ASSERT_EQ(vorn->calls.size(), 2u) << "every change of the state reaches handleState";
  EXPECT_EQ(vorn->calls[1].state, 0u);
  EXPECT_EQ(vorn->calls[1].ops, 0u) << "the round is reset before the access method hears of it";
}

TEST_F(HardwareRequest, OnlyAChangeOfTheStateReachesTheAccessMethod) {
  req->doMakeReadOp(0, 1);
  req->stateIs(1);
  // Repeats the current state, so it must add no call: the two calls expected below come from
  // states 1 and 2.
  req->stateIs(1);
  req->stateIs(2);
  ASSERT_EQ(vorn->calls.size(), 2u);
  EXPECT_EQ(vorn->calls[1].state, 2u);
  EXPECT_EQ(req->status(), Request::running_) << "other states leave the status alone";
}

TEST_F(HardwareRequest, StatusSucceedsOnceEveryOperationHasSucceeded) {
  auto read = req->doMakeReadOp(0, 2);
  auto write = req->doMakeWriteOp(0, 1, "\x12\x34");
  req->stateIs(1);

  // The write finishes first while the read is outstanding, so the request must stay running. The
  // "zz" differs from the write's own bytes to show that it is not taken over.
  vorn->complete(true, req, write, "zz");
  EXPECT_EQ(req->status(), Request::running_);
  EXPECT_EQ(write->data(), "\x12\x34") << "a write keeps its own bytes";
  // Longer than needed on purpose: with a count of 2 the read keeps four bytes and drops
  // "-beyond".
  vorn->complete(true, req, read, "wxyz-beyond");
  EXPECT_EQ(req->status(), Request::succeeded_);
  EXPECT_EQ(read->data(), "wxyz") << "a read takes 2 x count bytes";
  EXPECT_EQ(read->state(), VornOp::succeeded_);
  EXPECT_EQ(log->statuses, (std::vector<Request::Status>{Request::running_, Request::succeeded_}));
}

TEST_F(HardwareRequest, TheFirstFailureFailsTheRequestForTheRestOfTheRound) {
  auto a = req->doMakeReadOp(0, 1);
  auto b = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  // No data is passed, so the pointer is null; a count of 1 then gives two zero bytes.
  vorn->complete(false, req, a);
  EXPECT_EQ(req->status(), Request::failed_);
  EXPECT_EQ(a->state(), VornOp::failed_);
  EXPECT_EQ(a->data(), Zyn::String8(2, '\0')) << "a null pointer reads as zero bytes";
  // A success after the failure must not lift the request back, and the log below shows that no
  // further status was reported.
  vorn->complete(true, req, b, "ok");
  EXPECT_EQ(req->status(), Request::failed_);
  EXPECT_EQ(b->state(), VornOp::succeeded_) << "the outcome is still recorded";
  EXPECT_EQ(log->statuses, (std::vector<Request::Status>{Request::running_, Request::failed_}));
}

TEST_F(HardwareRequest, CompletionsThatDoNotBelongToTheRoundAreIgnored) {
  // Collects the traces of ignored completions at level 1, which are counted after the loop.
  Zyn::TraceCapture capture({{"Hardware", 1}});
  auto op = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  std::uint32_t const issuedAt = req->generation();
  auto stranger = VornOp::VornOpIs(VornOp::read_, 0, 1);
  // Marked issued so that its lack of a queue, not its state, is the reason for the refusal.
  stranger->stateIs(VornOp::issued_);

  struct Case {
    char const* what;
    Zyn::Ptr<VornOp> op;
    std::uint32_t generation;
  } const cases[] = {
      {"an older generation", op, issuedAt - 1},
      {"a newer generation", op, issuedAt + 1},
      {"an operation of no queue", stranger, issuedAt},
      {"no operation", Zyn::Ptr<VornOp>(), issuedAt},
  };
  for (auto const& c : cases) {
    // Reports a failure, so a completion accepted by mistake would turn the running request to
    // failed and show up below.
    vorn->handleOpCompletion(false, nullptr, req, c.op, c.generation);
    EXPECT_EQ(req->status(), Request::running_) << c.what;
    EXPECT_EQ(op->state(), VornOp::issued_) << c.what;
  }
  EXPECT_EQ(capture.records().size(), std::size(cases)) << "each is traced";

  // The four refused calls must leave the round usable: the right operation with the right
  // generation still completes it.
  vorn->handleOpCompletion(true, reinterpret_cast<unsigned char const*>("ok"), req, op, issuedAt);
  EXPECT_EQ(req->status(), Request::succeeded_);
}

TEST_F(HardwareRequest, AnOperationCompletesOnce) {
  auto op = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  vorn->complete(true, req, op, "ab");
  // Both outcome and data differ from the first completion, so any effect of the second would be
  // visible.
  vorn->complete(false, req, op, "cd");
  EXPECT_EQ(op->state(), VornOp::succeeded_);
  EXPECT_EQ(op->data(), "ab");
  EXPECT_EQ(req->status(), Request::succeeded_);
}

TEST_F(HardwareRequest, ACompletionOfAnOperationNeverIssuedIsIgnored) {
  auto op = req->doMakeReadOp(0, 1);
  // The request was never put in state 1, so the operation is still idle although generation and
  // queue match.
  vorn->complete(true, req, op, "ab");
  EXPECT_EQ(op->state(), VornOp::idle_);
  EXPECT_EQ(op->data(), "");
}

TEST_F(HardwareRequest, ARoundWithoutOperationsSucceedsAtOnce) {
  // The access method has no operation to complete here, so success has to come from the request
  // itself. The log shows that it still passes through running.
  req->stateIs(1);
  EXPECT_EQ(req->status(), Request::succeeded_);
  EXPECT_EQ(log->statuses, (std::vector<Request::Status>{Request::running_, Request::succeeded_}));
}

TEST_F(HardwareRequest, ABlobletRoundAsTheBlobWriterDrivesIt) {
  for (int bloblet = 0; bloblet < 2; ++bloblet) {
    // In the first pass the request is already idle and the log gets no entry; in the second this
    // gives the single idle between the rounds.
    req->stateIs(0);
    auto op = req->doMakeBlobletOp(Hardware::write_, 0, Zyn::format("f:g:b:%d", bloblet));
    req->stateIs(1);
    EXPECT_EQ(op->op(), VornOp::write_);
    EXPECT_EQ(op->address(), 0u);
    EXPECT_EQ(op->count(), 0u);
    EXPECT_EQ(op->blobletPath(), Zyn::format("f:g:b:%d", bloblet));
    EXPECT_TRUE(op->data().empty());
    // Completes with a null pointer, which is enough for a write since it takes no data from the
    // completion.
    vorn->complete(true, req, op);
    EXPECT_EQ(req->status(), Request::succeeded_);
  }
  EXPECT_EQ(log->statuses, (std::vector<Request::Status>{Request::running_, Request::succeeded_, Request::idle_,
                                                         Request::running_, Request::succeeded_}));
}

TEST_F(HardwareRequest, AnOperationBelongsToOneQueueAtATime) {
  auto op = req->doMakeReadOp(0, 1);
  auto other = VornRequest::VornRequestIs("other");
  // The operation is still in the first request's queue, and the refusal must leave the second
  // queue empty.
  EXPECT_THROW(other->opqEnq(op), Zyn::RangeException);
  EXPECT_THROW(other->opqEnq(Zyn::Ptr<VornOp>()), Zyn::RangeException);
  EXPECT_EQ(other->opqSize(), 0u);
  // Once taken out of its queue the operation can join another, where it gets index 0 as the first
  // entry.
  req->opqDel(op->index());
  EXPECT_EQ(other->opqEnq(op), 0u);
}

TEST_F(HardwareRequest, TheQueueIsWalkedInIndexOrderAndFoundAgainByIndex) {
  auto a = req->doMakeReadOp(1, 1);
  auto b = req->doMakeReadOp(2, 1);
  auto c = req->doMakeReadOp(3, 1);
  // Leaves a gap in the middle; the remaining operations keep their indices.
  req->opqDel(b->index());
  std::vector<U64> seen;
  for (auto it = req->opqIterator(); it.nonNull(); ++it) seen.push_back(it->address());
  EXPECT_EQ(seen, (std::vector<U64>{1, 3}));
  // Asks for the index just after the first operation, where the removed one stood, and lands on
  // the third.
  auto after = req->opqIterator(a->index() + 1);
  ASSERT_TRUE(after.nonNull());
  EXPECT_EQ(after.op(), c) << "an absent index stands on the next greater one";
}

TEST(HardwareRequestWithoutMethod, RunsWithoutAnAccessMethod) {
  auto req = VornRequest::VornRequestIs("alone");
  auto op = req->doMakeReadOp(0, 1);
  // Nothing marks the operation issued without an access method, so it stays idle and the request
  // stays running with it outstanding.
  req->stateIs(1);
  EXPECT_EQ(req->status(), Request::running_);
  EXPECT_EQ(op->state(), VornOp::idle_);
}

}  // namespace
