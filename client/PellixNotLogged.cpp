// The MDIO client, the directory of clients and the mount-complete poller.
#include "pellix/PellixNotLogged.h"
#include "zyn/mount/SocketDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "zyn/runtime/Activity.h"
#include "zyn/mount/Mount.h"
#include "zyn/pattern/Reactors.h"
#include "zyn/core/Text.h"
#include "zyn/runtime/Trace.h"

namespace Pellix {

namespace {

// Made at load: the transaction path checks its level on every call.
Zyn::TraceHandle const pellixTrace("Pellix", false);

#define PELLIX_TRACE(level, function, streamExpression) \
  ZYN_TRACE(pellixTrace, level, "<unknown>", "PellixNotLogged", function, streamExpression)

using Zyn::printable;

// "%02x%02x" per 16-bit word, bytes beyond the data counting as 0.
Zyn::String8 hexWords(Zyn::String8 const& data, unsigned words) {
  Zyn::String8 out;
  out.reserve(4 * std::size_t(words));
  auto byte = [&](std::size_t i) -> unsigned { return i < data.size() ? data.bytes()[i] : 0u; };
  for (unsigned i = 0; i < words; ++i)
    out += Zyn::format("%02x%02x", byte(2 * std::size_t(i)), byte(2 * std::size_t(i) + 1));
  return out;
}

// Socket names, system names and client names end up in socket paths, directory
// names and mount URIs: only plain names of at most maxNameLength characters may
// do so (the socket directory's rule).
constexpr std::size_t maxNameLength = 64;

void requirePlainName(char const* what, Zyn::String8 const& s, bool bounded = true) {
  if (bounded && s.size() > maxNameLength)
    Zyn::throwRangeException(Zyn::format("Pellix::Client: the %s ", what) + printable(s.substr(0, maxNameLength)) +
                             Zyn::format("... is %zu characters long, above the %zu allowed", s.size(), maxNameLength));
  if (Zyn::socketNameValid(s)) return;
  Zyn::throwRangeException(Zyn::String8("Pellix::Client: the ") + what + " " + Zyn::valueToStrep(s) +
                           " is not a plain name (letters, digits, '.', '_', '-', not starting with '.')");
}

// The binary request record without its data and bloblet path.
std::size_t const requestFixedSize = Zyn::valueWireSize(Pellix::Request());

}  // namespace

// ---- type objects ------------------------------------------------------------------------

ZYN_OBJECT_TYPE_DEFINE(MdioMountCompletePoller, "Pellix::MdioMountCompletePoller", "MdioMountCompletePoller",
                       Zyn::entityNotifieeType())

ZYN_ENTITY_TYPE_DEFINE(Client, QuorlClient::Client, "Pellix::Client", "Client", nullptr)
ZYN_ENTITY_TYPE_DEFINE(MdioDir, Zyn::Entity, "Pellix::MdioDir", "MdioDir", &MdioDir::MdioDirIs)

namespace {
// Loading the library puts the unit's types in the type tree.
struct ClientTypesAtLoad {
  ClientTypesAtLoad() {
    MdioMountCompletePoller::_fwkType();
    Client::_fwkType();
    MdioDir::_fwkType();
  }
} clientTypesAtLoad;
}  // namespace

// ---- the mount-complete poller -------------------------------------------------------------

MdioMountCompletePoller::MdioMountCompletePoller(Zyn::Ptr<Zyn::Clock> const& clock, Zyn::Ptr<Client> const& client)
    : client_(client) {
  // The base's notifierIs stores the clock without polling; the minimum time stays
  // 0, so the clock calls onTime at its next service.
  Zyn::Clock::Notifiee::notifierIs(clock);
  isRegisteredNotifieeIs(true);
}

MdioMountCompletePoller::~MdioMountCompletePoller() {
  zynDoZombieReactors(true);
  client_ = nullptr;
}

Zyn::Ptr<Zyn::Clock> MdioMountCompletePoller::clock() const { return notifier(); }

void MdioMountCompletePoller::clockIs(Zyn::Ptr<Zyn::Clock> const& clock) { notifierIs(clock); }

void MdioMountCompletePoller::notifierIs(Zyn::Ptr<Zyn::PtrInterface const> const& notifier) {
  Zyn::Ptr<Zyn::Clock const> clock(dynamic_cast<Zyn::Clock const*>(notifier.ptr()));
  if (clock == this->notifier()) return;
  Zyn::Clock::Notifiee::notifierIs(clock);
  if (clock && !zombie_) handleTime();
  isRegisteredNotifieeIs(true);
}

void MdioMountCompletePoller::onTime() {
  if (!zombie_) handleTime();
}

void MdioMountCompletePoller::handleTime() {
  Ptr self(this);
  Zyn::Ptr<Client> client = client_;
  if (!client) return;
  Zyn::Name const name = client->clientName();
  Zyn::Dir::Ptr dir = client->mdioDir();
  Zyn::Dir::Ptr configDir = dir ? dir->dir("config") : Zyn::Dir::Ptr();
  Zyn::Dir::Ptr statusDir = dir ? dir->dir("status") : Zyn::Dir::Ptr();
  bool complete = configDir && statusDir && configDir->instMountComplete(name) && statusDir->instMountComplete(name);
  if (complete) {
    PELLIX_TRACE(9, "handleTime", "handleTime: mountComplete");
    auto config = Zyn::ptr_cast<Pellix::Config>(configDir->entityPtr(name));
    auto status = Zyn::ptr_cast<QuorlClient::Status>(statusDir->entityPtr(name));
    if (config && status) {
      client->configIs(config);
      ZYN_INVARIANT(client_->config());
      client->statusIs(status);
      ZYN_INVARIANT(client_->status());
      timeMinIs(never);
      return;
    }
    // What the mounts bound is not what they were asked for: keep polling.
    PELLIX_TRACE(1, "handleTime",
                 "handleTime: mounts of "
                     << printable(name) << " complete without a Pellix::Config and a QuorlClient::Status; polling on");
  } else {
    PELLIX_TRACE(9, "handleTime", "handleTime: mount not complete.");
  }
  // 0.05 s after the first poll, doubling up to maxDelay; a delay that is not a
  // positive number (set from outside) starts over.
  delay_ = delay_ > 0.0 ? std::min(2.0 * delay_, maxDelay()) : 0.05;
  timeMinIs(Zyn::now() + delay_);
}

void MdioMountCompletePoller::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Zyn::Clock::Notifiee::hasNotificationActiveIs(active);
}

