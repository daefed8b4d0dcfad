// The MDIO client of one agent, the process-wide directory of clients and the
// poller that waits for the client's mounts.
#pragma once

#include <cstdint>

#include "hardware/Ids.h"
#include "pellix/Config.h"
#include "pellix/Export.h"
#include "quorl/Client.h"
#include "units/Units.h"
#include "zyn/mount/Dir.h"
#include "zyn/pattern/Collections.h"
#include "zyn/pattern/Iterators.h"
#include "zyn/pattern/Pattern.h"
#include "zyn/runtime/Clock.h"

namespace Pellix {

class Client;

// Polls, on the activity manager's clock, until both mounts of its client are
// complete, then hands the request table and the bus status to the client. The
// first poll comes at the next clock service, the following ones after 0.05 s,
// doubling up to 5.0 s, for as long as the mounts stay incomplete.
class PELLIX_API MdioMountCompletePoller : public Zyn::Clock::Notifiee {
 public:
  using Ptr = Zyn::Ptr<MdioMountCompletePoller>;
  using PtrConst = Zyn::Ptr<MdioMountCompletePoller const>;
  class GenericIf_;

  static constexpr Zyn::AttributeId clockId = 262;
  static constexpr Zyn::AttributeId notifierId = 263;
  static constexpr Zyn::AttributeId clientId = 264;
  static constexpr Zyn::AttributeId delayId = 265;
  static constexpr Zyn::AttributeId maxDelayId = 266;
  static constexpr Zyn::AttributeId handleTimeId = 267;

  // Registers with the clock without polling; the first poll comes at the clock's
  // next service.
  MdioMountCompletePoller(Zyn::Ptr<Zyn::Clock> const& clock, Zyn::Ptr<Client> const& client);
  ~MdioMountCompletePoller() override;

  Zyn::Ptr<Zyn::Clock> clock() const;
  // Same as notifierIs.
  void clockIs(Zyn::Ptr<Zyn::Clock> const& clock);
  // Another clock: stored, polled at once (unless a zombie), registered again.
  void notifierIs(Zyn::Ptr<Zyn::PtrInterface const> const& notifier) override;

  Zyn::Ptr<Client> const& client() const { return client_; }

  // The current back-off in seconds; delayIs stores without notification.
  double delay() const { return delay_; }
  void delayIs(double const& d) { delay_ = d; }
  double maxDelay() const { return 5.0; }

  void onTime() override;
  // One poll.
  void handleTime();

  void hasNotificationActiveIs(bool active) override;
  // A zombie ignores its clock.
  void zynDoZombieReactors(bool zombie);
  bool zynZombie() const { return zombie_; }

  Zyn::ZynType* fwkType() const override { return _fwkType(); }
  static Zyn::ZynType* _fwkType();

