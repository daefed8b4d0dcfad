// The road of a blob through the writer's internal machine: one bloblet operation
// per bloblet on one request, the settle time on the clock, the outcome; the
// reactors on the clock and the request, and what the writer does when it cannot
// write.
#include <gtest/gtest.h>

#include "BlobKit.h"

namespace {

using blobTest::attach;
using blobTest::handOver;
using blobTest::Model;
using blobTest::rangeText;
using blobTest::Strings;
using blobTest::WriterFixture;
using W = Mdio::BlobWriter;

class WriterRoad : public WriterFixture {};

// A success moves the index on at once, the clock then waits out the bloblet's settle time, and
// only after that is the next key looked up. With settle times 0.5 and 0.25 the second hand-over
// comes at 0.5 and the outcome at 0.75, when key 2 is found missing.
TEST_F(WriterRoad, ABlobIsWrittenBlobletByBlobletWithItsSettleTimes) {
  Model m({0.5, 0.25});
  auto w = writerOf(m);
  start(w);
  // A new request is at state 0 already: the first round begins with the hand-over.
  EXPECT_EQ(reqLog->events, (Strings{handOver(0)}));
  EXPECT_EQ(w->actualInternalState(), W::blobletInFlight);
  EXPECT_EQ(w->blobletSettleTime(), 0.5);

  answer(W::succeeded);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  EXPECT_TRUE(traced("bloblet blobA:0 write succeeded", 8));
  time.advance(0.4);
  EXPECT_EQ(reqLog->handedOver(), 1u) << "still settling";
  // 0.4 + 0.1 reaches the settle time of 0.5. The request is taken back to state 0 before bloblet
  // 1 is handed over, which ends the round of bloblet 0.
  time.advance(0.1);
  EXPECT_EQ(reqLog->events, (Strings{handOver(0), "state 0", handOver(1)}));
  EXPECT_EQ(w->blobletSettleTime(), 0.25);

  answer(W::succeeded);
  time.advance(0.25);
  EXPECT_EQ(reqLog->events.back(), "state 0");
  EXPECT_EQ(reqLog->handedOver(), 2u);
  EXPECT_TRUE(traced("no more bloblets to write -- BlobWriter done", 8));
  EXPECT_EQ(w->currentBlobletIdx(), 2u);
  EXPECT_EQ(w->reason(), "success");
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->state(), W::finished);
  EXPECT_EQ(w->actualInternalState(), W::blobDone);
  // The end is told through the status: the state was stored silently.
  EXPECT_TRUE(log->saw("status succeeded"));
  EXPECT_FALSE(log->saw("state finished"));
}

// The handlers nest: writing the bloblet moves the machine to blobletInFlight from inside the
// handler of readyForNextBloblet, so the leaving lines come in reverse order. The whole list is
// compared, so a trace line added on this path changes the expectation.
TEST_F(WriterRoad, TheInternalMachineTracesItsSteps) {
  Model m({0.0});
  auto w = writerOf(m);
  w->stateIs(W::init);
  trace.clear();
  w->stateIs(W::started);
  EXPECT_EQ(texts(), (Strings{
                         "changing state from init to started",
                         "doStarted( blobA )",
                         "entering handleNextInternalState readyForNextBloblet",
                         "entering handleActualInternalState readyForNextBloblet",
                         "writing next bloblet: blobA:0",
                         "entering handleNextInternalState blobletInFlight",
                         "entering handleActualInternalState blobletInFlight",
                         "leaving handleActualInternalState blobletInFlight",
                         "leaving handleNextInternalState blobletInFlight",
                         "leaving handleActualInternalState readyForNextBloblet",
                         "leaving handleNextInternalState readyForNextBloblet",
                         "done changing state to started",
                     }));
}

// Bloblets are found by counting the index up, not by walking the blob's keys. With keys 0 and 2
// the lookup of key 1 fails after bloblet 0, the write ends as succeeded, and bloblet 2 is not
// written.
TEST_F(WriterRoad, TheFirstMissingKeyEndsTheBlob) {
  Model m({0.1});
  m.blob->blobletIs(2);
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  time.advance(0.1);
  EXPECT_EQ(reqLog->handedOver(), 1u);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
}

// Zero arms the timer for the present moment instead of going on directly. advance(0.0) services
// the clock without moving it, and that brings the second hand-over.
TEST_F(WriterRoad, ASettleTimeOfZeroStillWaitsForTheClock) {
  Model m({0.0, 0.0});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  EXPECT_EQ(reqLog->handedOver(), 1u) << "never from inside the status change";
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  time.advance(0.0);
  EXPECT_EQ(reqLog->handedOver(), 2u);
}