void MdioMountCompletePoller::zynDoZombieReactors(bool zombie) {
  if (zombie != zombie_ && notifierBase()) hasNotificationActiveIs(!zombie);
  zombie_ = zombie;
}

// ---- the client: construction, attributes -------------------------------------------------

// Hears the socket mount of the request table report a lost connection. The
// client holds it and detaches it before it goes, so the back-pointer is not
// counted.
class Client::ConnectionWatch : public Zyn::SocketMount::NotifieeConst {
 public:
  explicit ConnectionWatch(Client* client) : client_(client) {}
  void onConnectionLost() override {
    if (client_) client_->handleConnectionLost();
  }
  Client* client_;
};

// Hears the changes of a mounted request table for the client; detached before
// the client goes. The table is held as the notifier.
class Client::TableWatch : public Pellix::Config::NotifieeConst {
 public:
  explicit TableWatch(Client* client) : client_(client) {}
  void tableIs(Zyn::Ptr<Pellix::Config> const& table) {
    notifierIs(table);
    if (table) isRegisteredNotifieeIs(true);
  }
  void onRequest(QuorlClient::Xid const& xid) override {
    Pellix::Config const* table = notifierPtr();
    if (client_ && table && !client_->ownRemoval_) client_->handleRequestGone(*table, xid);
  }
  Client* client_;
};

Client::Client(Zyn::Name const& name, Zyn::String8 const& sysname, bool dieOnDisconnect, Zyn::Name const& clientName,
               Hardware::QuorlAgentId mdioAgentId)
    : QuorlClient::Client(name, sysname, dieOnDisconnect), clientName_(clientName), mdioAgentId_(mdioAgentId) {
  nextXidIs(0);
}

Client::Ptr Client::ClientIs(Zyn::Name name, Zyn::String8 sysname, bool dieOnDisconnect, Zyn::Name clientName,
                             Hardware::QuorlAgentId mdioAgentId) {
  return Zyn::validPtr(Ptr(new Client(name, sysname, dieOnDisconnect, clientName, mdioAgentId)));
}

Client::~Client() {
  mountCompletePollerDel();
  statusReactorDel();
  if (connectionWatch_) {
    connectionWatch_->client_ = nullptr;
    connectionWatch_->notifierIs(nullptr);
    connectionWatch_ = nullptr;
  }
  if (tableWatch_) {
    tableWatch_->client_ = nullptr;
    tableWatch_->isRegisteredNotifieeIs(false);
    tableWatch_->tableIs(nullptr);
    tableWatch_ = nullptr;
  }
  pendingRequest_.clear();
  mdioDir_ = nullptr;
  statusReactor_ = nullptr;
  mountCompletePoller_ = nullptr;
  status_ = nullptr;
  config_ = nullptr;
  clientName_.clear();
}

Zyn::String8 Client::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case clientNameId:
      return "clientName";
    case mdioAgentIdId:
      return "mdioAgentId";
    case configId:
      return "config";
    case statusId:
      return "status";
    case mountCompletePollerId:
      return "mountCompletePoller";
    case handleMountCompleteId:
      return "handleMountComplete";
    case statusReactorId:
      return "statusReactor";
    case doNewRequestId:
      return "doNewRequest";
    case mdioDirId:
      return "mdioDir";
    case pendingRequestId:
      return "pendingRequest";
    default:
      return QuorlClient::Client::attributeString(id);
  }
}

