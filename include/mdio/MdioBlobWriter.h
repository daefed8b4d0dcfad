// The blob writer: writes one blob, bloblet by bloblet in key order, through one
// hardware-access request, waiting each bloblet's settle time on a clock; and the
// creator and root through which a host makes writers in its entity tree.
#pragma once

#include <cstdint>

#include "hardware/Vorn.h"
#include "mdio/MdioBlob.h"
#include "pellix/Export.h"
#include "zyn/runtime/Clock.h"
#include "zyn/pattern/NestedEnum.h"
#include "zyn/pattern/Reactors.h"
#include "zyn/pattern/Setters.h"

namespace Mdio {

// A driver sets state to init, then to started; the outcome is in status and
// reason. Each bloblet goes to the request as one bloblet operation naming it by
// its path "filename:group:blobKey:blobletKey"; its own operations never do.
class PELLIX_API BlobWriter : public Zyn::PtrInterface {
public:
  ZYN_ENTITY_TYPE(BlobWriter)
  class GenericIf_;

  enum State : std::uint32_t { constructed = 0, init = 1, started = 2, cancelled = 3, finished = 4 };
  enum Status : std::uint32_t { idle = 0, running = 1, failed = 2, succeeded = 3, aborted = 4 };
  enum InternalState : std::uint32_t {
    stalled = 0,
    readyForNextBloblet = 1,
    blobletInFlight = 2,
    blobletSettling = 3,
    blobDone = 4,
    blobWriteFailed = 5
  };
  ZYN_NESTED_ENUM_MEMBERS(State)
  ZYN_NESTED_ENUM_MEMBERS(Status)
  ZYN_NESTED_ENUM_MEMBERS(InternalState)

  class NotifieeConst : public Zyn::NotifieeOf<BlobWriter, Zyn::PtrInterface::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(State)
    ZYN_ON_SCALAR(Status)
    ZYN_ON_SCALAR(Reason)
    ZYN_ON_SCALAR(Clock)
    ZYN_ON_SCALAR(Request)
    ZYN_ON_SCALAR(ActualInternalState)
    ZYN_ON_SCALAR(NextInternalState)
    ZYN_ON_SCALAR(SingleStepping)
    ZYN_ON_SCALAR(CurrentBlobletIdx)
    ZYN_ON_SCALAR(BlobletSettleTime)
  };

  // Holds the clock; its onTime is the settle timer.
  class ZynClock : public Zyn::OwnedReactor<Zyn::Clock::NotifieeConst, Zyn::Clock, BlobWriter> {
  public:
    using Ptr = Zyn::Ptr<ZynClock>;
    ZynClock(Zyn::Ptr<Zyn::Clock const> const& clock, BlobWriter* writer) : OwnedReactor(clock, writer) {}
    BlobWriter* blobWriter() const { return owner(); }
    void blobWriterIs(BlobWriter* w) { ownerIs(w); }
    void onTime() override;

  protected:
    void handleNotifier() override;
  };

  // Holds the request; the writer reacts to its status only.
  class ZynRequest : public Zyn::OwnedReactor<Hardware::VornRequest::Notifiee, Hardware::VornRequest, BlobWriter> {
  public:
    using Ptr = Zyn::Ptr<ZynRequest>;
    ZynRequest(Zyn::Ptr<Hardware::VornRequest> const& request, BlobWriter* writer)
        : OwnedReactor(request, writer) {}
    BlobWriter* blobWriter() const { return owner(); }
    void blobWriterIs(BlobWriter* w) { ownerIs(w); }
    void onStatus() override;

  protected:
    void handleNotifier() override;
  };

  static constexpr Zyn::AttributeId nameId = 130;
  static constexpr Zyn::AttributeId stateId = 131;
  static constexpr Zyn::AttributeId handleStateId = 132;
  static constexpr Zyn::AttributeId doInitId = 133;
  static constexpr Zyn::AttributeId doStartedId = 134;
  static constexpr Zyn::AttributeId doCancelledId = 135;
  static constexpr Zyn::AttributeId handleStatusId = 138;
  static constexpr Zyn::AttributeId blobId = 139;
  static constexpr Zyn::AttributeId clockId = 140;
  static constexpr Zyn::AttributeId handleTimeoutId = 141;
  static constexpr Zyn::AttributeId requestId = 142;
  static constexpr Zyn::AttributeId handleRequestId = 143;
  static constexpr Zyn::AttributeId handleActualInternalStateId = 145;
  static constexpr Zyn::AttributeId handleNextInternalStateId = 147;
  static constexpr Zyn::AttributeId doWriteNextBlobletId = 151;
  static constexpr Zyn::AttributeId doDoneId = 152;
  static constexpr Zyn::AttributeId doBlobWriteFailedId = 153;

