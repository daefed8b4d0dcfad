// What the writer does with events that come outside their place in the write:
// request statuses while no bloblet is in flight, a restart during the write,
// work called in another internal state, settle times and path texts that cannot
// be used as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BlobKit.h"

namespace {

using blobTest::handOver;
using blobTest::Model;
using blobTest::Strings;
using blobTest::WriterFixture;
using W = Mdio::BlobWriter;

class WriterStray : public WriterFixture {
public:
  // The cases' steps take the fixture.
  using WriterFixture::answer;
  // Answers the bloblet in flight, then lets its settle time pass.
  void succeedAndSettle(double settle) {
    answer(W::succeeded);
    time.advance(settle);
  }

protected:
  // Bloblet 1 of a two-bloblet blob (settle 1.0) has just been handed over, the
  // first of its kind: it succeeds and the write ends well, each bloblet handed
  // over once.
  void expectTheLastBlobletToEndTheWrite(W::Ptr const& w) {
    EXPECT_EQ(reqLog->events.back(), handOver(1)) << "bloblet 1 is handed over";
    succeedAndSettle(1.0);
    EXPECT_EQ(w->status(), W::succeeded);
    EXPECT_EQ(w->reason(), "success");
    EXPECT_EQ(w->currentBlobletIdx(), 2u);
    EXPECT_EQ(reqLog->handedOver(), 2u);
  }
  // Levels of the trace lines with this text.
  std::vector<int> levelsOf(std::string const& text) const {
    std::vector<int> out;
    for (auto const& r : trace.records())
      if (r.text == "w: " + text) out.push_back(r.level);
    return out;
  }
};

// ---- request statuses outside a bloblet in flight ------------------------------------------------

struct StrayCase {
  char const* what;
  // Brings the writer of a two-bloblet blob (settle 1.0 each) to the moment.
  std::function<void(WriterStray&, W::Ptr const&)> before;
  // A request status is a plain number that uses the values of W::Status: failed is 2, succeeded
  // is 3.
  std::uint32_t stray;
  W::InternalState internal;  // where the writer is, and stays
  unsigned idx;               // the index it has, and keeps
  W::Status status;           // the status it has, and keeps
};

// A request's outcome counts only while a bloblet is in flight. Each case brings the writer to
// another moment, sends an outcome and expects one trace line at level 1, no notification, and
// index, status, reason and internal state as before.
TEST_F(WriterStray, AStatusOutsideABlobletInFlightIsTracedAndIgnored) {
  StrayCase const cases[] = {
      {"success again while settling", [](WriterStray& t, W::Ptr const&) { t.answer(W::succeeded); }, W::succeeded,
       W::blobletSettling, 1, W::idle},
      {"failure while settling", [](WriterStray& t, W::Ptr const&) { t.answer(W::succeeded); }, W::failed,
       W::blobletSettling, 1, W::idle},
      {"success after init, before the start", [](WriterStray&, W::Ptr const&) {}, W::succeeded, W::stalled, 0, W::idle},
      {"failure after the blob is done",
       [](WriterStray& t, W::Ptr const&) {
         t.succeedAndSettle(1.0);
         t.succeedAndSettle(1.0);
       },
       W::failed, W::blobDone, 2, W::succeeded},
      {"success after a failure",
       [](WriterStray& t, W::Ptr const&) { t.answer(W::failed); }, W::succeeded, W::blobWriteFailed, 0, W::failed},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Model m({1.0, 1.0});
    auto w = writerOf(m);
    w->stateIs(W::init);
    // Stalled is where init leaves the writer, so that one case is not started; the others need
    // the write begun before their own step.
    if (c.internal != W::stalled) w->stateIs(W::started);
    c.before(*this, w);
    ASSERT_EQ(w->actualInternalState(), c.internal);
    std::size_t const handed = reqLog->handedOver();
    std::string const reason = w->reason();
    log->events.clear();
    trace.clear();

    // The request may already hold the stray value, as in the first case. Going through running
    // makes it a change again; running itself must leave no trace line.
    answer(W::running);
    answer(c.stray);
    EXPECT_EQ(w->actualInternalState(), c.internal);
    EXPECT_EQ(w->nextInternalState(), c.internal);
    EXPECT_EQ(w->currentBlobletIdx(), c.idx);
    EXPECT_EQ(w->status(), c.status);
    EXPECT_EQ(w->reason(), reason);
    EXPECT_EQ(reqLog->handedOver(), handed);
    EXPECT_TRUE(log->events.empty());
    EXPECT_EQ(texts(), Strings{"Ignoring request status " + Mdio::stringValue(W::Status(c.stray)) +
                               " in internal state " + Mdio::stringValue(c.internal)});
    EXPECT_EQ(levelsOf(texts().front()), std::vector<int>{1});
  }
}

// After both strays the index is still 1 and the timer still stands, so one advance of 1.0 brings
// bloblet 1. Were the stray success counted, the index would go to 2 and bloblet 1 would be
// skipped.
TEST_F(WriterStray, AStrayStatusWhileSettlingLeavesTheRestOfTheWriteAsItWas) {
  Model m({1.0, 1.0});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  for (std::uint32_t s : {W::succeeded, W::failed}) {
    answer(W::running);
    answer(s);
  }
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  time.advance(1.0);
  expectTheLastBlobletToEndTheWrite(w);
}

// A new request is asked for its status at once, but while bloblet 0 is settling that success
// answers no hand-over: the index stays at 1 instead of going to 2.
TEST_F(WriterStray, AnotherRequestAlreadySucceededIsIgnoredWhileSettling) {
  Model m({1.0, 1.0});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  auto other = Hardware::VornRequest::VornRequestIs("other");
  other->statusIs(W::succeeded);
  w->requestIs(other);
  EXPECT_EQ(w->request(), other);
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  EXPECT_EQ(levelsOf("Ignoring request status succeeded in internal state blobletSettling"), std::vector<int>{1});
}

// An access method that answers inside the hand-over itself.
class AnsweringVorn : public Hardware::Vorn {
public:
  explicit AnsweringVorn(std::uint32_t status) : Hardware::Vorn("answering"), status_(status) {}
  void handleState(Zyn::Ptr<Hardware::VornRequest> const& r) override {
    if (r->state() == 1) r->statusIs(status_);
  }

private:
  std::uint32_t status_;
};

// The status changes before the hand-over has returned to the writer. It must already count as the
// answer to that bloblet, or the write would stay in flight with no further answer to come.
TEST_F(WriterStray, AnAnswerFromInsideTheHandOverStillCounts) {
  for (std::uint32_t s : {W::succeeded, W::failed}) {
    SCOPED_TRACE(s);
    Model m({1.0, 1.0});
    req->vornIs(Zyn::Ptr<Hardware::Vorn>(new AnsweringVorn(s)));
    auto w = writerOf(m);
    start(w);
    if (s == W::succeeded) {
      EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
      EXPECT_EQ(w->currentBlobletIdx(), 1u);
      // This advance ends the settle time of bloblet 0, and bloblet 1 is handed over and answered
      // inside it. The second advance only has the settle time of bloblet 1 left to pass.
      time.advance(1.0);
      time.advance(1.0);
      EXPECT_EQ(w->status(), W::succeeded);
      EXPECT_EQ(w->currentBlobletIdx(), 2u);
    } else {
      EXPECT_EQ(w->status(), W::failed);
      EXPECT_EQ(w->reason(), "MDIO transaction failed");
      EXPECT_EQ(w->currentBlobletIdx(), 0u);
    }
    req->vornIs(nullptr);
  }
}

// ---- a restart during the write -------------------------------------------------------------------

TEST_F(WriterStray, ARestartDuringTheWriteNeitherHandsOverAgainNorSkipsASettleTime) {
  struct Case {
    char const* what;
    bool settling;  // restarted while settling, else while in flight
  };
  Case const cases[] = {{"in flight", false}, {"settling", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    reqLog->events.clear();
    Model m({1.0, 1.0});
    auto w = writerOf(m);
    start(w);
    if (c.settling) answer(W::succeeded);
    W::InternalState const at = w->actualInternalState();
    trace.clear();
    // The restart goes through cancelled, since setting started on a started writer is no change.
    // With a write under way the external state follows, but the internal machine is left where it
    // is, so there is no second hand-over and the settle time still has to pass.
    w->stateIs(W::cancelled);
    w->stateIs(W::started);
    EXPECT_EQ(w->state(), W::started);
    EXPECT_EQ(w->actualInternalState(), at);
    EXPECT_EQ(reqLog->handedOver(), 1u);
    EXPECT_EQ(levelsOf("write under way in internal state " + Mdio::stringValue(at) + ": not started again"),
              std::vector<int>{1});

    if (!c.settling) answer(W::succeeded);
    time.advance(0.9);
    EXPECT_EQ(reqLog->handedOver(), 1u) << "the settle time is kept";
    time.advance(0.1);
    expectTheLastBlobletToEndTheWrite(w);
  }
}

// Once the write has ended as failed, nothing is under way and the start does write. The index
// still stands at 0, the bloblet that failed, so the second hand-over is bloblet 0 again.
TEST_F(WriterStray, ARestartAfterTheEndStillWritesFromTheIndexReached) {
  Model m({1.0, 1.0});
  auto w = writerOf(m);
  start(w);
  answer(W::failed);
  w->stateIs(W::cancelled);
  w->stateIs(W::started);
  EXPECT_EQ(reqLog->events.back(), handOver(0)) << "the failed bloblet is written again";
  EXPECT_EQ(reqLog->handedOver(), 2u);
}

// ---- work called in another internal state -------------------------------------------------------

TEST_F(WriterStray, WorkCalledInAnotherInternalStateDoesNothing) {
  struct Case {
    char const* what;
    std::function<void(W::Ptr const&)> call;
  };
  // Each of these runs only in the internal state it belongs to; called at another moment it
  // writes one trace line and changes nothing. Three methods at three moments give nine rounds,
  // each with its own writer.
  Case const calls[] = {
      {"doWriteNextBloblet", [](W::Ptr const& w) { w->doWriteNextBloblet(); }},
      {"doDone", [](W::Ptr const& w) { w->doDone(); }},
      {"doBlobWriteFailed", [](W::Ptr const& w) { w->doBlobWriteFailed(); }},
  };
  struct Moment {
    char const* what;
    std::function<void(WriterStray&, W::Ptr const&)> reach;
    W::InternalState internal;
  };
  Moment const moments[] = {
      {"stalled after init", [](WriterStray&, W::Ptr const& w) { w->stateIs(W::init); }, W::stalled},
      {"in flight", [](WriterStray&, W::Ptr const& w) { start(w); }, W::blobletInFlight},
      {"settling",
       [](WriterStray& t, W::Ptr const& w) {
         start(w);
         t.answer(W::succeeded);
       },
       W::blobletSettling},
  };
  for (auto const& mo : moments) {
    for (auto const& c : calls) {
      SCOPED_TRACE(std::string(c.what) + " " + mo.what);
      Model m({1.0, 1.0});
      auto w = writerOf(m);
      mo.reach(*this, w);
      std::size_t const handed = reqLog->handedOver();
      W::Status const status = w->status();
      unsigned const idx = w->currentBlobletIdx();
      log->events.clear();
      trace.clear();
      c.call(w);
      EXPECT_EQ(reqLog->handedOver(), handed);
      EXPECT_EQ(w->status(), status);
      EXPECT_EQ(w->reason(), "");
      EXPECT_EQ(w->currentBlobletIdx(), idx);
      EXPECT_EQ(w->actualInternalState(), mo.internal);
      EXPECT_TRUE(log->events.empty());
      std::string const text = std::string("Ignoring ") + c.what + " in internal state " + Mdio::stringValue(mo.internal);
      EXPECT_EQ(texts(), Strings{text});
      EXPECT_EQ(levelsOf(text), std::vector<int>{1});
    }
  }
  // While constructed, whatever the internal state holds.
  Model m({1.0});
  auto w = writerOf(m);
  // Asks for the internal state in which the write would be allowed; the external state
  // constructed must still stop it.
  w->actualInternalStateIs(W::readyForNextBloblet);
  std::size_t const handed = reqLog->handedOver();
  trace.clear();
  w->doWriteNextBloblet();
  EXPECT_EQ(texts(), Strings{"Ignoring doWriteNextBloblet in constructor"});
  EXPECT_EQ(reqLog->handedOver(), handed);
}

TEST_F(WriterStray, ATimeoutOutsideSettlingIsTracedAndIgnored) {
  struct Moment {
    char const* what;
    std::function<void(WriterStray&, W::Ptr const&)> reach;
    W::InternalState internal;
  };
  Moment const moments[] = {
      {"in flight", [](WriterStray&, W::Ptr const& w) { start(w); }, W::blobletInFlight},
      {"done",
       [](WriterStray& t, W::Ptr const& w) {
         start(w);
         t.succeedAndSettle(0.5);
       },
       W::blobDone},
      {"failed",
       [](WriterStray& t, W::Ptr const& w) {
         start(w);
         t.answer(W::failed);
       },
       W::blobWriteFailed},
  };
  for (auto const& mo : moments) {
    SCOPED_TRACE(mo.what);
    Model m({0.5});
    auto w = writerOf(m);
    mo.reach(*this, w);
    std::size_t const handed = reqLog->handedOver();
    trace.clear();
    w->handleTimeout();
    EXPECT_EQ(texts(), Strings{"Ignoring timeout in internal state " + Mdio::stringValue(mo.internal)});
    EXPECT_EQ(reqLog->handedOver(), handed);
    EXPECT_EQ(w->actualInternalState(), mo.internal);
  }
  // Stalled: nothing, silently.
  Model m({0.5});
  auto w = writerOf(m);
  w->stateIs(W::init);
  trace.clear();
  w->handleTimeout();
  EXPECT_TRUE(trace.records().empty());
}

// Looking at the actual state alone would let a second doWriteNextBloblet through, because with
// single stepping it stays at readyForNextBloblet after the bloblet has gone out. So the next
// state counts too, and the trace line names it.
TEST_F(WriterStray, SingleSteppingNeverHandsABlobletOverTwice) {
  // The actual state stays readyForNextBloblet while the next one moves on.
  struct Moment {
    char const* what;
    std::function<void(WriterStray&, W::Ptr const&)> reach;
    W::InternalState next;
  };
  Moment const moments[] = {
      {"in flight", [](WriterStray&, W::Ptr const&) {}, W::blobletInFlight},
      {"settling", [](WriterStray& t, W::Ptr const&) { t.answer(W::succeeded); }, W::blobletSettling},
  };
  for (auto const& mo : moments) {
    SCOPED_TRACE(mo.what);
    Model m({0.5, 0.5});
    auto w = writerOf(m);
    w->singleSteppingIs(true);
    start(w);
    // The start has only recorded the step; this carries it out and hands bloblet 0 over.
    w->actualInternalStateIs(W::readyForNextBloblet);
    mo.reach(*this, w);
    ASSERT_EQ(w->actualInternalState(), W::readyForNextBloblet);
    ASSERT_EQ(w->nextInternalState(), mo.next);
    std::size_t const handed = reqLog->handedOver();
    unsigned const idx = w->currentBlobletIdx();
    trace.clear();
    w->doWriteNextBloblet();
    EXPECT_EQ(reqLog->handedOver(), handed);
    EXPECT_EQ(w->currentBlobletIdx(), idx);
    std::string const text = "Ignoring doWriteNextBloblet in next internal state " + Mdio::stringValue(mo.next);
    EXPECT_EQ(texts(), Strings{text});
    EXPECT_EQ(levelsOf(text), std::vector<int>{1});
  }
}

// The timer runs from the success, not from the step into settling. When it fires after 0.5 the
// actual state has not reached blobletSettling, yet the next state moves to readyForNextBloblet,
// so whoever steps the machine learns what comes next. Nothing is handed over until that step is
// taken.
TEST_F(WriterStray, SingleSteppingTheTimerMayFireBeforeTheStepIntoSettling) {
  Model m({0.5, 0.5});
  auto w = writerOf(m);
  w->singleSteppingIs(true);
  start(w);
  w->actualInternalStateIs(W::readyForNextBloblet);
  w->actualInternalStateIs(W::blobletInFlight);
  answer(W::succeeded);
  EXPECT_EQ(w->nextInternalState(), W::blobletSettling);
  time.advance(0.5);
  EXPECT_EQ(w->nextInternalState(), W::readyForNextBloblet) << "the next step is still told";
  EXPECT_EQ(reqLog->handedOver(), 1u);
}

// ---- settle times ------------------------------------------------------------------------------------

TEST_F(WriterStray, ASettleTimeThatIsNoNumberIsTakenAsZero) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  Model m({nan, 0.5});
  auto w = writerOf(m);
  start(w);
  // The value is kept as it was read, and zero is taken only when the timer is armed. Now plus NaN
  // would be NaN again, which compares false with every time and so gives no usable due time.
  EXPECT_TRUE(std::isnan(w->blobletSettleTime()));
  // Moves the clock off 0, so that the due time of 3.0 below shows itself as now plus zero.
  time.advance(3.0);
  answer(W::succeeded);
  EXPECT_EQ(levelsOf("settle time nan taken as 0"), std::vector<int>{1});
  EXPECT_EQ(w->zynClockReactor()->timeMin(), 3.0);
  time.advance(0.0);
  EXPECT_EQ(reqLog->events.back(), handOver(1));
  succeedAndSettle(0.5);
  EXPECT_EQ(w->status(), W::succeeded);
}

// Only NaN is replaced. At time 0 a settle time of -5.0 gives a due time of -5.0, which is already
// past, so the next service goes on. Infinity gives a due time that the clock does not reach, and
// the writer stays in blobletSettling.
TEST_F(WriterStray, NegativeAndInfiniteSettleTimesStayAsTheyAre) {
  double const inf = std::numeric_limits<double>::infinity();
  Model m({-5.0, inf, 0.0});
  auto w = writerOf(m);
  start(w);
  answer(W::succeeded);
  EXPECT_EQ(w->zynClockReactor()->timeMin(), -5.0);
  time.advance(0.0);
  EXPECT_EQ(reqLog->handedOver(), 2u) << "a time in the past is due at the next service";
  answer(W::succeeded);
  EXPECT_EQ(w->zynClockReactor()->timeMin(), inf);
  time.advance(1e9);
  EXPECT_EQ(reqLog->handedOver(), 2u) << "an infinite settle time never ends";
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  EXPECT_FALSE(traced("settle time inf taken as 0"));
}

// ---- path texts ---------------------------------------------------------------------------------------

TEST_F(WriterStray, APathTextWithASeparatorOrAControlByteFailsTheWrite) {
  // The colon separates the parts of the path, so one inside a name would shift the parts after
  // it. The string with the zero byte is given its length, because a plain literal would end at
  // that byte.
  std::string const bad[] = {"a:b", std::string("a\0b", 3), "a\nb", "a\x1f", "\x7f", ":"};
  // Each of the three names in turn gets each of the six texts while the other two stay valid,
  // which makes 18 writes.
  for (int field = 0; field < 3; ++field) {
    for (auto const& text : bad) {
      SCOPED_TRACE(std::to_string(field) + " " + Zyn::format("%02x", unsigned(text.back())));
      Zyn::String8 names[3] = {"fw.bin", "grp", "blobA"};
      names[field] = text;
      Model m;
      // The model's directory, group and blob are replaced by ones that carry the bad name. The
      // bloblet at key 0 gives the writer something to write, since a blob without bloblets would
      // succeed without needing a path.
      m.dir = Mdio::blobDirFactory("other");
      m.group = m.dir->blobGroupIs(names[1], names[0]);
      m.blob = m.group->blobIs(names[2], "v1");
      m.blob->blobletIs(0);
      reqLog->events.clear();
      trace.clear();
      auto w = writerOf(m);
      start(w);
      EXPECT_EQ(w->status(), W::failed);
      EXPECT_EQ(w->state(), W::finished);
      EXPECT_EQ(w->reason(), "invalid bloblet path");
      EXPECT_EQ(reqLog->handedOver(), 0u) << "nothing reaches the agent";
      EXPECT_EQ(req->opqSize(), 0u);
      EXPECT_EQ(levelsOf("Bloblet write failed: invalid bloblet path"), std::vector<int>{2});
    }
  }
}

// Where char is signed, bytes from 0x80 on are negative, and a plain comparison with 0x20 would
// take them for control bytes. They must go into the path unchanged, like the blank, the slash and
// the underscore.
TEST_F(WriterStray, APathKeepsBytesFrom0x80OnAndEveryOtherPrintableByte) {
  Model m({0.1}, "fw-\xc3\xa9.bin", "grp A/1", "blob_7\xff");
  auto w = writerOf(m);
  start(w);
  EXPECT_EQ(reqLog->events, Strings{handOver(0, "fw-\xc3\xa9.bin:grp A/1:blob_7\xff:")});
  EXPECT_EQ(w->actualInternalState(), W::blobletInFlight);
}

}  // namespace