void Client::configIs(Zyn::Ptr<Pellix::Config> const& config) {
  if (config_ != config) {
    config_ = config;
    // Only a mounted table gets records from the agent.
    if (config_ && !mountTableSocket().empty()) {
      if (!tableWatch_) tableWatch_ = Zyn::Ptr<TableWatch>(new TableWatch(this));
      tableWatch_->tableIs(config_);
    }
  }
  if (config_ && status_) handleMountComplete();
}

void Client::statusIs(Zyn::Ptr<QuorlClient::Status> const& status) {
  if (status_ != status) status_ = status;
  if (config_ && status_) handleMountComplete();
}

void Client::mdioDirIs(Zyn::Ptr<Zyn::Dir> const& dir) {
  Zyn::setAttr<NotifieeConst>(
      *this, mdioDir_, dir, mdioDirId, [] {}, [](auto& n) { n.onMdioDir(); });
}

// ---- start-up ----------------------------------------------------------------------------

namespace {
// Creates the entity of a registered type under the name and finds it again;
// anything else found there is refused.
template <class T>
Zyn::Ptr<T> localEntity(Zyn::Dir::Ptr const& dir, Zyn::Name const& name, char const* typeName) {
  dir->entityIs(name, typeName);
  auto e = Zyn::ptr_cast<T>(dir->entityRef(name));
  if (!e)
    Zyn::throwRangeException("Pellix::Client: " + Zyn::valueToStrep(Zyn::String8(dir->fullName() + "/" + name)) +
                             " holds no " + typeName);
  return e;
}
}  // namespace

namespace {
// The xid space of the clients of one request table: the table's directory and
// name, held so that the key stays that directory's.
class TableXids : public QuorlClient::XidSpace {
 public:
  using Key = std::pair<Zyn::Dir const*, Zyn::Name>;
  static QuorlClient::XidSpace::Ptr of(Zyn::Dir::Ptr const& dir, Zyn::Name const& name) {
    Key key{dir.ptr(), name};
    if (auto it = all().find(key); it != all().end()) return QuorlClient::XidSpace::Ptr(it->second);
    Zyn::Ptr<TableXids> space(new TableXids(dir, name));
    all()[key] = space.ptr();
    return space;
  }
  ~TableXids() override { all().erase(Key{dir_.ptr(), name_}); }

 private:
  TableXids(Zyn::Dir::Ptr const& dir, Zyn::Name const& name) : dir_(dir), name_(name) {}
  static std::map<Key, TableXids*>& all() {
    static auto* m = new std::map<Key, TableXids*>();
    return *m;
  }
  Zyn::Dir::Ptr dir_;
  Zyn::Name name_;
};
}  // namespace

void Client::handleParent(Zyn::Ptr<Zyn::Entity> const&) {
  if (!parent()) return;

  Zyn::String8 const agent = Zyn::format("%d", int(mdioAgentId_.value()));
  bool const local = std::getenv("MDIO_AGENT_LOCAL") != nullptr;
  Zyn::String8 socket;
  if (!local) {
    char const* base = std::getenv("MDIOAGENTSOCKNAME");
    Zyn::String8 baseName = base ? Zyn::String8(base) : Zyn::String8("mdio");
    requirePlainName("socket base name", baseName);
    socket = mdioAgentId_.value() == 0 ? baseName : Zyn::format("%s%d", baseName.c_str(), int(mdioAgentId_.value()));
  }
  // Everything that goes into a directory name, a socket name or a URI is checked
  // before anything is made.
  requirePlainName("sysname", sysname());
  requirePlainName("client name", clientName_);
  if (!local) {
    requirePlainName("socket name", socket, false);
    // Refused now rather than at every connection attempt for ever.
    Zyn::socketPath(Zyn::socketDirFromEnvironment(), socket);
  }

  mdioDir_ = Zyn::globalDir()->dirIs(sysname())->dirIs("mdio")->dirIs(agent);
  Zyn::Dir::Ptr configDir = mdioDir_->dirIs("config");
  Zyn::Dir::Ptr statusDir = mdioDir_->dirIs("status");
  // Every live client of this table takes its xids from one space.
  xidSpaceIs(TableXids::of(configDir, clientName_));

  if (local) {
    PELLIX_TRACE(0, "handleParent", "Creating local Pellix");
    configIs(localEntity<Pellix::Config>(configDir, clientName_, "Pellix::Config"));
    ZYN_INVARIANT(config_);
    statusIs(localEntity<QuorlClient::Status>(statusDir, clientName_, "QuorlClient::Status"));
    ZYN_INVARIANT(status_);
    return;
  }

  PELLIX_TRACE(0, "handleParent", "Mounting Pellix on socket " << socket);
  doSetupMountTable(socket);
  Zyn::String8 const path = "tbl://" + socket + "/" + sysname() + "/mdio/" + agent;
  configDir->dirIs(clientName_);
  configDir->mountIs(clientName_, Zyn::EntityUri(path + "/config/" + clientName_ + "?type=Pellix::Config;flags=wm"));
  statusDir->dirIs(clientName_);
  statusDir->mountIs(clientName_,
                     Zyn::EntityUri(path + "/status/" + clientName_ + "?type=QuorlClient::Status;flags=-w"));
  // Both mounts share the agent's connection: the table's mount reports its loss.
  if (auto mount = Zyn::ptr_cast<Zyn::SocketMount>(configDir->mount(clientName_))) {
    if (!connectionWatch_) connectionWatch_ = Zyn::Ptr<ConnectionWatch>(new ConnectionWatch(this));
    connectionWatch_->notifierIs(mount);
    connectionWatch_->isRegisteredNotifieeIs(true);
  }
  mountCompletePollerIs(Zyn::activityManager()->config()->clock(), Ptr(this));
}