// A failure leaves the index on the failed bloblet, so a restart goes on from there: bloblet 1 is
// written again, bloblet 0 is not.
TEST_F(WriterRoad, AFailedBlobletFinishesTheWriteAndARestartWritesItAgain) {
  Model m({0.1, 0.1});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  time.advance(0.1);
  answer(W::failed);
  EXPECT_TRUE(traced("Bloblet write failed", 2));
  EXPECT_EQ(w->reason(), "MDIO transaction failed");
  EXPECT_EQ(w->status(), W::failed);
  EXPECT_EQ(w->state(), W::finished);
  EXPECT_EQ(w->actualInternalState(), W::blobWriteFailed);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  EXPECT_FALSE(log->saw("state finished"));

  time.advance(10.0);
  EXPECT_EQ(reqLog->handedOver(), 2u) << "no retry by itself";
  w->stateIs(W::started);
  EXPECT_EQ(reqLog->events.back(), handOver(1));
  // Starting does not reset the status, so the failed of the first attempt stays visible until the
  // second one has its own outcome.
  EXPECT_EQ(w->status(), W::failed);
  answer(W::succeeded);
  time.advance(0.1);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->reason(), "success");
}

// Of the request's numbers tried here none moves the machine; 2 (failed) and 3 (succeeded) are the
// ones that do. 0, 1 and 4 are known and pass without a trace, while 7 is beyond the known ones
// and leaves the line handleRequest.
TEST_F(WriterRoad, OnlyFailureAndSuccessOfTheRequestCount) {
  for (std::uint32_t s : {0u, 1u, 4u, 7u}) {
    SCOPED_TRACE(s);
    Model m({0.1});
    auto w = writerOf(m);
    start(w);
    trace.clear();
    answer(s);
    EXPECT_EQ(w->actualInternalState(), W::blobletInFlight);
    EXPECT_EQ(w->currentBlobletIdx(), 0u);
    EXPECT_EQ(texts(), s > 4 ? Strings{"handleRequest"} : Strings{});
    answer(W::running);
  }
}

TEST_F(WriterRoad, EventsWhileConstructedAreIgnored) {
  Model m({0.1});
  auto w = writerOf(m);
  answer(W::succeeded);
  EXPECT_TRUE(traced("Ignoring handleRequest in constructor", 1));
  // A new clock reactor is due at time 0, so servicing the clock without moving it is enough to
  // bring a timeout to the constructed writer.
  time.advance(0.0);
  EXPECT_TRUE(traced("Ignoring timeout in state 'constructed'", 1));
  w->nextInternalStateIs(W::readyForNextBloblet);
  EXPECT_TRUE(traced("Ignoring handleNextInternalState in constructor", 1));
  w->actualInternalStateIs(W::readyForNextBloblet);
  EXPECT_TRUE(traced("Ignoring handleActualInternalState in constructor", 1));
  EXPECT_EQ(w->currentBlobletIdx(), 0u);
  EXPECT_TRUE(reqLog->events.empty());
}

// Cancelled is only a value of the external state. The internal machine goes on with both bloblets
// regardless, and the outcome finally overwrites it with finished.
TEST_F(WriterRoad, CancellingStopsNothing) {
  Model m({0.1, 0.1});
  auto w = writerOf(m);
  start(w);
  w->stateIs(W::cancelled);
  EXPECT_EQ(w->state(), W::cancelled);
  answer(W::succeeded);
  time.advance(0.1);
  answer(W::succeeded);
  time.advance(0.1);
  EXPECT_EQ(reqLog->handedOver(), 2u);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->state(), W::finished);
}

// With single stepping the machine records the step it would take in the next state and leaves the
// actual state alone. The caller carries the step out by setting the actual state, which does the
// work.
TEST_F(WriterRoad, SingleSteppingCarriesNothingUntilStepped) {
  Model m({0.1});
  auto w = writerOf(m);
  w->singleSteppingIs(true);
  start(w);
  EXPECT_EQ(w->nextInternalState(), W::readyForNextBloblet);
  EXPECT_EQ(w->actualInternalState(), W::stalled);
  EXPECT_TRUE(traced("handleNextInternalState( readyForNextBloblet ) not calling actualInternalStateIs()", 9));
  EXPECT_TRUE(reqLog->events.empty());
  w->actualInternalStateIs(W::readyForNextBloblet);
  EXPECT_EQ(reqLog->events, (Strings{handOver(0)}));
}

