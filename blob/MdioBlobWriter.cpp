/*
 * Writes a blob as a series of bloblets: each one's path goes to a request object, and the next
 * follows only after that request reports success and a settle time has passed. Callers set an
 * external state, while an internal machine records the next state and, unless single stepping,
 * makes it the actual one, whose handler does the work. The request's status moves the machine
 * from in flight to settling or failed, the clock's timeout moves it on from settling, and an
 * index without a bloblet ends the write. A writer must be given init before started. A creator
 * builds the writer from its blob and request once it is initialized, and a root holds one such
 * creator.
 */
#include "mdio/MdioBlobWriter.h"

#include <cmath>

#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"

namespace Mdio {

namespace {

// Constructed on the first call, so a trace made while other static objects are still being
// initialized finds a complete handle.
Zyn::TraceHandle const& blobWriterTrace() {
  static Zyn::TraceHandle const handle("MdioBlobWriter", false);
  return handle;
}

char const* const unit = "MdioBlobWriter";

// Every message of a writer or creator begins with its name.
#define BLOB_WRITER_TRACE(level, who, function, streamExpression) \
  ZYN_TRACE(blobWriterTrace(), level, who, unit, function, who << ": " << streamExpression)

// Used by handleState before it does any work; stateIs catches the exception, puts the old state
// back and lets the exception go on to the caller.
[[noreturn]] void throwIllegalStateChange(char const* why) {
  Zyn::throwRangeException(Zyn::String8("Illegal Request state change: ") + why);
}

// Why a change of state from old to next is refused; null when it is accepted.
char const* refusalOf(BlobWriter::State old, BlobWriter::State next) {
  // For example, constructed to started is refused and init to started accepted. Started is also
  // accepted after finished or cancelled, so a writer can be started again without a second init,
  // which would be refused. Finished can't be asked for: handleStatus alone assigns it, straight
  // to the field.
  switch (next) {
    case BlobWriter::constructed: return old != BlobWriter::constructed ? "cannot return to constructed" : nullptr;
    case BlobWriter::init: return old != BlobWriter::constructed ? "can only init a blob writer once" : nullptr;
    case BlobWriter::started:
      if (old == BlobWriter::constructed) return "must init blob writer before starting";
      if (old == BlobWriter::started) return "cannot re-start a started blob writer";
      return nullptr;
    case BlobWriter::cancelled: return nullptr;
    case BlobWriter::finished: return "cannot set state to 'finished'";
  }
  return nullptr;
}

// A text of the bloblet path holds no separator and no control byte; bytes from
// 0x80 on stay, for UTF-8 names.
bool pathTextValid(Zyn::String8 const& text) {
  // The loop variable has to be unsigned: where char is signed, a byte such as 0xC3 would be
  // negative, fall below 0x20 and make a UTF-8 name invalid. An empty text passes.
  for (unsigned char c : text)
    if (c == ':' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// The request's status word read with the writer's numbering.
constexpr std::uint32_t requestFailed = BlobWriter::failed;
constexpr std::uint32_t requestSucceeded = BlobWriter::succeeded;

// A reactor attribute: no reactor and a notifier makes one (no handler runs); the
// same notifier changes nothing; another one re-points the reactor (its handler
// runs); none drops the reactor, which becomes a zombie. The reactor held then
// takes the writer's zombie mark and the notifiees hear of the change.
template <class R, class N, class Notify>
void reactorIs(BlobWriter* writer, Zyn::Ptr<R>& held, Zyn::Ptr<N> const& notifier, Notify&& notify) {
  // Holds a reactor that is being removed until this function ends. The writer's own pointer is
  // already empty when the notifiees run, so they see no clock or request, yet the calls after
  // notify() still have an object to work on.
  Zyn::Ptr<R> dropped;
  if (!held) {
    if (!notifier) return;
    held = Zyn::Ptr<R>(new R(notifier, writer));
    // A reactor made here is turned on at once. Those made in the writer's constructor stay as
    // they are until hasNotificationActiveIs is called on the writer.
    held->hasNotificationActiveIs(true);
  } else if (held->notifier() == notifier) {
    return;
  } else if (notifier) {
    held->notifierIs(notifier);
  } else {
    dropped = held;
    held = nullptr;
  }
  if (held) held->zynDoZombieReactors(writer->zynMarkedForDeletion());
  if (dropped) dropped->zynDoZombieReactors(true);
  notify();
  if (dropped) dropped->blobWriterIs(nullptr);
}

// Takes a reactor away and returns the notifier it was watching, or null, without notifying, when
// there was none. The writer's pointer is emptied before the notifiees run, and the link back to
// the writer is cut only after them.
template <class R, class Notify>
auto reactorDel(Zyn::Ptr<R>& held, Notify&& notify) {
  using Notifier = decltype(held->notifier());
  if (!held) return Notifier();
  Zyn::Ptr<R> dropped = held;
  held = nullptr;
  dropped->zynDoZombieReactors(true);
  notify();
  dropped->blobWriterIs(nullptr);
  dropped->hasNotificationActiveIs(false);
  return dropped->notifier();
}

}  // namespace

// ---- enumerations -------------------------------------------------------------------------

ZYN_NESTED_ENUM_DEFINE(BlobWriter, State, "Mdio::BlobWriter::State", "BlobWriter::State", "State",
                       {"constructed", BlobWriter::constructed}, {"init", BlobWriter::init},
                       {"started", BlobWriter::started}, {"cancelled", BlobWriter::cancelled},
                       {"finished", BlobWriter::finished})
ZYN_NESTED_ENUM_DEFINE(BlobWriter, Status, "Mdio::BlobWriter::Status", "BlobWriter::Status", "Status",
                       {"idle", BlobWriter::idle}, {"running", BlobWriter::running}, {"failed", BlobWriter::failed},
                       {"succeeded", BlobWriter::succeeded}, {"aborted", BlobWriter::aborted})
ZYN_NESTED_ENUM_DEFINE(BlobWriter, InternalState, "Mdio::BlobWriter::InternalState", "BlobWriter::InternalState",
                       "InternalState", {"stalled", BlobWriter::stalled},
                       {"readyForNextBloblet", BlobWriter::readyForNextBloblet},
                       {"blobletInFlight", BlobWriter::blobletInFlight},
                       {"blobletSettling", BlobWriter::blobletSettling}, {"blobDone", BlobWriter::blobDone},
                       {"blobWriteFailed", BlobWriter::blobWriteFailed})

// ---- the writer -----------------------------------------------------------------------------

ZYN_OBJECT_TYPE_DEFINE(BlobWriter, "Mdio::BlobWriter", "BlobWriter", nullptr)

BlobWriter::Ptr BlobWriter::BlobWriterIs(Zyn::String8 const& name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                         Zyn::Ptr<Zyn::Clock const> const& clock,
                                         Zyn::Ptr<Hardware::VornRequest> const& request) {
  return Zyn::validPtr(Ptr(new BlobWriter(name, blob, clock, request)));
}

BlobWriter::Ptr blobWriterFactory(Zyn::String8 name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                  Zyn::Ptr<Zyn::Clock const> const& clock,
                                  Zyn::Ptr<Hardware::VornRequest> const& request) {
  // The reactors are turned on only once w holds the finished writer, so no clock or request event
  // is let through to an object that is still being constructed.
  BlobWriter::Ptr w = BlobWriter::BlobWriterIs(name, blob, clock, request);
  w->hasNotificationActiveIs(true);
  return w;
}

BlobWriter::BlobWriter(Zyn::String8 const& name, Zyn::Ptr<Mdio::Blob const> const& blob,
                       Zyn::Ptr<Zyn::Clock const> const& clock, Zyn::Ptr<Hardware::VornRequest> const& request)
    : name_(name), blob_(blob) {
  // Clock and request are both optional. Without a request a started write fails with a reason;
  // without a clock the write stops in settling after the first success until a clock is supplied.
  if (clock) clock_ = ZynClock::Ptr(new ZynClock(clock, this));
  if (request) request_ = ZynRequest::Ptr(new ZynRequest(request, this));
}

BlobWriter::~BlobWriter() {
  // Someone else may still hold a reactor after the writer is gone. So the reactors are first
  // marked as zombies and their pointers back to the writer cleared, and only then are the
  // writer's references dropped; otherwise a later event could reach a destroyed writer.
  zynDoZombieReactors(true);
  if (clock_) clock_->blobWriterIs(nullptr);
  if (request_) request_->blobWriterIs(nullptr);
  notifiees_.clear();
  request_ = nullptr;
  clock_ = nullptr;
  blob_ = nullptr;
}

Zyn::String8 BlobWriter::blobKeyText() const { return blob_ ? blob_->blobKey() : Zyn::String8(); }

// ---- external machine

void BlobWriter::stateIs(State s) {
  // Keeps the writer alive for the whole call, since a notifiee may drop the last other pointer to
  // it. The other methods that begin with this line need it for the same reason.
  Ptr const self(this);
  State const old = state_;
  // A refused change puts the old value back; an exception of the work leaves the
  // new one.
  Zyn::setAttrOn<NotifieeConst>(
      notifiees_, state_, s, stateId,
      [&] {
        try {
          handleState(old);
        } catch (...) {
          // Asking refusalOf again tells a refused change from work that failed. From constructed
          // to started it gives a reason, so state_ goes back to constructed; if doStarted throws
          // after init, it gives null and state_ stays started.
          if (refusalOf(old, s)) state_ = old;
          throw;
        }
      },
      [](auto& n) { n.onState(); });
}

void BlobWriter::handleState(State oldState) {
  Ptr const self(this);
  StateInstance(oldState);  // a direct call may name no state at all
  BLOB_WRITER_TRACE(9, name_, "handleState", "changing state from " << oldState << " to " << state_);
  // state_ already holds the new value here, which is why the old one comes in as a parameter. The
  // check stands before the switch so that a refused change has done no work that would need
  // undoing.
  if (char const* why = refusalOf(oldState, state_)) throwIllegalStateChange(why);
  switch (state_) {
    case init: doInit(); break;
    case started: doStarted(); break;
    case cancelled: doCancelled(); break;
    case constructed:
    case finished: break;
  }
  BLOB_WRITER_TRACE(9, name_, "handleState", "done changing state to " << state_);
}

void BlobWriter::doInit() {
  Ptr const self(this);
  BLOB_WRITER_TRACE(8, name_, "doInit", "doInit( " << blobKeyText() << " )");
  // Moves the due time to never, so no settle timeout is pending before a bloblet has been
  // written. Init writes nothing itself; that begins with started.
  if (clock_) clock_->timeMinIs(Zyn::Clock::NotifieeConst::never);
  currentBlobletIdxIs(0);
  statusIs(idle);
}

void BlobWriter::doStarted() {
  Ptr const self(this);
  BLOB_WRITER_TRACE(8, name_, "doStarted", "doStarted( " << blobKeyText() << " )");
  // The test is on the next state, which under single stepping runs ahead of the actual one. The
  // bloblet index isn't reset here, and it moves only on success: a write that failed at bloblet 3
  // and is started again goes on with bloblet 3.
  switch (nextInternalState_) {
    case stalled:
    case blobDone:
    case blobWriteFailed: nextInternalStateIs(readyForNextBloblet); return;
    case readyForNextBloblet:
    case blobletInFlight:
    case blobletSettling: break;
  }
  // A restart during the write neither hands a bloblet over twice nor cuts a
  // settle time short.
  BLOB_WRITER_TRACE(1, name_, "doStarted",
                    "write under way in internal state " << nextInternalState_ << ": not started again");
}

void BlobWriter::doCancelled() {}

// Assigns state_ directly because stateIs refuses finished. Idle, running and aborted leave the
// external state as it was.
void BlobWriter::handleStatus() {
  if (!pastConstructed("handleStatus")) return;
  // The end of a write is announced through onStatus alone.
  if (status_ == failed || status_ == succeeded) state_ = finished;
}

// ---- internal machine

unsigned int BlobWriter::currentBlobletIdxInc(unsigned int n) {
  Ptr const self(this);
  currentBlobletIdxIs(currentBlobletIdx_ + n);
  return currentBlobletIdx_;
}

void BlobWriter::handleNextInternalState() {
  Ptr const self(this);
  if (!pastConstructed("handleNextInternalState")) return;
  // A copy is needed because the work begun below can set nextInternalState_ again before it
  // returns, for instance when a request answers during the hand-over. Steps then nest, and the
  // closing trace must still name the step that was entered here.
  InternalState const next = nextInternalState_;
  BLOB_WRITER_TRACE(9, name_, "handleNextInternalState", "entering handleNextInternalState " << next);
  // When single stepping, the next state is only recorded. The actual state stays behind, and no
  // work is done, until actualInternalStateIs is called from elsewhere.
  if (singleStepping_) {
    BLOB_WRITER_TRACE(9, name_, "handleNextInternalState",
                      "handleNextInternalState( " << next << " ) not calling actualInternalStateIs()");
    return;
  }
  actualInternalStateIs(next);
  BLOB_WRITER_TRACE(9, name_, "handleNextInternalState", "leaving handleNextInternalState " << next);
}

void BlobWriter::handleActualInternalState() {
  Ptr const self(this);
  if (!pastConstructed("handleActualInternalState")) return;
  InternalState const actual = actualInternalState_;
  BLOB_WRITER_TRACE(9, name_, "handleActualInternalState", "entering handleActualInternalState " << actual);
  // Three states do work on entry. The other three wait for something outside: stalled for a
  // start, blobletInFlight for the request's status, blobletSettling for the timeout.
  switch (actual) {
    case readyForNextBloblet: doWriteNextBloblet(); break;
    case blobDone: doDone(); break;
    case blobWriteFailed: doBlobWriteFailed(); break;
    case stalled:
    case blobletInFlight:
    case blobletSettling: break;
  }
  BLOB_WRITER_TRACE(9, name_, "handleActualInternalState", "leaving handleActualInternalState " << actual);
}

// Ignores work that arrives before init or cancelled has taken the writer out of constructed. It
// returns false and traces instead of throwing, so a handler set off by an early event simply does
// nothing.
bool BlobWriter::pastConstructed(char const* work) const {
  if (state_ != constructed) return true;
  BLOB_WRITER_TRACE(1, name_, work, "Ignoring " << work << " in constructor");
  return false;
}

// Ties a piece of work to its own actual state, so calling it directly at another time has no
// effect. doDone called while a bloblet is in flight, for example, must not report success.
bool BlobWriter::inWorkState(InternalState s, char const* work) const {
  if (!pastConstructed(work)) return false;
  if (actualInternalState_ == s) return true;
  BLOB_WRITER_TRACE(1, name_, work, "Ignoring " << work << " in internal state " << actualInternalState_);
  return false;
}

// Past its two guards, this asks for one of three next states: blobletInFlight after a hand-over,
// blobDone when no bloblet is left, or blobWriteFailed with a reason.
void BlobWriter::doWriteNextBloblet() {
  Ptr const self(this);
  if (!inWorkState(readyForNextBloblet, "doWriteNextBloblet")) return;
  // Single stepping leaves the actual state behind the next one: a bloblet handed
  // over and not yet settled is never handed over again.
  if (nextInternalState_ == blobletInFlight || nextInternalState_ == blobletSettling) {
    BLOB_WRITER_TRACE(1, name_, "doWriteNextBloblet",
                      "Ignoring doWriteNextBloblet in next internal state " << nextInternalState_);
    return;
  }
  BLOB_WRITER_TRACE(9, name_, "doWriteNextBloblet", "writing next bloblet: " << blobKeyText() << ":" << currentBlobletIdx_);
  // The local pointer keeps one request for the whole hand-over, even if a notifiee gives the
  // writer another one or removes it meanwhile.
  Zyn::Ptr<Hardware::VornRequest> const req = request();
  if (!req) return doFailWrite("no request to write the blob with");
  if (!blob_) return doFailWrite("no blob to write");
  try {
    // Comes before the bloblet is looked up, so the previous bloblet's round is closed at the end
    // of the blob too. doWriteBloblet later sets 1, which makes each hand-over a fresh change from
    // 0 to 1.
    req->stateIs(0);
  } catch (std::exception const& e) {
    return doFailWrite(Zyn::String8("MDIO transaction failed: ") + e.what());
  }
  // The end is found by asking for a bloblet, not by comparing with a count. A blob with bloblets
  // 0, 1 and 2 ends when index 3 gives null, and a blob without bloblets succeeds with nothing
  // handed over.
  Zyn::Ptr<Mdio::Bloblet> const bloblet = blob_->bloblet(currentBlobletIdx_);
  if (!bloblet) {
    BLOB_WRITER_TRACE(8, name_, "doWriteNextBloblet", "no more bloblets to write -- BlobWriter done");
    nextInternalStateIs(blobDone);
    return;
  }
  doWriteBloblet(req, bloblet);
}

// Hands a bloblet over by its path, not its contents. File name "f", group "g", blob key "b" and
// bloblet key 3 give "f:g:b:3"; the last part is the bloblet's own key, not the writer's index.
void BlobWriter::doWriteBloblet(Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Mdio::Bloblet> const& bloblet) {
  // Must be stored before the hand-over, because handleRequest reads it on success and that answer
  // can come while stateIs(1) is still running.
  blobletSettleTimeIs(bloblet->settleTime());
  // The path names the blob's group: a blob that has left its group cannot be named.
  auto const* group = dynamic_cast<Mdio::BlobGroup const*>(blob_->parent());
  if (!group) return doFailWrite("the blob is not in a blob group");
  // The agent splits the path at its separators.
  if (!pathTextValid(group->filename()) || !pathTextValid(group->group()) || !pathTextValid(blob_->blobKey()))
    return doFailWrite("invalid bloblet path");
  // "%s:%s:%s:%d", built without the format so that no byte of a name is lost.
  Zyn::String8 const path = group->filename() + ":" + group->group() + ":" + blob_->blobKey() + ":" +
                            Zyn::format("%d", static_cast<std::int32_t>(bloblet->blobletKey()));
  try {
    req->doMakeBlobletOp(Hardware::write_, 0, path);
    // In flight before the hand-over: an answer that comes within it must not be
    // overwritten.
    nextInternalStateIs(blobletInFlight);
    req->stateIs(1);
  } catch (std::exception const& e) {
    // The request refused the bloblet: that round is abandoned (a late answer of
    // it is of an older generation) and the write ends as failed.
    Zyn::String8 const why = Zyn::String8("MDIO transaction failed: ") + e.what();
    // Resetting the request may throw as well. That second exception is dropped, so the reason
    // reported is the one that made the hand-over fail.
    try {
      req->stateIs(0);
    } catch (std::exception const&) {
    }
    return doFailWrite(why);
  }
}

// The reason is set first because the change of state can run on through doBlobWriteFailed to the
// status failed, and notifiees that then read the reason must find the one for this failure.
void BlobWriter::doFailWrite(Zyn::String8 const& why) {
  BLOB_WRITER_TRACE(2, name_, "doWriteNextBloblet", "Bloblet write failed: " << why);
  reasonIs(why);
  nextInternalStateIs(blobWriteFailed);
}

// Turns the request's status into the next step of the write. A success reported twice counts
// once: the first moves the index from 4 to 5 and the next state to blobletSettling, so the second
// no longer finds a bloblet in flight and is ignored.
void BlobWriter::handleRequest() {
  Ptr const self(this);
  if (!pastConstructed("handleRequest")) return;
  Zyn::Ptr<Hardware::VornRequest> const req = request();
  if (!req) return;
  std::uint32_t const s = req->status();
  // None of these is an outcome the machine acts on; an aborted request leaves the internal state
  // and the index where they are.
  if (s == idle || s == running || s == aborted) return;
  // An outcome counts only for the bloblet in flight (an answer from inside the
  // hand-over finds it in flight too).
  if ((s == requestFailed || s == requestSucceeded) && nextInternalState_ != blobletInFlight) {
    BLOB_WRITER_TRACE(1, name_, "handleRequest",
                      "Ignoring request status " << Status(s) << " in internal state " << nextInternalState_);
    return;
  }
  BLOB_WRITER_TRACE(8, name_, "handleRequest", "handleRequest");
  if (s == requestFailed) {
    BLOB_WRITER_TRACE(2, name_, "handleRequest", "Bloblet write failed");
    reasonIs("MDIO transaction failed");
    nextInternalStateIs(blobWriteFailed);
  } else if (s == requestSucceeded) {
    BLOB_WRITER_TRACE(8, name_, "handleRequest",
                      "bloblet " << blobKeyText() << ":" << currentBlobletIdx_ << " write succeeded");
    currentBlobletIdxInc(1);
    // Settling must be set before the timer is armed. handleTimeout ignores a timeout that finds
    // the bloblet still in flight, and nothing would then arm the timer again.
    nextInternalStateIs(blobletSettling);
    if (clock_) {
      double settle = blobletSettleTime_;
      // Adding NaN to the present time gives NaN, which compares false with every time and so
      // can't serve as a due time.
      if (std::isnan(settle)) {
        BLOB_WRITER_TRACE(1, name_, "handleRequest", "settle time " << settle << " taken as 0");
        settle = 0.0;
      }
      // The due time is absolute: with the present time at 100.0 and a settle time of 0.5 it
      // becomes 100.5.
      clock_->timeMinIs(Zyn::now() + settle);
    } else {
      // Waits for a clock: a clock reactor made later is due at its clock's next
      // service, and re-pointing one calls handleTimeout at once.
      BLOB_WRITER_TRACE(2, name_, "handleRequest", "no clock: the next bloblet waits for one");
    }
  }
}

// Ends the settle time. It compares no times itself, so any call while the machine is settling
// moves it to readyForNextBloblet, and from there to the next bloblet.
void BlobWriter::handleTimeout() {
  Ptr const self(this);
  if (state_ == constructed) {
    BLOB_WRITER_TRACE(1, name_, "handleTimeout", "Ignoring timeout in state 'constructed'");
    return;
  }
  switch (actualInternalState_) {
    case stalled: return;
    case blobletSettling: nextInternalStateIs(readyForNextBloblet); return;
    default: break;
  }
  // Single stepping: the timer armed on success fires before the machine has been
  // stepped into settling; the next step is still told.
  if (nextInternalState_ == blobletSettling) {
    nextInternalStateIs(readyForNextBloblet);
    return;
  }
  BLOB_WRITER_TRACE(1, name_, "handleTimeout", "Ignoring timeout in internal state " << actualInternalState_);
}

void BlobWriter::doDone() {
  Ptr const self(this);
  if (!inWorkState(blobDone, "doDone")) return;
  // Set before the status, so that a notifiee told of the success doesn't read the reason left by
  // an earlier failure.
  reasonIs("success");
  statusIs(succeeded);
}

void BlobWriter::doBlobWriteFailed() {
  Ptr const self(this);
  // The reason isn't touched here: doFailWrite or handleRequest has stored it before asking for
  // this state.
  if (!inWorkState(blobWriteFailed, "doBlobWriteFailed")) return;
  statusIs(failed);
}

// ---- reactors

Zyn::Ptr<Zyn::Clock const> BlobWriter::clock() const { return clock_ ? clock_->notifier() : nullptr; }

void BlobWriter::clockIs(Zyn::Ptr<Zyn::Clock const> const& clock) {
  Ptr const self(this);
  reactorIs(this, clock_, clock,
            [this] { Zyn::notifyEach<NotifieeConst>(notifiees_, clockId, [](auto& n) { n.onClock(); }); });
}

Zyn::Ptr<Zyn::Clock const> BlobWriter::clockDel() {
  Ptr const self(this);
  return reactorDel(clock_,
                    [this] { Zyn::notifyEach<NotifieeConst>(notifiees_, clockId, [](auto& n) { n.onClock(); }); });
}

Zyn::Ptr<Hardware::VornRequest> BlobWriter::request() const { return request_ ? request_->notifier() : nullptr; }

void BlobWriter::requestIs(Zyn::Ptr<Hardware::VornRequest> const& request) {
  Ptr const self(this);
  reactorIs(this, request_, request,
            [this] { Zyn::notifyEach<NotifieeConst>(notifiees_, requestId, [](auto& n) { n.onRequest(); }); });
}

Zyn::Ptr<Hardware::VornRequest> BlobWriter::requestDel() {
  Ptr const self(this);
  return reactorDel(request_,
                    [this] { Zyn::notifyEach<NotifieeConst>(notifiees_, requestId, [](auto& n) { n.onRequest(); }); });
}

void BlobWriter::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  notificationActive_ = active;
  // Turning both reactors off cuts the writer off from timeouts and answers, so a write under way
  // goes no further by itself. The creator retires a replaced or deleted writer this way.
  if (clock_) clock_->hasNotificationActiveIs(active);
  if (request_) request_->hasNotificationActiveIs(active);
}

void BlobWriter::zynDoZombieReactors(bool zombie) {
  // Returns at once when the mark is already as asked, so the destructor's call does nothing more
  // for a writer that was marked earlier.
  if (zombie == zynMarkedForDeletion()) return;
  if (clock_) clock_->zynDoZombieReactors(zombie);
  if (request_) request_->zynDoZombieReactors(zombie);
  zynMarkedForDeletionIs(zombie);
}

void BlobWriter::zeroReferencesIs(bool) {
  Zyn::notifyEach<Zyn::PtrInterface::NotifieeConst>(notifiees_, Zyn::Entity::zeroReferencesId,
                                                    [](auto& n) { n.onZeroReferences(); });
}

void BlobWriter::ZynClock::onTime() {
  // A reactor may outlive its writer, whose destructor clears the link back. With no live owner
  // the event is dropped.
  if (BlobWriter* w = liveOwner()) w->handleTimeout();
}
void BlobWriter::ZynClock::handleNotifier() { blobWriter()->handleTimeout(); }

void BlobWriter::ZynRequest::onStatus() {
  if (BlobWriter* w = liveOwner()) w->handleRequest();
}
// A request newly put in place may already hold an outcome, for which no further onStatus need
// come, so its status is read at once. handleRequest still ignores that outcome unless a bloblet
// is in flight.
void BlobWriter::ZynRequest::handleNotifier() { blobWriter()->handleRequest(); }

// ---- creator ----------------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(BlobWriterCreator, Zyn::Entity, "Mdio::BlobWriterCreator", "BlobWriterCreator", nullptr)

BlobWriterCreator::Ptr BlobWriterCreator::BlobWriterCreatorIs(Zyn::Name const& name,
                                                              Zyn::Ptr<Mdio::Blob const> const& blob,
                                                              Zyn::Ptr<Hardware::VornRequest> const& request) {
  return Zyn::validPtr(Ptr(new BlobWriterCreator(name, blob, request)));
}

BlobWriterCreator::~BlobWriterCreator() {
  blobWriterDel();
  notifiees().clear();
}

void BlobWriterCreator::handleInitialized() {
  Ptr const self(this);
  // Clearing the flag only leaves a trace; a writer made earlier stays in place.
  if (!initialized_) {
    BLOB_WRITER_TRACE(1, name(), "handleInitialized", "handleInitialized( False ): doing nothing");
    return;
  }
  BLOB_WRITER_TRACE(1, name(), "handleInitialized", "Creating BlobWriter '" << name() << "'");
  try {
    blobWriterIs(name(), blob_, Zyn::activityManager()->config()->clock(), request_);
  } catch (...) {
    // No writer was made: the flag says so again, silently.
    initialized_ = false;
    throw;
  }
}

Zyn::Ptr<BlobWriter> BlobWriterCreator::blobWriterIs(Zyn::String8 name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                                     Zyn::Ptr<Zyn::Clock const> const& clock,
                                                     Zyn::Ptr<Hardware::VornRequest> const& request) {
  Ptr const self(this);
  // Asking again with the same name, blob, clock and request returns the present writer, without
  // disturbing a write under way or telling the notifiees. A difference in any of the four makes a
  // new writer.
  if (blobWriter_ && blobWriter_->name() == name && blobWriter_->blob() == blob && blobWriter_->clock() == clock &&
      blobWriter_->request() == request)
    return blobWriter_;
  // The new writer is made before the old one is touched, so if this throws, the creator still has
  // its previous writer, still turned on.
  Zyn::Ptr<BlobWriter> w = blobWriterFactory(name, blob, clock, request);
  Zyn::Ptr<BlobWriter> const replaced = blobWriter_;
  blobWriter_ = w;
  // Two writers never write into one request.
  if (replaced) replaced->hasNotificationActiveIs(false);
  Zyn::notifyEach<NotifieeConst>(notifiees(), blobWriterId, [](auto& n) { n.onBlobWriter(); });
  // The factory has already turned w on, so this changes something only if a notifiee turned it
  // off during onBlobWriter.
  w->hasNotificationActiveIs(true);
  return w;
}

// Returns the writer it removed, turned off, or null when there was none, in which case nobody is
// notified. Notifiees already see no writer when they are told.
Zyn::Ptr<BlobWriter> BlobWriterCreator::blobWriterDel() {
  Ptr const self(this);
  if (!blobWriter_) return nullptr;
  Zyn::Ptr<BlobWriter> old = blobWriter_;
  blobWriter_ = nullptr;
  Zyn::notifyEach<NotifieeConst>(notifiees(), blobWriterId, [](auto& n) { n.onBlobWriter(); });
  old->hasNotificationActiveIs(false);
  return old;
}

Zyn::String8 BlobWriterCreator::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case blobId: return "blob";
    case requestId: return "request";
    case blobWriterId: return "blobWriter";
    case handleInitializedId: return "handleInitialized";
    case initializedId: return "initialized";
    default: return Zyn::Entity::attributeString(id);
  }
}