void Client::handleMountComplete() {
  if (!(config_ && status_))
    Zyn::throwRangeException("Pellix::Client::handleMountComplete: config_ && status_ are not both held");
  Ptr self(this);
  Zyn::Ptr<Pellix::Config> config = config_;
  // Before the first answer of the new connection is handed on: the removals of
  // what is handed on below go on this connection, and what the callbacks issue
  // goes through tableRequestIs, so none of it needs a renewal.
  if (remounted_) {
    remounted_ = false;
    renewStaleRequests();
  }
  // The bus status as resynced holds answers already handed on: one line for them all.
  passedOver_ = 0;
  {
    Zyn::FlagScope counting(countingPassedOver_);
    statusReactorIs(status_, self);
  }
  if (passedOver_)
    PELLIX_TRACE(1, "handleMountComplete",
                 "Pellix " << printable(clientName_) << ": passed over " << passedOver_
                           << " answers of the bus status already handed on");
  // Over a copy: what the table's notifiees set off may touch the queue.
  std::vector<Pellix::Request> queued;
  queued.reserve(pendingRequest_.size());
  for (auto it = pendingRequestIteratorConst(); it; ++it) queued.push_back(*it);
  for (auto const& request : queued) {
    PELLIX_TRACE(9, "handleMountComplete", "Dequeuing request " << request.xid() << " from pending request queue.");
    tableRequestIs(config, Pellix::Request(request));
  }
  pendingRequestDelAll();
  PELLIX_TRACE(0, "handleMountComplete", "Pellix is now ready to process requests");
}

// After a lost connection the agent may not have applied this client's removal
// of an answered request: the bus status, as resynced, still holds under its xid
// the answer handed on before, and the agent will not answer the new request
// under that xid. That also proves that the agent has not taken the new request,
// which therefore goes again, once, as a deletion followed by the request. A
// request whose xid holds anything else may have been taken and never goes again.
void Client::renewStaleRequests() {
  auto sa = tableAdapter();
  if (!sa || !config_ || !status_) return;
  std::vector<QuorlClient::Xid> stale;
  for (auto it = config_->requestIteratorConst(); it; ++it) {
    QuorlClient::Xid const xid = it.key();
    if (xidHeld(xid) && holdsAnswerHandedOn(xid)) stale.push_back(xid);
  }
  if (stale.empty()) return;
  PELLIX_TRACE(1, "handleMountComplete",
               "Pellix " << printable(clientName_) << ": " << stale.size()
                         << " requests go to the agent again as new ones: it holds answers already handed on under "
                            "their xids");
  for (QuorlClient::Xid xid : stale) sa->zynElementRenew(Pellix::Config::requestId, &xid);
}

// A request that goes into the table under an xid whose answer, handed on over a
// connection since lost, the bus status still holds: the agent may not have
// applied the removal of the request before it, and would take this one for a
// change of that one and never answer it. Its deletion goes first.
void Client::tableRequestIs(Zyn::Ptr<Pellix::Config> const& config, Pellix::Request&& request) {
  QuorlClient::Xid const xid = request.xid();
  if (xidSpace()->answeredEarlier(xid) && holdsAnswerHandedOn(xid))
    if (auto sa = tableAdapter()) sa->zynElementDeletionOwed(Pellix::Config::requestId, &xid);
  config->requestIs(std::move(request));
}

bool Client::holdsAnswerHandedOn(QuorlClient::Xid xid) const {
  auto const* response = status_ ? status_->zynResponseMap().find(xid) : nullptr;
  return response && xidSpace()->stale(xid, response->value.serial());
}

Zyn::Entity::ZynNboAttrLogSa* Client::tableAdapter() const {
  Zyn::Dir::Ptr configDir = mdioDir_ ? mdioDir_->dir("config") : Zyn::Dir::Ptr();
  auto mount = configDir ? Zyn::ptr_cast<Zyn::SocketMount>(configDir->mount(clientName_)) : Zyn::SocketMount::Ptr();
  return mount ? mount->adapter().ptr() : nullptr;
}