TEST_F(WriterRoad, ABlobletKeyFrom2To31OnComesOutNegativeInThePath) {
  Model m;
  m.blob->blobletIs(0x80000000u);
  auto w = writerOf(m);
  w->stateIs(W::init);
  // The index is set after init because init resets it to 0. The path prints the key as a signed
  // 32-bit number: 0x80000000 is 2147483648 unsigned and comes out as -2147483648.
  w->currentBlobletIdxIs(0x80000000u);
  w->stateIs(W::started);
  EXPECT_EQ(reqLog->events.back(), "state 1 [1 0 fw.bin:grp:blobA:-2147483648]");
}

// ---- reactors --------------------------------------------------------------------------------------

TEST_F(WriterRoad, AnotherRequestIsAskedForItsStatusAtOnce) {
  Model m({0.1});
  auto w = writerOf(m);
  start(w);
  auto other = Hardware::VornRequest::VornRequestIs("other");
  // The other request has succeeded before the writer gets it, so no change of status will follow.
  // Unless the writer asked for the status on receiving it, the bloblet would stay in flight.
  other->statusIs(W::succeeded);
  log->events.clear();
  w->requestIs(other);
  EXPECT_EQ(w->request(), other);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  EXPECT_TRUE(log->saw("request"));
  // The first request is watched no more.
  answer(W::failed);
  EXPECT_EQ(w->status(), W::idle);
}

// Dropping the clock turns its reactor into a zombie, and giving a clock again makes a new one;
// the test's own pointer keeps the first for the checks. Exchanging one clock for another differs:
// the timeout handler runs at once.
TEST_F(WriterRoad, ClockDroppedAndGivenAgain) {
  Model m({0.1});
  auto w = writerOf(m);
  auto first = w->zynClockReactor();
  w->clockIs(nullptr);
  EXPECT_EQ(w->clock(), nullptr);
  EXPECT_TRUE(first->zynZombie());
  EXPECT_EQ(first->blobWriter(), nullptr);
  EXPECT_FALSE(clock->notifiees().contains(first.ptr()));
  w->clockIs(clock);
  EXPECT_NE(w->zynClockReactor(), first);
  EXPECT_FALSE(traced("Ignoring timeout in state 'constructed'")) << "a new reactor calls no handler";
  EXPECT_EQ(log->events, (Strings{"clock", "clock"}));

  // Another clock: the timeout handler runs at once.
  Zyn::Ptr<Zyn::Clock> other(new Zyn::Clock("other"));
  w->clockIs(other);
  EXPECT_TRUE(traced("Ignoring timeout in state 'constructed'", 1));
  EXPECT_EQ(w->clock(), other);
  // The same clock again is no change and notifies nobody, so the count stays at 3. clockDel
  // returns the clock it removed; a second call returns null and tells nobody, which leaves 4.
  w->clockIs(other);
  EXPECT_EQ(log->events.size(), 3u);
  EXPECT_EQ(w->clockDel(), other);
  EXPECT_EQ(w->clockDel(), nullptr);
  EXPECT_EQ(log->events.size(), 4u);
}

// The success arrives while there is no timer to arm. The writer waits instead of failing, and the
// first service of a later clock carries it on.
TEST_F(WriterRoad, WithoutAClockTheNextBlobletWaitsForOne) {
  Model m({0.1, 0.1});
  auto w = writerOf(m);
  start(w);
  w->clockDel();
  answer(W::succeeded);
  EXPECT_TRUE(traced("no clock: the next bloblet waits for one", 2));
  time.advance(1.0);
  EXPECT_EQ(reqLog->handedOver(), 1u);
  // A new clock reactor is due at the clock's next service.
  w->clockIs(clock);
  EXPECT_EQ(reqLog->handedOver(), 1u);
  time.advance(0.0);
  EXPECT_EQ(reqLog->handedOver(), 2u);
}

