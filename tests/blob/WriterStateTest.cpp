// The blob writer's enumerations and its external state machine: which changes of
// state are accepted, which are refused and how, and what init and start do.
#include <gtest/gtest.h>

#include <cmath>

#include "BlobKit.h"

namespace {

using blobTest::attach;
using blobTest::Model;
using blobTest::rangeText;
using blobTest::Strings;
using blobTest::WriterFixture;
using W = Mdio::BlobWriter;

// ---- enumerations ------------------------------------------------------------------------------

struct EnumCase {
  char const* what;
  std::function<std::string(unsigned)> text;        // stringValue of a number
  std::function<void(unsigned)> fromNumber;
  std::function<void(std::string const&)> fromName;
  std::vector<std::string> names;                   // in value order
  // The two refusals differ: a number out of range is told with the class name, as in
  // "BlobWriter::State", an unknown name with the bare type name, "State".
  char const* numberRefusal;
  char const* nameRefusal;
};

// The lambdas bring the functions of each enumeration into the same shape, so that one test can
// run over all three. The names stand in value order, so their number is also the first value
// refused: 5 for State and Status, 6 for InternalState.
std::vector<EnumCase> enumCases() {
  return {
      {"State", [](unsigned v) { return Mdio::stringValue(W::State(v)); }, [](unsigned v) { W::StateInstance(v); },
       [](std::string const& s) { W::StateInstance(Zyn::String8(s)); },
       {"constructed", "init", "started", "cancelled", "finished"}, "BlobWriter::State", "State"},
      {"Status", [](unsigned v) { return Mdio::stringValue(W::Status(v)); }, [](unsigned v) { W::StatusInstance(v); },
       [](std::string const& s) { W::StatusInstance(Zyn::String8(s)); },
       {"idle", "running", "failed", "succeeded", "aborted"}, "BlobWriter::Status", "Status"},
      {"InternalState", [](unsigned v) { return Mdio::stringValue(W::InternalState(v)); },
       [](unsigned v) { W::InternalStateInstance(v); },
       [](std::string const& s) { W::InternalStateInstance(Zyn::String8(s)); },
       {"stalled", "readyForNextBloblet", "blobletInFlight", "blobletSettling", "blobDone", "blobWriteFailed"},
       "BlobWriter::InternalState", "InternalState"},
  };
}

TEST(WriterEnumerations, NamesNumbersAndRefusals) {
  for (auto const& c : enumCases()) {
    SCOPED_TRACE(c.what);
    for (unsigned v = 0; v < c.names.size(); ++v) {
      EXPECT_EQ(c.text(v), c.names[v]);
      EXPECT_NO_THROW(c.fromNumber(v));
      EXPECT_NO_THROW(c.fromName(c.names[v]));
    }
    unsigned const beyond = static_cast<unsigned>(c.names.size());
    // stringValue does not refuse: 7 lies beyond all three enumerations and is turned into text
    // such as "BlobWriter::Status(7)". Further down that text is given to the name constructor,
    // which refuses it.
    EXPECT_EQ(c.text(7), std::string("BlobWriter::") + c.what + "(7)");
    EXPECT_EQ(rangeText([&] { c.fromNumber(beyond); }), c.numberRefusal);
    EXPECT_EQ(rangeText([&] { c.fromNumber(0xffffffffu); }), c.numberRefusal);
    // Names compare exactly: a capital first letter is no name.
    std::string capital = c.names[1];
    capital[0] = static_cast<char>(std::toupper(capital[0]));
    EXPECT_EQ(rangeText([&] { c.fromName(capital); }), c.nameRefusal);
    EXPECT_EQ(rangeText([&] { c.fromName("1"); }), c.nameRefusal);
    EXPECT_EQ(rangeText([&] { c.fromName(c.text(7)); }), c.nameRefusal);
  }
}

TEST(WriterEnumerations, QuotedTextStreamAndReader) {
  EXPECT_EQ(Mdio::valueToStrep(W::started), "'started'");
  EXPECT_EQ(Mdio::valueToStrep(W::State(9)), "'BlobWriter::State(9)'");
  std::ostringstream os;
  os << W::blobletSettling << " " << W::aborted;
  EXPECT_EQ(os.str(), "blobletSettling aborted");

  // The reader takes a value in quotes, passes over the blank before it and is not disturbed by
  // the text after it.
  Zyn::String8 const text = " 'cancelled' rest";
  Zyn::TextIt it = text.begin();
  W::State s = W::constructed;
  Mdio::sequenceToValue(it, text.end(), &s);
  EXPECT_EQ(s, W::cancelled);
  Zyn::String8 const number = "2";
  Zyn::TextIt nit = number.begin();
  EXPECT_EQ(rangeText([&] { Mdio::sequenceToValue(nit, number.end(), &s); }), "State");

  for (char const* name : {"Mdio::BlobWriter::State", "Mdio::BlobWriter::Status", "Mdio::BlobWriter::InternalState"})
    EXPECT_NE(Zyn::ZynType::typeNode(name), nullptr) << name;
  EXPECT_EQ(W::_fwkType_State()->name(), "State");
  EXPECT_EQ(W::_fwkType_InternalState()->name(), "InternalState");
}

// ---- external state machine --------------------------------------------------------------------

class WriterState : public WriterFixture {
protected:
  // A writer of a one-bloblet blob brought to the state given, with the logs cleared.
  Mdio::BlobWriter::Ptr writerIn(W::State s) {
    auto w = writerOf(model);
    switch (s) {
      case W::constructed: break;
      case W::init: w->stateIs(W::init); break;
      case W::started: start(w); break;
      case W::cancelled: w->stateIs(W::init); w->stateIs(W::cancelled); break;
      // Finished cannot be set from outside, so the only bloblet is made to fail. The index stays
      // at 0 then, and a later start has a bloblet to write again.
      case W::finished:
        start(w);
        answer(W::failed);
        EXPECT_EQ(w->state(), W::finished);
        break;
    }
    // What led to the state is wiped, so a test sees only the notifications and traces of its own
    // change.
    log->events.clear();
    trace.clear();
    return w;
  }
  Model model{{1.0}};
};

struct Transition {
  W::State from, to;
  char const* outcome;  // "same", "accepted", "doInit", "doStarted", or the refusal's reason
};

// All 25 pairs of the five states. The rules behind them: constructed is not returned to, init is
// accepted from constructed only, started from init, cancelled and finished, cancelled from every
// other state, and finished from none, since only the writer itself sets it. Setting the value
// already held is no change.
Transition const transitions[] = {
    {W::constructed, W::constructed, "same"},
    {W::constructed, W::init, "doInit"},
    {W::constructed, W::started, "must init blob writer before starting"},
    {W::constructed, W::cancelled, "accepted"},
    {W::constructed, W::finished, "cannot set state to 'finished'"},
    {W::init, W::constructed, "cannot return to constructed"},
    {W::init, W::init, "same"},
    {W::init, W::started, "doStarted"},
    {W::init, W::cancelled, "accepted"},
    {W::init, W::finished, "cannot set state to 'finished'"},
    {W::started, W::constructed, "cannot return to constructed"},
    {W::started, W::init, "can only init a blob writer once"},
    {W::started, W::started, "same"},
    {W::started, W::cancelled, "accepted"},
    {W::started, W::finished, "cannot set state to 'finished'"},
    {W::cancelled, W::constructed, "cannot return to constructed"},
    {W::cancelled, W::init, "can only init a blob writer once"},
    {W::cancelled, W::started, "doStarted"},
    {W::cancelled, W::cancelled, "same"},
    {W::cancelled, W::finished, "cannot set state to 'finished'"},
    {W::finished, W::constructed, "cannot return to constructed"},
    {W::finished, W::init, "can only init a blob writer once"},
    {W::finished, W::started, "doStarted"},
    {W::finished, W::cancelled, "accepted"},
    {W::finished, W::finished, "same"},
};

TEST_F(WriterState, EveryChangeOfStateIsAcceptedOrRefused) {
  for (auto const& t : transitions) {
    std::string const outcome = t.outcome;
    SCOPED_TRACE(Mdio::stringValue(t.from) + " -> " + Mdio::stringValue(t.to) + ": " + outcome);
    // Each row needs a fresh writer, since an accepted change leaves no way back to constructed.
    auto w = writerIn(t.from);
    std::string const changing = "changing state from " + Mdio::stringValue(t.from) + " to " + Mdio::stringValue(t.to);
    if (outcome == "same") {
      EXPECT_NO_THROW(w->stateIs(t.to));
      EXPECT_TRUE(log->events.empty());
      EXPECT_TRUE(trace.records().empty());
    } else if (outcome == "accepted" || outcome == "doInit" || outcome == "doStarted") {
      EXPECT_NO_THROW(w->stateIs(t.to));
      EXPECT_EQ(w->state(), t.to);
      EXPECT_TRUE(log->saw("state " + Mdio::stringValue(t.to)));
      EXPECT_TRUE(traced(changing, 9));
      EXPECT_TRUE(traced("done changing state to " + Mdio::stringValue(t.to), 9));
      // Compared both ways: the work must show in the trace for its own outcome and must be
      // missing for the other two. From init to cancelled, for example, neither line may appear.
      EXPECT_EQ(traced("doInit( blobA )", 8), outcome == "doInit");
      EXPECT_EQ(traced("doStarted( blobA )", 8), outcome == "doStarted");
    } else {
      EXPECT_EQ(rangeText([&] { w->stateIs(t.to); }), "Illegal Request state change: " + outcome);
      // The old value is put back; nobody hears of either; only the first trace is written.
      EXPECT_EQ(w->state(), t.from);
      EXPECT_TRUE(log->events.empty());
      EXPECT_EQ(texts(), Strings{changing});
    }
  }
}

// A refused start has no lasting effect: the value is put back, nobody is notified and nothing is
// handed over. The init that follows therefore still counts as the first.
TEST_F(WriterState, ADriverThatStartsTooEarlyCanStillInitAndStart) {
  auto w = writerIn(W::constructed);
  EXPECT_EQ(rangeText([&] { w->stateIs(W::started); }),
            "Illegal Request state change: must init blob writer before starting");
  EXPECT_EQ(w->state(), W::constructed);
  EXPECT_TRUE(log->events.empty());
  EXPECT_EQ(reqLog->events, Strings{}) << "nothing was written";
  w->stateIs(W::init);
  EXPECT_EQ(w->state(), W::init);
  w->stateIs(W::started);
  EXPECT_EQ(w->state(), W::started);
  EXPECT_EQ(log->events.front(), "state init");
  EXPECT_EQ(log->events.back(), "state started");
  EXPECT_EQ(reqLog->handedOver(), 1u);
}

// The value put back is the one held just before the refused call, here cancelled and not the
// earlier started. Were it started, the last change in this test would be no change at all.
TEST_F(WriterState, RefusalsLeaveACancelledWriterCancelled) {
  auto w = writerIn(W::started);
  w->stateIs(W::cancelled);
  EXPECT_EQ(rangeText([&] { w->stateIs(W::finished); }), "Illegal Request state change: cannot set state to 'finished'");
  EXPECT_EQ(w->state(), W::cancelled);
  EXPECT_EQ(rangeText([&] { w->stateIs(W::init); }), "Illegal Request state change: can only init a blob writer once");
  EXPECT_EQ(w->state(), W::cancelled);
  w->stateIs(W::started);
  EXPECT_EQ(w->state(), W::started);
}

// The numbers for Status and InternalState are the first beyond the end, as aborted is 4 and
// blobWriteFailed is 5. The range is checked before the rules for changes, so the text is the bare
// type name without "Illegal Request state change".
TEST_F(WriterState, ANumberThatIsNoStateIsRefusedBeforeAnythingChanges) {
  auto w = writerIn(W::init);
  EXPECT_EQ(rangeText([&] { w->stateIs(W::State(9)); }), "BlobWriter::State");
  EXPECT_EQ(rangeText([&] { w->statusIs(W::Status(5)); }), "BlobWriter::Status");
  EXPECT_EQ(rangeText([&] { w->nextInternalStateIs(W::InternalState(6)); }), "BlobWriter::InternalState");
  EXPECT_EQ(rangeText([&] { w->handleState(W::State(9)); }), "BlobWriter::State");
  EXPECT_EQ(w->state(), W::init);
  EXPECT_EQ(w->status(), W::idle);
  EXPECT_EQ(w->nextInternalState(), W::stalled);
  EXPECT_TRUE(log->events.empty());
}

// Init puts back the index, the status and the timer but leaves the reason and the settle time as
// they were. Its work is done inside the change of state, so "idx 0" and "status idle" are heard
// before "state init".
TEST_F(WriterState, InitDisarmsTheTimerAndResetsIndexAndStatus) {
  auto w = writerOf(model);
  EXPECT_EQ(w->zynClockReactor()->timeMin(), 0.0) << "a new reactor is due at once";
  w->currentBlobletIdxIs(4);
  w->statusIs(W::aborted);
  w->reasonIs("earlier");
  w->blobletSettleTimeIs(2.0);
  log->events.clear();
  trace.clear();
  w->stateIs(W::init);
  EXPECT_EQ(texts(), (Strings{"changing state from constructed to init", "doInit( blobA )", "done changing state to init"}));
  EXPECT_EQ(w->zynClockReactor()->timeMin(), Zyn::Clock::NotifieeConst::never);
  EXPECT_EQ(w->currentBlobletIdx(), 0u);
  EXPECT_EQ(w->status(), W::idle);
  EXPECT_EQ(w->reason(), "earlier");
  EXPECT_EQ(w->blobletSettleTime(), 2.0);
  EXPECT_EQ(log->events, (Strings{"idx 0", "status idle", "state init"}));
}

// The index is 0 and the status idle already, and setting an attribute to the value it holds
// notifies nobody.
TEST_F(WriterState, AFreshInitNotifiesOnlyTheState) {
  auto w = writerOf(model);
  w->stateIs(W::init);
  EXPECT_EQ(log->events, Strings{"state init"});
}

// The argument is the state the writer comes from; where it goes is the value stored. So
// constructed given to a writer in init runs doInit as a first init would, and started given to a
// started writer means a start from started, which stateIs would drop as no change.
TEST_F(WriterState, DirectCallsOfHandleState) {
  auto w = writerIn(W::started);
  EXPECT_EQ(rangeText([&] { w->handleState(W::started); }),
            "Illegal Request state change: cannot re-start a started blob writer");
  auto v = writerIn(W::init);
  v->currentBlobletIdxIs(3);
  v->handleState(W::constructed);
  EXPECT_TRUE(traced("doInit( blobA )", 8));
  EXPECT_EQ(v->currentBlobletIdx(), 0u);
  EXPECT_EQ(v->state(), W::init);
}

// Only a start straight from constructed is refused for lack of init; by way of cancelled it is
// accepted. What init would have done is then left undone, so the timer stays due at 0.0.
TEST_F(WriterState, CancelledThenStartedSkipsInit) {
  auto w = writerOf(model);
  w->stateIs(W::cancelled);
  w->stateIs(W::started);
  EXPECT_FALSE(traced("doInit( blobA )"));
  EXPECT_TRUE(traced("doStarted( blobA )", 8));
  // The timer was never disarmed, and the first bloblet is on its way.
  EXPECT_EQ(w->zynClockReactor()->timeMin(), 0.0);
  EXPECT_EQ(reqLog->handedOver(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletInFlight);
}

// Key 0 is missing, so the whole write runs out inside stateIs(started). The outcome stores
// finished before the call gets to its last trace and its notification, and both report finished
// though started was asked for.
TEST_F(WriterState, ABlobWithoutBlobletsFinishesInsideTheStart) {
  Model empty;
  auto w = writerOf(empty);
  w->stateIs(W::init);
  log->events.clear();
  w->stateIs(W::started);
  EXPECT_EQ(w->state(), W::finished);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->reason(), "success");
  EXPECT_TRUE(traced("no more bloblets to write -- BlobWriter done", 8));
  EXPECT_TRUE(traced("done changing state to finished", 9));
  // onState comes last and finds the writer finished.
  ASSERT_FALSE(log->events.empty());
  EXPECT_EQ(log->events.back(), "state finished");
  EXPECT_TRUE(log->saw("status succeeded"));
  EXPECT_TRUE(log->saw("reason success"));
  EXPECT_EQ(reqLog->handedOver(), 0u);
}

// Finishing hangs on a change of status. The second start again finds no bloblet, but the status
// already holds succeeded, so nothing changes there and the state remains started.
TEST_F(WriterState, StartingAgainAfterEveryBlobletWasWrittenStaysStarted) {
  Model empty;
  auto w = writerOf(empty);
  start(w);
  ASSERT_EQ(w->state(), W::finished);
  log->events.clear();
  w->stateIs(W::started);
  EXPECT_EQ(w->state(), W::started);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_FALSE(log->saw("status succeeded"));
  // A later finished is the stored value no more, and is refused.
  EXPECT_EQ(rangeText([&] { w->stateIs(W::finished); }), "Illegal Request state change: cannot set state to 'finished'");
}

// The value is stored and notified, but the handler does not act on it while the writer is
// constructed, so failed does not lead to finished.
TEST_F(WriterState, StatusWhileConstructedIsStoredAndIgnored) {
  auto w = writerOf(model);
  w->statusIs(W::failed);
  EXPECT_EQ(w->status(), W::failed);
  EXPECT_EQ(w->state(), W::constructed);
  EXPECT_TRUE(traced("Ignoring handleStatus in constructor", 1));
  EXPECT_EQ(log->events, Strings{"status failed"});
}

// Either outcome takes the writer to finished, even without a write. The state is stored without a
// notification, so a watcher learns of the end from the status. Running and aborted leave the
// state alone.
TEST_F(WriterState, AnOutcomeStatusFinishesWithoutOnState) {
  for (W::Status s : {W::failed, W::succeeded}) {
    auto w = writerIn(W::init);
    w->statusIs(s);
    EXPECT_EQ(w->state(), W::finished);
    EXPECT_EQ(log->events, Strings{"status " + Mdio::stringValue(s)});
  }
  for (W::Status s : {W::running, W::aborted}) {
    auto w = writerIn(W::init);
    w->statusIs(s);
    EXPECT_EQ(w->state(), W::init);
  }
}

TEST_F(WriterState, IndexIncrementWrapsAndNotifiesOnlyAChange) {
  auto w = writerOf(model);
  EXPECT_EQ(w->currentBlobletIdxInc(0), 0u);
  EXPECT_TRUE(log->events.empty());
  w->currentBlobletIdxIs(0xfffffffeu);
  log->events.clear();
  // The index is an unsigned 32-bit number: 0xfffffffe + 3 is 2^32 + 1, which wraps to 1. The
  // value returned is the new one.
  EXPECT_EQ(w->currentBlobletIdxInc(3), 1u);
  EXPECT_EQ(log->events, Strings{"idx 1"});
}

TEST_F(WriterState, NotifieeExceptionsCarryTheAttributeIds) {
  // An exception from one notifiee does not reach the caller of the setter, nor does it keep the
  // log from its events. The id recorded with the notifiee tells which notification threw: 131 for
  // the state, 136 for the status, 137 for the reason.
  struct Thrower : W::NotifieeConst {
    void onState() override { throw Zyn::RangeException("x"); }
    void onStatus() override { throw Zyn::RangeException("x"); }
    void onReason() override { throw Zyn::RangeException("x"); }
  };
  auto w = writerOf(model);
  auto thrower = attach(Zyn::Ptr<Thrower>(new Thrower), w);
  w->stateIs(W::init);
  EXPECT_EQ(thrower->lastExceptionId(), 131);
  w->statusIs(W::running);
  EXPECT_EQ(thrower->lastExceptionId(), 136);
  w->reasonIs("r");
  EXPECT_EQ(thrower->lastExceptionId(), 137);
  EXPECT_EQ(log->events, (Strings{"state init", "status running", "reason r"}));
}

// notifierIs with an object that is not a blob writer leaves the notifiee without a notifier, and
// its name is then empty instead of the writer's.
TEST_F(WriterState, ANotifieeNamesItsWriterAndRefusesOtherNotifiers) {
  auto w = writerOf(model);
  EXPECT_EQ(log->name(), "w");
  Zyn::Ptr<blobTest::WriterLog> other(new blobTest::WriterLog);
  other->notifierIs(model.blob);
  EXPECT_EQ(other->notifier(), nullptr);
  EXPECT_EQ(other->name(), "");
}

TEST_F(WriterState, TracesCarryTheFacilityTheWriterAndItsName) {
  auto w = writerOf(model, "writer-7");
  w->stateIs(W::init);
  ASSERT_FALSE(trace.records().empty());
  for (auto const& r : trace.records()) {
    EXPECT_EQ(r.facility, "MdioBlobWriter");
    EXPECT_EQ(r.objectName, "writer-7");
    // rfind with position 0 can match only at the very beginning, so this checks that each text
    // starts with the writer's name.
    EXPECT_EQ(r.text.rfind("writer-7: ", 0), 0u) << r.text;
  }
}

TEST_F(WriterState, ATypeObjectNamesTheWriter) {
  auto w = writerOf(model);
  EXPECT_EQ(w->fwkType(), W::_fwkType());
  EXPECT_EQ(Zyn::ZynType::typeNode("Mdio::BlobWriter"), W::_fwkType());
  EXPECT_EQ(W::_fwkType()->name(), "BlobWriter");
}

}  // namespace