void Client::handleConnectionLost() {
  Ptr self(this);
  xidSpace()->connectionLost();
  if (dieOnDisconnect()) {
    PELLIX_TRACE(0, "handleConnectionLost",
                 "Lost the connection to MDIO agent " << int(mdioAgentId_.value()) << " on socket "
                                                      << printable(mountTableSocket()) << "; exiting");
    std::fflush(nullptr);
    std::fprintf(stderr,
                 "Pellix: lost the connection to MDIO agent %d (socket '%s'); the client dies on disconnect, "
                 "exiting\n",
                 int(mdioAgentId_.value()), printable(mountTableSocket()).c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  PELLIX_TRACE(0, "handleConnectionLost",
               "Lost the connection to MDIO agent " << int(mdioAgentId_.value()) << " on socket "
                                                    << printable(mountTableSocket())
                                                    << "; waiting for the agent to come back");
  // Only a mounted client waits for its mounts again; a local one has none.
  if (mountTableSocket().empty()) return;
  remounted_ = true;
  // New requests queue until both mounts are complete again; the poller then
  // hands the entities back and the queue goes into the table.
  config_ = nullptr;
  status_ = nullptr;
  // Detached from the bus status, the status reactor hands on every response the
  // status holds once readiness points it there again.
  if (statusReactor_) statusReactor_->notifierIs(nullptr);
  auto poller = mountCompletePoller_;
  if (!poller) {
    mountCompletePollerIs(Zyn::activityManager()->config()->clock(), self);
    return;
  }
  poller->delayIs(0.0);
  poller->timeMinIs(0.0);
}

// ---- reactor attributes --------------------------------------------------------------------

Zyn::Ptr<MdioMountCompletePoller> Client::mountCompletePollerIs(Zyn::Ptr<Zyn::Clock> const& notifier,
                                                                Zyn::Ptr<Pellix::Client> const& client) {
  if (auto held = mountCompletePoller_) {
    held->notifierIs(notifier);
    if (held->client() == client) return held;
  }
  return newMountCompletePoller(notifier, client);
}

Zyn::Ptr<MdioMountCompletePoller> Client::newMountCompletePoller(Zyn::Ptr<Zyn::Clock> const& clock,
                                                                 Zyn::Ptr<Pellix::Client> const& client) {
  Ptr self(this);
  Zyn::Ptr<MdioMountCompletePoller> poller(new MdioMountCompletePoller(clock, client));
  poller->hasNotificationActiveIs(true);
  // The old one is only released: whoever else holds it keeps it running.
  mountCompletePoller_ = poller;
  Zyn::notifyEach<NotifieeConst>(notifiees(), mountCompletePollerId, [](auto& n) { n.onMountCompletePoller(); });
  poller->hasNotificationActiveIs(true);
  return Zyn::validPtr(poller);
}

Zyn::Ptr<MdioMountCompletePoller> Client::mountCompletePollerDel() {
  Zyn::Ptr<MdioMountCompletePoller> old = std::move(mountCompletePoller_);
  mountCompletePoller_ = nullptr;
  if (!old) return old;
  Zyn::notifyEach<NotifieeConst>(notifiees(), mountCompletePollerId, [](auto& n) { n.onMountCompletePoller(); });
  old->hasNotificationActiveIs(false);
  return old;
}

Zyn::Ptr<QuorlClient::StatusReactor> Client::statusReactorIs(Zyn::Ptr<QuorlClient::Status const> const& notifier,
                                                             Zyn::Ptr<QuorlClient::Client> const& client) {
  if (auto held = statusReactor_) {
    held->notifierIs(notifier);
    if (held->client() == client) return held;
  }
  return newStatusReactor(notifier, client);
}

Zyn::Ptr<QuorlClient::StatusReactor> Client::newStatusReactor(Zyn::Ptr<QuorlClient::Status const> const& status,
                                                              Zyn::Ptr<QuorlClient::Client> const& client) {
  Ptr self(this);
  Zyn::Ptr<QuorlClient::StatusReactor> reactor(new QuorlClient::StatusReactor(status, client));
  reactor->hasNotificationActiveIs(true);
  // The old one is only released: whoever else holds it keeps it running.
  statusReactor_ = reactor;
  Zyn::notifyEach<NotifieeConst>(notifiees(), statusReactorId, [](auto& n) { n.onStatusReactor(); });
  reactor->hasNotificationActiveIs(true);
  return Zyn::validPtr(reactor);
}

Zyn::Ptr<QuorlClient::StatusReactor> Client::statusReactorDel() {
  Zyn::Ptr<QuorlClient::StatusReactor> old = std::move(statusReactor_);
  statusReactor_ = nullptr;
  if (!old) return old;
  Zyn::notifyEach<NotifieeConst>(notifiees(), statusReactorId, [](auto& n) { n.onStatusReactor(); });
  old->hasNotificationActiveIs(false);
  return old;
}

// ---- issuing requests ------------------------------------------------------------------------

void Client::doNewRequest(Pellix::Clause clause, Hardware::QuorlAccelId accelId, Hardware::Mdio::BusId busId,
                          Hardware::Mdio::PortAddr portAddr, U5 devAddr, U16 address, Zyn::String data, U16 count,
                          Zyn::String blobletPath, bool write, QuorlClient::Callback::Ptr const& callback) {
  // Refusals come before anything changes.
  if (!callback) Zyn::throwRangeException("Pellix::Client::doNewRequest: null callback not allowed");
  bool const bloblet = !blobletPath.empty();
  if (bloblet && !((devAddr.value() == 0) && (address == 0) && (data == "") && (count == 0)))
    Zyn::throwRangeException(
        "Pellix::Client::doNewRequest: a bloblet request needs ( devAddr == 0 ) && ( address == 0 ) && "
        "( data == \"\" ) && ( count == 0 )");

  // A record that no frame of the log can carry would stay in the table unsent.
  std::size_t const size = requestFixedSize + (bloblet ? blobletPath.size() : data.size());
  if (size > Zyn::NboAttrLog::maxBodySize)
    Zyn::throwRangeException(Zyn::format("Pellix::Client::doNewRequest: a request record of %zu bytes is above the "
                                         "log's maximum of %zu",
                                         size, Zyn::NboAttrLog::maxBodySize));

  // The next xid, or the first one after it that no client of the table holds: a
  // request that was never answered keeps its xid.
  QuorlClient::Xid xid;
  try {
    xid = xidSpace()->freeFrom(nextXid());
  } catch (Zyn::RangeException const& e) {
    Zyn::throwRangeException(Zyn::String8("Pellix::Client::doNewRequest: ") + e.what());
  }
  nextXidIs((xid + 1) % xidSpace()->size);

  // Both traces below are of level 2: one check for the two.
  bool const traced = Zyn::traceBuilt(pellixTrace, 2);
  if (traced)
    PELLIX_TRACE(2, "doNewRequest",
                 printable(clientName_) << (write ? " WRITE" : " READ") << std::hex << " request xid:" << xid << " to "
                                        << accelId << ":" << busId << ":" << portAddr << " " << devAddr << "."
                                        << Zyn::format("%04x", unsigned(address)) << " count:" << count);

  Pellix::Request request(xid);
  request.clauseIs(clause);
  request.accelIdIs(accelId);
  request.busIdIs(busId);
  request.portAddrIs(portAddr);
  request.devAddrIs(devAddr);
  if (bloblet) {
    if (traced) PELLIX_TRACE(2, "doNewRequest", "blobletPath: " << printable(blobletPath));
    request.blobletPathIs(blobletPath);
  } else {
    if (traced) PELLIX_TRACE(2, "doNewRequest", "  data: " << hexWords(data, count));
    request.addressIs(address);
    request.dataIs(data);
    request.countIs(count);
  }
  request.writeIs(write);

  ZYN_INVARIANT(!xidHeld(xid));
  xidToCallbackIs(xid, callback);
  try {
    if (config_ && status_) {
      tableRequestIs(config_, std::move(request));
    } else {
      PELLIX_TRACE(
          9, "doNewRequest",
          "Pellix::Config and Pellix::Status not yet mounted. Adding request " << xid << " to pending request queue");
      pendingRequestEnq(request);
    }
  } catch (...) {
    xidToCallbackDel(xid);
    throw;
  }
}

// ---- responses ---------------------------------------------------------------------------------

void Client::handleResponse(QuorlClient::Xid xid) {
  if (!status_) return;
  // The response's view, read before the callback runs: one look-up, no copy of
  // the record.
  QuorlClient::Status::ZynResponse const* node = status_->zynResponseMap().find(xid);
  if (!node) return;
  Ptr self(this);
  // Changed only at start-up; held by this client.
  QuorlClient::XidSpace& space = *xidSpace();
  QuorlClient::Callback::Ptr callback = xidToCallback(xid);
  // Another client of the table waits for it.
  if (!callback && space.taken(xid)) return;
  QuorlClient::Response const& response = node->value;
  if (space.stale(xid, response.serial())) {
    if (countingPassedOver_)
      ++passedOver_;
    else if (callback || space.answeredBy(xid, this))
      PELLIX_TRACE(1, "handleResponse",
                   "Pellix " << printable(clientName_) << " got response xid:" << xid << " serial:" << response.serial()
                             << " again, an answer already handed on; passed over");
    return;
  }
  Zyn::Ptr<Pellix::Config> config = config_;
  if (!config || !config->zynRequestMap().contains(xid)) {
    PELLIX_TRACE(1, "handleResponse",
                 "Pellix " << printable(clientName_) << " got response xid:" << xid
                           << " for no request in the request table; ignored");
    return;
  }
  // A level enabled implies every lower one: one check for the traces of 2 and 9.
  bool const traced = Zyn::traceBuilt(pellixTrace, 2);
  if (traced) PELLIX_TRACE(2, "handleResponse", "Pellix " << printable(clientName_) << " got response xid:" << xid);
  space.answeredIs(xid, response.serial(), this);
  if (!callback) {
    // Nobody waits for it; removing the request tells the agent it was answered.
    PELLIX_TRACE(1, "handleResponse",
                 "Pellix " << printable(clientName_) << " got response xid:" << xid
                           << " for a request without a callback; request removed");
    ownRequestDel(config, xid);
    return;
  }
  if (traced)
    PELLIX_TRACE(9, "handleResponse",
                 "Pellix " << printable(clientName_) << " got response data:" << hexWords(response.data(), 1));
  QuorlClient::QuorlStatus const ok = response.code() == 0;
  callback->call(ok, response.data());
  ownRequestDel(config, xid);
  xidToCallbackDel(xid);
}

void Client::ownRequestDel(Zyn::Ptr<Pellix::Config> const& config, QuorlClient::Xid xid) {
  Zyn::FlagScope own(ownRemoval_);
  config->requestErase(xid);
}

// A request that leaves the table by a record from the agent would strand its
// callback: the callback fails, after the record has been applied, so that what it
// issues is sent.
void Client::handleRequestGone(Pellix::Config const& table, QuorlClient::Xid xid) {
  if (table.zynRequestMap().contains(xid)) return;
  QuorlClient::Callback::Ptr callback = xidToCallback(xid);
  if (!callback || !Zyn::Entity::ZynNboAttrLogSa::applyingRecordsTo(table)) return;
  PELLIX_TRACE(0, "handleRequestGone",
               "Pellix " << printable(clientName_) << " request xid:" << xid
                         << " was removed by the agent before its answer; its callback fails");
  Ptr self(this);
  Zyn::activityManager()->post([self, xid, callback] {
    if (self->xidToCallback(xid) != callback) return;
    self->xidToCallbackDel(xid);
    callback->call(false, Zyn::String8());
  });
}

// ---- the pending queue ---------------------------------------------------------------------------

Client::PendingRequestIterator::PendingRequestIterator(Client* owner)
    : PendingRequestIteratorConst(owner->pendingRequest_), owner_(owner) {}

Client::PendingRequestIterator::PendingRequestIterator(Client* owner, std::uint32_t index)
    : PendingRequestIteratorConst(owner->pendingRequest_, index), owner_(owner) {}

void Client::PendingRequestIterator::deleteNotify() {
  std::uint32_t index = key();
  ++*this;
  owner_->pendingRequestDel(index);
}

void Client::pendingRequestNotify(std::uint32_t index) {
  Zyn::notifyEach<NotifieeConst>(notifiees(), pendingRequestId, [index](auto& n) { n.onPendingRequest(index); });
}

void Client::pendingRequestHeadUpdate() {
  pendingRequestMetadata_.headIndex =
      pendingRequest_.empty() ? pendingRequestMetadata_.nextIndex : pendingRequest_.begin()->first;
}

void Client::pendingRequestMetadataIs(PendingRequestMetadata const& m) {
  pendingRequestMetadata_ = m;
  Zyn::notifyEach<NotifieeConst>(notifiees(), pendingRequestMetadataId, [](auto& n) { n.onPendingRequestMetadata(); });
}

void Client::pendingRequestEnq(Pellix::Request const& request) {
  bool const wasEmpty = pendingRequest_.empty();
  std::uint32_t index = pendingRequestMetadata_.nextIndex;
  if (!wasEmpty) {
    std::uint32_t last = std::prev(pendingRequest_.end())->first;
    if (last == UINT32_MAX) Zyn::throwRangeException("linkqueue index space full");
    index = std::max(index, last + 1);
  }
  if (index == UINT32_MAX || (!wasEmpty && std::uint32_t(index + 1) == pendingRequestMetadata_.headIndex))
    Zyn::throwRangeException("linkqueue index space full");
  pendingRequestMetadata_.nextIndex = index;
  pendingRequest_.enq(index, Zyn::Ptr<ZynPendingRequest>(new ZynPendingRequest(index, request)));
  pendingRequestMetadata_.nextIndex = index + 1;
  if (wasEmpty) pendingRequestMetadata_.headIndex = index;
  pendingRequestNotify(index);
}

Pellix::Request Client::pendingRequestDeq() {
  if (pendingRequest_.empty()) return Pellix::Request();
  std::uint32_t index = pendingRequest_.begin()->first;
  auto node = pendingRequest_.remove(index);
  pendingRequestHeadUpdate();
  pendingRequestNotify(index);
  return node->value;
}

void Client::pendingRequestIs(std::uint32_t index, Pellix::Request const& request) {
  if (auto node = pendingRequest_.find(index)) {
    if (node->value == request) return;
    node->value = request;
  } else {
    bool const wasEmpty = pendingRequest_.empty();
    if (index == UINT32_MAX || (!wasEmpty && index < pendingRequestMetadata_.headIndex))
      Zyn::throwRangeException("linkqueue index out of range");
    pendingRequest_.enq(index, Zyn::Ptr<ZynPendingRequest>(new ZynPendingRequest(index, request)));
    if (index >= pendingRequestMetadata_.nextIndex) pendingRequestMetadata_.nextIndex = index + 1;
    pendingRequestHeadUpdate();
  }
  pendingRequestNotify(index);
}

Pellix::Request Client::pendingRequestDel(std::uint32_t index) {
  auto node = pendingRequest_.remove(index);
  if (!node) return Pellix::Request();
  pendingRequestHeadUpdate();
  pendingRequestNotify(index);
  return node->value;
}

void Client::pendingRequestDelAll() {
  std::vector<std::uint32_t> indices;
  indices.reserve(pendingRequest_.size());
  for (auto it = pendingRequest_.begin(); it != pendingRequest_.end(); ++it) indices.push_back(it->first);
  for (std::uint32_t index : indices) pendingRequestDel(index);
}

Pellix::Request Client::pendingRequest(std::uint32_t index) const {
  auto node = pendingRequest_.find(index);
  return node ? node->value : Pellix::Request();
}

// ---- the directory of clients -------------------------------------------------------------------

MdioDir::Ptr MdioDir::MdioDirIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new MdioDir(name))); }