TEST_F(WriterRoad, DestructionTurnsTheReactorsIntoZombies) {
  Model m({0.1, 0.1});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  auto clockReactor = w->zynClockReactor();
  auto requestReactor = w->zynRequestReactor();
  std::size_t const requestWatchers = req->notifiees().size();
  // The log is attached to the writer and is let go with it. The reactors live on through the
  // test's own pointers, so they can be examined and called after their writer is gone.
  log = nullptr;
  w = nullptr;
  EXPECT_TRUE(clockReactor->zynZombie());
  EXPECT_TRUE(requestReactor->zynZombie());
  EXPECT_EQ(clockReactor->blobWriter(), nullptr);
  EXPECT_EQ(requestReactor->blobWriter(), nullptr);
  EXPECT_FALSE(clock->notifiees().contains(clockReactor.ptr()));
  EXPECT_EQ(req->notifiees().size(), requestWatchers - 1);
  // Their notifiers' events reach nothing.
  clockReactor->onTime();
  requestReactor->onStatus();
  time.advance(1.0);
  EXPECT_EQ(reqLog->handedOver(), 1u);
}

TEST_F(WriterRoad, NotificationOffLeavesTheNotifiers) {
  Model m({0.1});
  auto w = writerOf(m);
  start(w);
  w->hasNotificationActiveIs(false);
  EXPECT_FALSE(clock->notifiees().contains(w->zynClockReactor().ptr()));
  answer(W::succeeded);
  EXPECT_EQ(w->currentBlobletIdx(), 0u);
  w->hasNotificationActiveIs(true);
  EXPECT_TRUE(clock->notifiees().contains(w->zynClockReactor().ptr()));
  // The request already holds succeeded. It passes through running so that the second success is a
  // change again.
  answer(W::running);
  answer(W::succeeded);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
}

// ---- writing what cannot be written ----------------------------------------------------------------

// An access method that refuses every request handed over to it.
class RefusingVorn : public Hardware::Vorn {
public:
  RefusingVorn() : Hardware::Vorn("refusing") {}
  void handleState(Zyn::Ptr<Hardware::VornRequest> const& r) override {
    // Only state 1, the hand-over, is refused. State 0 passes, so the writer can still take the
    // request back after the refusal.
    if (r->state() == 1) Zyn::throwRangeException("bloblet refused");
  }
};

// Each case must end the same way: the start does not throw, the status is failed and the reason
// says why. An exception from the access method is caught on the way, and its text follows "MDIO
// transaction failed: " in the reason.
TEST_F(WriterRoad, WhatCannotBeWrittenEndsTheWriteAsFailed) {
  struct Case {
    char const* what;
    std::function<W::Ptr(Model&)> make;
    char const* reason;
  };
  Case const cases[] = {
      {"no request", [this](Model& m) { return Mdio::blobWriterFactory("w", m.blob, clock, nullptr); },
       "no request to write the blob with"},
      {"no blob", [this](Model&) { return Mdio::blobWriterFactory("w", nullptr, clock, req); },
       "no blob to write"},
      {"a blob without group",
       [this](Model&) {
         auto blob = Mdio::Blob::BlobIs("loose", "v");
         blob->blobletIs(0);
         return Mdio::blobWriterFactory("w", blob, clock, req);
       },
       "the blob is not in a blob group"},
      {"a request that refuses",
       [this](Model& m) {
         req->vornIs(Zyn::Ptr<Hardware::Vorn>(new RefusingVorn));
         return Mdio::blobWriterFactory("w", m.blob, clock, req);
       },
       "MDIO transaction failed: bloblet refused"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Model m({0.1});
    trace.clear();
    W::Ptr w = c.make(m);
    EXPECT_NO_THROW(start(w));
    EXPECT_EQ(w->reason(), c.reason);
    EXPECT_EQ(w->status(), W::failed);
    EXPECT_EQ(w->state(), W::finished);
    EXPECT_EQ(w->actualInternalState(), W::blobWriteFailed);
    EXPECT_TRUE(traced(std::string("Bloblet write failed: ") + c.reason, 2));
    req->vornIs(nullptr);
  }
  // The refused round was abandoned: nothing of it is left in the request.
  EXPECT_EQ(req->state(), 0u);
  EXPECT_EQ(req->opqSize(), 0u);
}

// The group goes while bloblet 0 is settling, yet the failure shows only when bloblet 1 is due,
// because the path is made up for each bloblet at its turn.
TEST_F(WriterRoad, ABlobThatLeavesItsGroupIsWrittenNoFurther) {
  Model m({0.1, 0.1});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  m.dir->blobGroupDel("grp");
  // The model's pointer is dropped too, so that the test itself does not hold on to the group.
  m.group = nullptr;
  time.advance(0.1);
  EXPECT_EQ(w->status(), W::failed);
  EXPECT_EQ(w->reason(), "the blob is not in a blob group");
  EXPECT_EQ(reqLog->handedOver(), 1u);
}

}  // namespace