// ---- root ---------------------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(BlobWriterRoot, Zyn::Entity, "Mdio::BlobWriterRoot", "BlobWriterRoot",
                       &BlobWriterRoot::BlobWriterRootIs)

BlobWriterRoot::Ptr BlobWriterRoot::BlobWriterRootIs(Zyn::Name const& name) {
  return Zyn::validPtr(Ptr(new BlobWriterRoot(name)));
}

BlobWriterRoot::Ptr blobWriterRootFactory(Zyn::Name name) { return BlobWriterRoot::BlobWriterRootIs(name); }

BlobWriterRoot::~BlobWriterRoot() { writerCreatorDel(); }

Zyn::Ptr<BlobWriterCreator> BlobWriterRoot::writerCreatorIs(Zyn::Name name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                                            Zyn::Ptr<Hardware::VornRequest> const& request) {
  // As with the creator's writer, equal arguments give back the present creator and leave it under
  // its parent.
  if (writerCreator_ && writerCreator_->name() == name && writerCreator_->blob() == blob &&
      writerCreator_->request() == request)
    return writerCreator_;
  Zyn::Ptr<BlobWriterCreator> c = BlobWriterCreator::BlobWriterCreatorIs(name, blob, request);
  if (writerCreator_) writerCreator_->parentIs(nullptr);
  // The attribute id is set before the parent, so the creator already carries it at the moment it
  // is placed under the root.
  c->parentAttrIdIs(writerCreatorId);
  c->parentIs(Zyn::Ptr<Zyn::Entity>(this));
  writerCreator_ = c;
  return c;
}

Zyn::Ptr<BlobWriterCreator> BlobWriterRoot::writerCreatorDel() {
  Zyn::Ptr<BlobWriterCreator> old = writerCreator_;
  // Emptied before the creator is detached, so code that runs during parentIs finds no creator at
  // the root. The local pointer keeps the creator alive for the caller.
  writerCreator_ = nullptr;
  if (old) old->parentIs(nullptr);
  return old;
}

Zyn::String8 BlobWriterRoot::attributeString(Zyn::AttributeId id) const {
  if (id == writerCreatorId) return "writerCreator";
  return Zyn::Entity::attributeString(id);
}

namespace {
// Loading the library creates every type object of the unit.
struct MdioBlobWriterTypesAtLoad {
  MdioBlobWriterTypesAtLoad() {
    BlobWriter::_fwkType_State();
    BlobWriter::_fwkType_Status();
    BlobWriter::_fwkType_InternalState();
    BlobWriter::_fwkType();
    BlobWriterCreator::_fwkType();
    BlobWriterRoot::_fwkType();
  }
} mdioBlobWriterTypesAtLoad;
}  // namespace

}  // namespace Mdio