MdioDir::Ptr mdioDirFactory(Zyn::Name const& name) { return MdioDir::MdioDirIs(name); }

MdioDir::~MdioDir() { pellixDelAll(); }

Zyn::String8 MdioDir::attributeString(Zyn::AttributeId id) const {
  if (id == pellixId) return "pellix";
  return Zyn::Entity::attributeString(id);
}

Zyn::Ptr<Pellix::Client> MdioDir::pellixIs(Zyn::String8 sysname, bool dieOnDisconnect, Zyn::Name clientName,
                                           Hardware::QuorlAgentId mdioAgentId) {
  if (auto existing = pellix_.find(mdioAgentId)) {
    if (existing->sysname() != sysname)
      Zyn::throwNameInUseException(Zyn::nameInUseText(existing->name(), "sysname", Zyn::valueToStrep(sysname),
                                                      Zyn::valueToStrep(existing->sysname())));
    if (existing->dieOnDisconnect() != dieOnDisconnect)
      Zyn::throwNameInUseException(Zyn::nameInUseText(existing->name(), "dieOnDisconnect",
                                                      Zyn::valueToStrep(dieOnDisconnect),
                                                      Zyn::valueToStrep(existing->dieOnDisconnect())));
    if (existing->clientName() != clientName)
      Zyn::throwNameInUseException(Zyn::nameInUseText(existing->name(), "clientName", Zyn::valueToStrep(clientName),
                                                      Zyn::valueToStrep(existing->clientName())));
    return existing;
  }
  auto client = newPellix(sysname, dieOnDisconnect, clientName, mdioAgentId);
  pellixNotify(mdioAgentId);
  return Zyn::validPtr(client);
}