 private:
  Zyn::Ptr<Client> client_;
  double delay_ = 0.0;
  bool zombie_ = false;
};

// The MDIO client of one agent: the request table and the bus status it shares
// with the agent (mounted from the agent's socket, or made in the process when
// MDIO_AGENT_LOCAL is set), the requests issued before both are there, and the
// callbacks of the outstanding requests (in the base) by transaction id.
class PELLIX_API Client : public QuorlClient::Client {
 public:
  ZYN_ENTITY_TYPE(Client)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<Client, QuorlClient::Client::NotifieeConst> {
   public:
    ZYN_ON_SCALAR(Config)
    ZYN_ON_SCALAR(Status)
    ZYN_ON_SCALAR(MountCompletePoller)
    ZYN_ON_SCALAR(StatusReactor)
    ZYN_ON_SCALAR(MdioDir)
    ZYN_ON_SCALAR(PendingRequestMetadata)
    ZYN_ON_COLLECTION(PendingRequest, std::uint32_t)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Client, NotifieeConst> {};

  static constexpr Zyn::AttributeId clientNameId = 386;
  static constexpr Zyn::AttributeId mdioAgentIdId = 387;
  static constexpr Zyn::AttributeId configId = 388;
  static constexpr Zyn::AttributeId statusId = 389;
  static constexpr Zyn::AttributeId mountCompletePollerId = 390;
  static constexpr Zyn::AttributeId handleMountCompleteId = 391;
  static constexpr Zyn::AttributeId statusReactorId = 392;
  static constexpr Zyn::AttributeId doNewRequestId = 393;
  static constexpr Zyn::AttributeId mdioDirId = 394;
  static constexpr Zyn::AttributeId pendingRequestMetadataId = 395;
  static constexpr Zyn::AttributeId pendingRequestId = 396;

  // Head index (first element) and next index (least index the next appended
  // element may get) of the pending queue.
  struct PendingRequestMetadata {
    std::uint32_t headIndex = 0;
    std::uint32_t nextIndex = 0;
    bool operator==(PendingRequestMetadata const& o) const {
      return headIndex == o.headIndex && nextIndex == o.nextIndex;
    }
    bool operator!=(PendingRequestMetadata const& o) const { return !(*this == o); }
  };

  // One queued request and its index.
  struct ZynPendingRequest : Zyn::PtrInterface {
    ZynPendingRequest(std::uint32_t i, Pellix::Request const& r) : index(i), value(r) {}
    std::uint32_t index;
    Pellix::Request value;
  };
  using PendingRequestQueue = Zyn::LinkQueue<ZynPendingRequest>;

  // Walks the pending queue in ascending index order.
  class PendingRequestIteratorConst {
   public:
    PendingRequestIteratorConst() = default;
    explicit PendingRequestIteratorConst(PendingRequestQueue const& q) : q_(&q), it_(q.begin()) {}
    // Stands on index, or on the next greater one when it is absent.
    PendingRequestIteratorConst(PendingRequestQueue const& q, std::uint32_t index) : q_(&q), it_(q.lowerBound(index)) {}
    bool isMemberOf(std::uint32_t index) const { return q_ && q_->find(index); }
    bool nonNull() const { return q_ && it_ != q_->end(); }
    explicit operator bool() const { return nonNull(); }
    std::uint32_t key() const { return it_->first; }
    Zyn::Ptr<ZynPendingRequest> const& node() const { return it_->second; }
    Pellix::Request const& operator*() const { return it_->second->value; }
    Pellix::Request const* operator->() const { return &it_->second->value; }
    PendingRequestIteratorConst& operator++() {
      ++it_;
      return *this;
    }

   protected:
    PendingRequestQueue const* q_ = nullptr;
    PendingRequestQueue::const_iterator it_;
  };
  class PendingRequestIterator : public PendingRequestIteratorConst {
   public:
    PendingRequestIterator() = default;
    explicit PendingRequestIterator(Client* owner);
    PendingRequestIterator(Client* owner, std::uint32_t index);
    // Removes the current element after stepping past it, and notifies.
    void deleteNotify();

   private:
    Client* owner_ = nullptr;
  };

  // The creator used by the directory of clients; "null ValidPtr" when no object results.
  static Ptr ClientIs(Zyn::Name name, Zyn::String8 sysname, bool dieOnDisconnect, Zyn::Name clientName,
                      Hardware::QuorlAgentId mdioAgentId);

  // Start-up when the directory attaches the client: its directories, then the
  // entities made locally or the mounts and the poller. Names that go into socket
  // names, directories and URIs must be plain names (RangeException otherwise,
  // before anything is made).
  void handleParent(Zyn::Ptr<Zyn::Entity> const& oldParent) override;

  Hardware::QuorlAgentId fwkKey() const { return mdioAgentId_; }
  Zyn::Name const& clientName() const { return clientName_; }
  Hardware::QuorlAgentId mdioAgentId() const { return mdioAgentId_; }

  // The request table and the bus status. Both setters store without notifying,
  // then run handleMountComplete whenever both are held (changed or not).
  Zyn::Ptr<Pellix::Config> const& config() const { return config_; }
  void configIs(Zyn::Ptr<Pellix::Config> const& config);
  Zyn::Ptr<QuorlClient::Status> const& status() const { return status_; }
  void statusIs(Zyn::Ptr<QuorlClient::Status> const& status);

  // Readiness: starts (or re-points) the status reactor and moves the pending
  // queue into the request table. RangeException unless both entities are held.
  void handleMountComplete();

  Zyn::Ptr<MdioMountCompletePoller> const& mountCompletePoller() const { return mountCompletePoller_; }
  Zyn::Ptr<MdioMountCompletePoller> mountCompletePollerIs(Zyn::Ptr<Zyn::Clock> const& notifier,
                                                          Zyn::Ptr<Pellix::Client> const& client);
  Zyn::Ptr<MdioMountCompletePoller> mountCompletePollerDel();

  Zyn::Ptr<QuorlClient::StatusReactor> const& statusReactor() const { return statusReactor_; }
  Zyn::Ptr<QuorlClient::StatusReactor> statusReactorIs(Zyn::Ptr<QuorlClient::Status const> const& notifier,
                                                       Zyn::Ptr<QuorlClient::Client> const& client);
  Zyn::Ptr<QuorlClient::StatusReactor> statusReactorDel();

  // Issues one request: takes the next free transaction id, registers the
  // callback under it and writes the request into the table, or queues it while
  // the mounts are not complete. The outcome comes back through the callback
  // only. Refused with a RangeException, before anything changes, for a null
  // callback, a bloblet request with a device address, register address, data or
  // count, and when all 65536 transaction ids are taken.
  void doNewRequest(Pellix::Clause clause, Hardware::QuorlAccelId accelId, Hardware::Mdio::BusId busId,
                    Hardware::Mdio::PortAddr portAddr, U5 devAddr, U16 address, Zyn::String data, U16 count,
                    Zyn::String blobletPath, bool write, QuorlClient::Callback::Ptr const& callback);

  // The agent's response for xid in the bus status, if any: the callback is
  // called, then the request leaves the table and the callback is dropped. A
  // response under an xid that another client of the table holds is that
  // client's; the response last handed on under an xid is passed over until the
  // bus status removes it.
  void handleResponse(QuorlClient::Xid xid) override;

  // The agent's connection is gone (reported by the socket mount of the request
  // table): with dieOnDisconnect the process ends with a message on stderr;
  // otherwise the client waits for the mounts to complete again, queueing new
  // requests meanwhile.
  void handleConnectionLost();

  Zyn::Ptr<Zyn::Dir> const& mdioDir() const { return mdioDir_; }
  void mdioDirIs(Zyn::Ptr<Zyn::Dir> const& dir);

  // The pending queue.
  PendingRequestMetadata const& pendingRequestMetadata() const { return pendingRequestMetadata_; }
  // Stores both numbers and notifies, changed or not.
  void pendingRequestMetadataIs(PendingRequestMetadata const& m);
  void pendingRequestEnq(Pellix::Request const& request);
  Pellix::Request pendingRequestDeq();
  void pendingRequestIs(std::uint32_t index, Pellix::Request const& request);
  Pellix::Request pendingRequestDel(std::uint32_t index);
  void pendingRequestDelAll();
  Pellix::Request pendingRequest(std::uint32_t index) const;
  std::uint32_t pendingRequests() const { return pendingRequest_.size(); }
  PendingRequestIteratorConst pendingRequestIteratorConst() const {
    return PendingRequestIteratorConst(pendingRequest_);
  }
  PendingRequestIteratorConst pendingRequestIteratorConst(std::uint32_t index) const {
    return PendingRequestIteratorConst(pendingRequest_, index);
  }
  PendingRequestIterator pendingRequestIterator() { return PendingRequestIterator(this); }
  PendingRequestIterator pendingRequestIterator(std::uint32_t index) { return PendingRequestIterator(this, index); }
  PendingRequestQueue const& zynPendingRequestQueue() const { return pendingRequest_; }

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

 protected:
  Client(Zyn::Name const& name, Zyn::String8 const& sysname, bool dieOnDisconnect, Zyn::Name const& clientName,
         Hardware::QuorlAgentId mdioAgentId);
  ~Client() override;

 private:
  friend class PendingRequestIterator;
  class ConnectionWatch;
  class TableWatch;
  // Removal of an answered request; the table watch knows it for the client's own.
  void ownRequestDel(Zyn::Ptr<Pellix::Config> const& config, QuorlClient::Xid xid);
  // A request of the table changed: one removed by the agent fails its callback.
  void handleRequestGone(Pellix::Config const& table, QuorlClient::Xid xid);
  void renewStaleRequests();
  void tableRequestIs(Zyn::Ptr<Pellix::Config> const& config, Pellix::Request&& request);
  // The bus status holds under xid the answer last handed on under it.
  bool holdsAnswerHandedOn(QuorlClient::Xid xid) const;
  // The request table's adapter on the agent's connection; null in local mode.
  Zyn::Entity::ZynNboAttrLogSa* tableAdapter() const;
  void pendingRequestNotify(std::uint32_t index);
  void pendingRequestHeadUpdate();
  Zyn::Ptr<MdioMountCompletePoller> newMountCompletePoller(Zyn::Ptr<Zyn::Clock> const& clock,
                                                           Zyn::Ptr<Pellix::Client> const& client);
  Zyn::Ptr<QuorlClient::StatusReactor> newStatusReactor(Zyn::Ptr<QuorlClient::Status const> const& status,
                                                        Zyn::Ptr<QuorlClient::Client> const& client);

  Zyn::Name clientName_;
  Hardware::QuorlAgentId mdioAgentId_;
  Zyn::Ptr<Pellix::Config> config_;
  Zyn::Ptr<QuorlClient::Status> status_;
  Zyn::Ptr<MdioMountCompletePoller> mountCompletePoller_;
  Zyn::Ptr<QuorlClient::StatusReactor> statusReactor_;
  Zyn::Ptr<Zyn::Dir> mdioDir_;
  Zyn::Ptr<ConnectionWatch> connectionWatch_;
  Zyn::Ptr<TableWatch> tableWatch_;
  bool ownRemoval_ = false;
  // The connection was lost since the last readiness.
  bool remounted_ = false;
  // Answers already handed on, met while the resynced bus status is handed on.
  bool countingPassedOver_ = false;
  std::size_t passedOver_ = 0;
  PendingRequestMetadata pendingRequestMetadata_;
  PendingRequestQueue pendingRequest_;
};

// The clients of a process, one per agent id. The process-wide instance is
// Zyn::Entity::singleton<Pellix::MdioDir>().
class PELLIX_API MdioDir : public Zyn::Entity {
 public:
  ZYN_ENTITY_TYPE(MdioDir)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<MdioDir, Zyn::Entity::NotifieeConst> {
   public:
    ZYN_ON_COLLECTION(Pellix, Hardware::QuorlAgentId)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<MdioDir, NotifieeConst> {};

  static constexpr Zyn::AttributeId pellixId = 258;

  using PellixMap = Zyn::HashMap<Hardware::QuorlAgentId, Pellix::Client>;

  // Walks the clients in the map's order (over a copy of the keys, so removal
  // while walking is safe).
  class PellixIteratorConst : public Zyn::HashIteratorConst<Hardware::QuorlAgentId, Pellix::Client> {
   public:
    PellixIteratorConst() = default;
    explicit PellixIteratorConst(MdioDir const* owner) : HashIteratorConst(owner->pellix_) {}
    Zyn::Ptr<Pellix::Client> operator*() const { return node(); }
    Zyn::Ptr<Pellix::Client> operator->() const { return node(); }
    PellixIteratorConst& operator++() {
      HashIteratorConst::operator++();
      return *this;
    }
  };
  class PellixIterator : public PellixIteratorConst {
   public:
    PellixIterator() = default;
    explicit PellixIterator(MdioDir* owner) : PellixIteratorConst(owner), mutableOwner_(owner) {}
    // Removes the current client after stepping past it: its parent is cleared
    // and every notifiee hears onPellix(mdioAgentId).
    void deleteNotify();

   private:
    MdioDir* mutableOwner_ = nullptr;
  };

  static Ptr MdioDirIs(Zyn::Name const& name);

  // The client of the agent, created (and started) when absent. Another sysname,
  // dieOnDisconnect or clientName for an existing client is a NameInUseException.
  Zyn::Ptr<Pellix::Client> pellixIs(Zyn::String8 sysname, bool dieOnDisconnect, Zyn::Name clientName,
                                    Hardware::QuorlAgentId mdioAgentId);
  Zyn::Ptr<Pellix::Client> pellix(Hardware::QuorlAgentId mdioAgentId) const { return pellix_.find(mdioAgentId); }
  // Removes the client and returns it; null when absent.
  Zyn::Ptr<Pellix::Client> pellixDel(Hardware::QuorlAgentId mdioAgentId);
  void pellixDelAll();
  std::uint32_t pellixs() const { return pellix_.size(); }
  PellixIteratorConst pellixIteratorConst() const { return PellixIteratorConst(this); }
  PellixIterator pellixIterator() { return PellixIterator(this); }
  PellixMap const& zynPellixMap() const { return pellix_; }

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

 protected:
  explicit MdioDir(Zyn::Name const& name) : Zyn::Entity(name) {}
  ~MdioDir() override;

 private:
  Zyn::Ptr<Pellix::Client> newPellix(Zyn::String8 const& sysname, bool dieOnDisconnect, Zyn::Name const& clientName,
                                     Hardware::QuorlAgentId mdioAgentId);
  void pellixNotify(Hardware::QuorlAgentId mdioAgentId);
  PellixMap pellix_;
};

// A new root directory of clients.
PELLIX_API MdioDir::Ptr mdioDirFactory(Zyn::Name const& name);

// Registers the unit's types with the type registry while introspection is active.
PELLIX_API void registerPellixClientTypes();

}  // namespace Pellix