  // The creator: a writer with its reactors, notification still off (the factory
  // switches it on). "null ValidPtr" when no object results.
  static Ptr BlobWriterIs(Zyn::String8 const& name, Zyn::Ptr<Mdio::Blob const> const& blob,
                          Zyn::Ptr<Zyn::Clock const> const& clock, Zyn::Ptr<Hardware::VornRequest> const& request);

  Zyn::String8 const& name() const { return name_; }
  Zyn::Ptr<Mdio::Blob const> const& blob() const { return blob_; }

  // The external machine. A refused change raises "Illegal Request state change: "
  // and the reason; the old value is put back and nobody is told. A start during
  // the write changes nothing in it.
  State state() const { return state_; }
  void stateIs(State s);
  void handleState(State oldState);
  void doInit();
  void doStarted();
  // Cancelling stops nothing.
  void doCancelled();

  // failed or succeeded finish the writer (state stored without notification).
  ZYN_MUTABLE_HANDLED(Status, status, Status, 136, handleStatus)
  ZYN_MUTABLE_ANY(Zyn::String8, reason, Reason, 137)
  void handleStatus();

  // The internal machine: nextInternalState is carried into actualInternalState
  // unless single stepping; actualInternalState does the work of its state.
  ZYN_MUTABLE_HANDLED(InternalState, actualInternalState, ActualInternalState, 144, handleActualInternalState)
  ZYN_MUTABLE_HANDLED(InternalState, nextInternalState, NextInternalState, 146, handleNextInternalState)
  ZYN_MUTABLE_ANY(bool, singleStepping, SingleStepping, 148)
  // The key of the next bloblet to write.
  ZYN_MUTABLE_ANY(unsigned int, currentBlobletIdx, CurrentBlobletIdx, 149)
  ZYN_MUTABLE_ANY(double, blobletSettleTime, BlobletSettleTime, 150)
  // Adds n modulo 2^32; notifies only when the sum differs. Returns the sum.
  unsigned int currentBlobletIdxInc(unsigned int n);
  void handleActualInternalState();
  void handleNextInternalState();

  // The reaction to the request's status while a bloblet is in flight: 3 moves on
  // to settling, 2 fails the write. At any other time 2 and 3 are ignored.
  void handleRequest();
  // The settle timer.
  virtual void handleTimeout();

  // The work of readyForNextBloblet, blobDone and blobWriteFailed; in any other
  // internal state each does nothing.
  void doWriteNextBloblet();
  void doDone();
  void doBlobWriteFailed();

  // The reactor attributes: the notifier of the reactor, or null without one.
  Zyn::Ptr<Zyn::Clock const> clock() const;
  void clockIs(Zyn::Ptr<Zyn::Clock const> const& clock);
  Zyn::Ptr<Zyn::Clock const> clockDel();
  Zyn::Ptr<Hardware::VornRequest> request() const;
  void requestIs(Zyn::Ptr<Hardware::VornRequest> const& request);
  Zyn::Ptr<Hardware::VornRequest> requestDel();
  ZynClock::Ptr const& zynClockReactor() const { return clock_; }
  ZynRequest::Ptr const& zynRequestReactor() const { return request_; }

  // The writer's notification flag, passed on to both reactors.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool active);
  // Zombie reactors leave their notifiers and call the writer no more.
  virtual void zynDoZombieReactors(bool zombie);
  virtual void zeroReferencesIs(bool);

  Zyn::ListRaw& notifiees() const { return notifiees_; }
  Zyn::ListRaw* zynNotifieeList() const override { return &notifiees_; }
  Zyn::String8 zynNotifierName() const override { return name_; }

protected:
  BlobWriter(Zyn::String8 const& name, Zyn::Ptr<Mdio::Blob const> const& blob, Zyn::Ptr<Zyn::Clock const> const& clock,
             Zyn::Ptr<Hardware::VornRequest> const& request);
  ~BlobWriter() override;

private:
  Zyn::String8 blobKeyText() const;
  // True when the work of internal state s may run: the writer is past
  // constructed and in s. Otherwise traced and false.
  bool inWorkState(InternalState s, char const* work) const;
  // False (traced) while the writer is still being constructed.
  bool pastConstructed(char const* work) const;
  // Ends the write as failed for a reason of the writer's own (not the request's).
  void doFailWrite(Zyn::String8 const& why);
  // The road of one bloblet once it is found.
  void doWriteBloblet(Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Mdio::Bloblet> const& bloblet);