Zyn::Ptr<Pellix::Client> MdioDir::newPellix(Zyn::String8 const& sysname, bool dieOnDisconnect,
                                            Zyn::Name const& clientName, Hardware::QuorlAgentId mdioAgentId) {
  auto client = Client::ClientIs(Zyn::Name(Hardware::valueToStrep(mdioAgentId)), sysname, dieOnDisconnect, clientName,
                                 mdioAgentId);
  client->parentAttrIdIs(pellixId);
  pellix_.newMember(mdioAgentId, client);
  try {
    client->parentIs(Ptr(this));
  } catch (...) {
    // A start-up that failed leaves nothing in the directory, so the next
    // pellixIs starts afresh; the reactors would otherwise keep the client alive.
    pellix_.remove(mdioAgentId);
    client->mountCompletePollerDel();
    client->statusReactorDel();
    client->parentIs(nullptr);
    throw;
  }
  return client;
}

Zyn::Ptr<Pellix::Client> MdioDir::pellixDel(Hardware::QuorlAgentId mdioAgentId) {
  auto client = pellix_.remove(mdioAgentId);
  if (!client) return client;
  client->parentIs(nullptr);
  pellixNotify(mdioAgentId);
  return client;
}

void MdioDir::pellixDelAll() {
  for (PellixIterator i(this); i.nonNull();) i.deleteNotify();
}

void MdioDir::pellixNotify(Hardware::QuorlAgentId mdioAgentId) {
  Zyn::notifyEach<NotifieeConst>(notifiees(), pellixId, [mdioAgentId](auto& n) { n.onPellix(mdioAgentId); });
}

void MdioDir::PellixIterator::deleteNotify() {
  Hardware::QuorlAgentId key = this->key();
  ++*this;
  mutableOwner_->pellixDel(key);
}

}  // namespace Pellix