  Zyn::String8 name_;
  State state_ = constructed;
  Zyn::Ptr<Mdio::Blob const> blob_;
  ZynClock::Ptr clock_;
  ZynRequest::Ptr request_;
  bool notificationActive_ = false;
  mutable Zyn::ListRaw notifiees_;
};

ZYN_NESTED_ENUM_DECLARE(PELLIX_API, BlobWriter, State)
ZYN_NESTED_ENUM_DECLARE(PELLIX_API, BlobWriter, Status)
ZYN_NESTED_ENUM_DECLARE(PELLIX_API, BlobWriter, InternalState)

// A new writer with these four values, notification on, in state constructed.
PELLIX_API BlobWriter::Ptr blobWriterFactory(Zyn::String8 name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                             Zyn::Ptr<Zyn::Clock const> const& clock,
                                             Zyn::Ptr<Hardware::VornRequest> const& request);

// Makes and holds one writer once initialized is set, on the process clock, named
// like the creator. Made only by a writer root.
class PELLIX_API BlobWriterCreator : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(BlobWriterCreator)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<BlobWriterCreator, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(BlobWriter)
    ZYN_ON_SCALAR(Initialized)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<BlobWriterCreator, NotifieeConst> {};

  static constexpr Zyn::AttributeId blobId = 258;
  static constexpr Zyn::AttributeId requestId = 259;
  static constexpr Zyn::AttributeId blobWriterId = 260;
  static constexpr Zyn::AttributeId handleInitializedId = 261;

  static Ptr BlobWriterCreatorIs(Zyn::Name const& name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                 Zyn::Ptr<Hardware::VornRequest> const& request);

  Zyn::Ptr<Mdio::Blob const> const& blob() const { return blob_; }
  Zyn::Ptr<Hardware::VornRequest> const& request() const { return request_; }

  // The writer held: the one held when it has these four values, else a new one
  // that replaces it (the replaced one is switched off, as by blobWriterDel).
  Zyn::Ptr<BlobWriter> const& blobWriter() const { return blobWriter_; }
  Zyn::Ptr<BlobWriter> blobWriterIs(Zyn::String8 name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                    Zyn::Ptr<Zyn::Clock const> const& clock,
                                    Zyn::Ptr<Hardware::VornRequest> const& request);
  // Drops the writer and switches its notification off; null when none.
  Zyn::Ptr<BlobWriter> blobWriterDel();

  // true makes the writer (not started); false changes nothing but the flag. When
  // the writer cannot be made the flag goes back to false.
  ZYN_MUTABLE_HANDLED(bool, initialized, Initialized, 262, handleInitialized)
  void handleInitialized();

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  BlobWriterCreator(Zyn::Name const& name, Zyn::Ptr<Mdio::Blob const> const& blob,
                    Zyn::Ptr<Hardware::VornRequest> const& request)
      : Zyn::Entity(name), blob_(blob), request_(request) {}
  ~BlobWriterCreator() override;

private:
  Zyn::Ptr<Mdio::Blob const> blob_;
  Zyn::Ptr<Hardware::VornRequest> request_;
  Zyn::Ptr<BlobWriter> blobWriter_;
};

// Holds one writer creator. It has no notifiee interface: nobody hears of its
// changes.
class PELLIX_API BlobWriterRoot : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(BlobWriterRoot)
  class GenericIf_;

  static constexpr Zyn::AttributeId writerCreatorId = 258;

  static Ptr BlobWriterRootIs(Zyn::Name const& name);

  // The creator held when it has this name, blob and request; else a new one that
  // replaces it (the old one is detached).
  Zyn::Ptr<BlobWriterCreator> const& writerCreator() const { return writerCreator_; }
  Zyn::Ptr<BlobWriterCreator> writerCreatorIs(Zyn::Name name, Zyn::Ptr<Mdio::Blob const> const& blob,
                                              Zyn::Ptr<Hardware::VornRequest> const& request);
  Zyn::Ptr<BlobWriterCreator> writerCreatorDel();

  // The framework's flag alone: no notification.
  void isNondestructingIs(bool b) override { Zyn::PtrInterface::isNondestructingIs(b); }

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  explicit BlobWriterRoot(Zyn::Name const& name) : Zyn::Entity(name) {}
  ~BlobWriterRoot() override;

private:
  Zyn::Ptr<BlobWriterCreator> writerCreator_;
};

// A new writer root without parent.
PELLIX_API BlobWriterRoot::Ptr blobWriterRootFactory(Zyn::Name name);

// Registers the writer unit's six types with the type registry: once per
// process, and only while the introspection reactor is active.
PELLIX_API void registerMdioBlobWriterTypes();

}  // namespace Mdio
