/*
 * Carries entity mounts over Unix-domain sockets, for the side that mounts and the side that
 * serves. Mounts of the same socket directory and name share one link, which owns the connection,
 * retries it when it fails and finds the mount for a record by its entity id. On each connection a
 * mount creates an adapter for its entity and sends a mount record; the server finds or creates
 * the entity of that path, attaches its own adapter under the id the client chose, and answers
 * with a completion or a refusal. The writer flag of the URI decides which side sends its state
 * and which is read-only. Callbacks may drop mounts, clients or the link itself, so methods hold
 * references to themselves and walk over copies.
 */
#include "zyn/mount/Mount.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Clock.h"
#include "zyn/core/Text.h"

namespace Zyn {

using NboAttrLog::Connection;
using NboAttrLog::In;
using NboAttrLog::MsgHeader;
using Sa = Entity::ZynNboAttrLogSa;

namespace {
constexpr char const* fileName = "Mount";
constexpr double firstRetryDelay = 0.05;
constexpr double maxRetryDelay = 5.0;

// Every mount protocol record must be used up exactly; extra bytes raise a range exception instead
// of being ignored.
void expectEnd(In& in, AttributeId id) {
  if (!in.atEnd()) throwRangeException(format("%zu bytes after the end of record %d", in.remaining(), id));
}

// A mount record's entity id must be one that can name an entity on a log.
EntityId readLogId(In& in) {
  EntityId id = in.nextU64();
  // The protocol's own records travel under recordEntityId, so that id and those below it cannot
  // stand for a mounted entity.
  if (id <= MountProtocol::recordEntityId) throwRangeException(format("entity id %" PRIu64 " cannot name a mount", id));
  return id;
}

// The field order depends on the record: a mount record is the URI text and then the id, the
// others are the id and then an optional text. For mountId the text must not be null, as it is
// dereferenced unchecked. The frame builders below and both handleRecord methods use the same
// order.
void writeRecord(Connection& log, AttributeId id, EntityId logId, String8 const* text = nullptr) {
  Connection::RecordWriter w(log, MsgHeader(MountProtocol::recordEntityId, id));
  if (id == MountProtocol::mountId) {
    w.out()->nextStringIs(*text);
    w.out()->nextU64Is(logId);
  } else {
    w.out()->nextU64Is(logId);
    if (text) w.out()->nextStringIs(*text);
  }
  w.commit();
}
}  // namespace

// ---- mountable types ------------------------------------------------------------------

namespace {
// Created on first use and never deleted, so types can be registered during static initialization,
// whatever the order, and looked up until the process ends.
std::map<ZynType const*, SaMaker>& makers() {
  static auto* m = new std::map<ZynType const*, SaMaker>();
  return *m;
}
}  // namespace

// A null maker takes the type out again; mounts made earlier keep the maker they copied.
void mountableTypeIs(ZynType* type, SaMaker maker) {
  if (!type) throwRangeException("mountableTypeIs: null type");
  if (maker)
    makers()[type] = maker;
  else
    makers().erase(type);
}

SaMaker mountableType(ZynType const* type) {
  auto it = makers().find(type);
  return it == makers().end() ? nullptr : it->second;
}

// ---- the mount protocol ------------------------------------------------------------------

namespace MountProtocol {
// Builds the bytes of a mount record without a connection; the body must stay in step with
// writeRecord and with what the server reads.
String8 mountFrameOf(String8 const& uriText, EntityId id) {
  NboAttrLog::Out b;
  b.nextStringIs(uriText);
  b.nextU64Is(id);
  return NboAttrLog::frameOf(MsgHeader(recordEntityId, mountId), b.bytes());
}
String8 completeFrameOf(EntityId id) {
  NboAttrLog::Out b;
  b.nextU64Is(id);
  return NboAttrLog::frameOf(MsgHeader(recordEntityId, completeId), b.bytes());
}
String8 refusedFrameOf(EntityId id, String8 const& reason) {
  NboAttrLog::Out b;
  b.nextU64Is(id);
  b.nextStringIs(reason);
  return NboAttrLog::frameOf(MsgHeader(recordEntityId, refusedId), b.bytes());
}
}  // namespace MountProtocol

// ---- the mounting side: one link per socket ------------------------------------------------

class MountLink : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<MountLink>;
  static Ptr linkIs(String8 const& dir, String8 const& name);
  static MountLink* find(String8 const& dir, String8 const& name);
  ~MountLink() override;

  String8 const& dir() const { return dir_; }
  String8 const& name() const { return name_; }
  void mountIs(SocketMount* m);
  void mountDel(SocketMount* m);
  MountLinkState state() const;
  void drop(String8 const& why);

private:
  // The timer holds a plain pointer back to the link, which the link's destructor clears, so a
  // late tick does nothing.
  class Retry : public Clock::Notifiee {
  public:
    MountLink* link = nullptr;
    void onTime() override {
      if (link) link->attempt();
    }
  };
  using Table = std::map<std::pair<String8, String8>, MountLink*>;
  static Table& table();

  MountLink(String8 const& dir, String8 const& name);
  String8 path() const { return dir_ + "/" + name_; }
  void attempt();
  void retryLater();
  void connected(int fd);
  void lost(String8 const& why);
  bool handleRecord(MsgHeader const& h, In& in);
  void handleOrphan(String8 const& typeName, Name const& name, EntityId id);
  SocketMount* mountOf(EntityId id) const;
  std::vector<SocketMount::Ptr> mountsSnapshot() const;
  // Mounts that their directory dropped leave the link.
  void pruneDropped();

  String8 dir_, name_;
  // Plain pointers: a mount holds a reference to its link, not the reverse, and takes itself out
  // through mountDel before it goes.
  std::vector<SocketMount*> mounts_;
  LogSocket::Ptr socket_;
  // Set exactly while the link counts as connected; mountIs, attempt and state all decide by it.
  Zyn::Ptr<Connection> log_;
  Zyn::Ptr<Retry> retry_;
  // The last retry delay in seconds; 0 makes the next failure start again from firstRetryDelay.
  double delay_ = 0;
  // Counts each try that had mounts to serve, including those that fail the directory check before
  // any connect.
  unsigned attempts_ = 0;
  unsigned connections_ = 0;
};

MountLink::Table& MountLink::table() {
  static auto* t = new Table();
  return *t;
}

MountLink* MountLink::find(String8 const& dir, String8 const& name) {
  auto it = table().find({dir, name});
  return it == table().end() ? nullptr : it->second;
}

// The table holds no reference, so a link lives only as long as its mounts or a running method
// hold it. The first mount of a socket creates the link and later ones join it.
MountLink::Ptr MountLink::linkIs(String8 const& dir, String8 const& name) {
  if (auto* l = find(dir, name)) return Ptr(l);
  return Ptr(new MountLink(dir, name));
}

MountLink::MountLink(String8 const& dir, String8 const& name) : dir_(dir), name_(name), retry_(new Retry()) {
  table()[{dir_, name_}] = this;
  retry_->link = this;
  // No retry is due yet; mountIs takes this value as leave to connect at once.
  retry_->timeMinIs(Clock::NotifieeConst::never);
  retry_->notifierIs(activityManager()->config()->clock());
  retry_->isRegisteredNotifieeIs(true);
}

MountLink::~MountLink() {
  table().erase({dir_, name_});
  // The timer and the socket hooks all point at this link, so they are cut off before the socket
  // is closed and the members go; otherwise one could call into a half-destroyed link.
  retry_->link = nullptr;
  retry_->isRegisteredNotifieeIs(false);
  if (socket_) {
    socket_->closedHookIs(nullptr);
    socket_->recordHookIs(nullptr);
    socket_->roomHookIs(nullptr);
    socket_->close();
  }
  log_ = nullptr;
  socket_ = nullptr;
}

// The counted references keep each mount alive while a loop calls out, even if a callback drops it
// or changes mounts_.
std::vector<SocketMount::Ptr> MountLink::mountsSnapshot() const {
  return std::vector<SocketMount::Ptr>(mounts_.begin(), mounts_.end());
}

// A new mount attaches at once on a live connection and triggers an attempt when no retry is due.
// Otherwise it waits for the retry already scheduled, so adding mounts does not defeat the
// back-off.
void MountLink::mountIs(SocketMount* m) {
  mounts_.push_back(m);
  if (log_) {
    Connection::Batch batch(*log_);
    m->attach(log_.ptr());
  } else if (retry_->timeMin() == Clock::NotifieeConst::never) {
    attempt();
  }
}

// Walks a copy, since leave() erases from mounts_. It may release the last reference to this link,
// so callers first take one of their own.
void MountLink::pruneDropped() {
  for (auto& m : mountsSnapshot())
    if (m->dropped()) m->leave();
}

void MountLink::mountDel(SocketMount* m) {
  mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), m), mounts_.end());
}

MountLinkState MountLink::state() const {
  MountLinkState s;
  s.exists = true;
  s.connected = bool(log_);
  s.attempts = attempts_;
  s.connections = connections_;
  s.retryAt = retry_->timeMin();
  s.mounts = mounts_.size();
  return s;
}

void MountLink::retryLater() {
  // Successive failures wait 0.05, 0.1, 0.2, 0.4, 0.8, 1.6 and 3.2 seconds; doubling again would
  // give 6.4, so the wait stays at 5.
  delay_ = delay_ == 0 ? firstRetryDelay : std::min(2 * delay_, maxRetryDelay);
  retry_->timeMinIs(now() + delay_);
}

void MountLink::attempt() {
  // Clears the time first: each failure below sets a new one, and a return for want of mounts
  // leaves none, so that the next mountIs connects at once.
  retry_->timeMinIs(Clock::NotifieeConst::never);
  Ptr self(this);
  pruneDropped();
  if (log_ || mounts_.empty()) return;
  ++attempts_;
  try {
    // Checked anew on every attempt, as the directory may change while the link waits; a failure
    // is traced and retried, not thrown to the clock.
    socketDirCheck(dir_);
  } catch (std::exception const& e) {
    ZYN_TRACE(zynTrace(), 0, name_, fileName, "attempt", "cannot mount on socket " << name_ << ": " << e.what());
    retryLater();
    return;
  }
  String8 why;
  int fd = socketConnect(dir_, name_, &why);
  if (fd < 0) {
    ZYN_TRACE(zynTrace(), 1, name_, fileName, "attempt", "no agent on socket " << path() << ": " << why);
    retryLater();
    return;
  }
  String8 refusal;
  try {
    // An exception while finding out the peer's user counts as a refusal with its text, so a peer
    // that cannot be identified is never connected.
    refusal = peerRefusal(peerUid(fd, PeerRole::agent));
  } catch (std::exception const& e) {
    refusal = e.what();
  }
  if (!refusal.empty()) {
    ZYN_TRACE(zynTrace(), 0, name_, fileName, "attempt", "refusing the agent on socket " << path() << ": " << refusal);
    ::close(fd);
    retryLater();
    return;
  }
  connected(fd);
}

// Takes over the checked descriptor. The hooks are in place before the first mount record goes
// out, so the answers find their handlers.
void MountLink::connected(int fd) {
  ++connections_;
  socket_ = LogSocket::Ptr(new LogSocket(fd, "agent socket " + path()));
  log_ = Zyn::Ptr<Connection>(new Connection(socket_));
  socket_->recordHookIs([this](MsgHeader const& h, In& in) { return handleRecord(h, in); });
  socket_->closedHookIs([this](String8 const& why) { lost(why); });
  log_->onOrphanIs([this](String8 const& t, Name const& n, EntityId id) { handleOrphan(t, n, id); });
  ZYN_TRACE(zynTrace(), 1, name_, fileName, "connected", "connected to the agent on socket " << path());
  // A reference of its own keeps the connection alive until the batch ends, even if lost() clears
  // log_ during the loop.
  Zyn::Ptr<Connection> log(log_);
  Connection::Batch batch(*log);
  for (auto& m : mountsSnapshot()) {
    // An attach can end in lost(), which clears log_; the remaining mounts then wait for the next
    // connection.
    if (!log_) break;
    // One mount that cannot attach is traced and stays on the link; the others still get their
    // turn.
    try {
      m->attach(log_.ptr());
    } catch (std::exception const& e) {
      ZYN_TRACE(zynTrace(), 0, name_, fileName, "connected", "cannot mount " << m->uri().text() << ": " << e.what());
    }
  }
}

void MountLink::drop(String8 const& why) {
  if (!socket_) return;
  // Without its hook the close cannot report back, so lost() runs once and with the caller's
  // reason.
  socket_->closedHookIs(nullptr);
  socket_->close();
  lost(why);
}

// The order matters: all adapters are parked while the log still exists, then the log and socket
// are released and the retry is set, and only then are listeners told. A listener thus sees a link
// that is disconnected and already has its retry time.
void MountLink::lost(String8 const& why) {
  Ptr self(this);
  pruneDropped();
  auto mounts = mountsSnapshot();
  // Without mounts nothing is lost: the link goes with its last reference.
  ZYN_TRACE(zynTrace(), mounts.empty() ? 1 : 0, name_, fileName, "lost",
            "lost the connection to the agent on socket " << path() << ": " << why);
  for (auto& m : mounts) m->detach();
  if (socket_) {
    socket_->recordHookIs(nullptr);
    socket_->roomHookIs(nullptr);
  }
  log_ = nullptr;
  socket_ = nullptr;
  if (mounts.empty()) return;
  retryLater();
  for (auto& m : mounts) m->handleLost();
}

SocketMount* MountLink::mountOf(EntityId id) const {
  for (auto* m : mounts_)
    if (m->logId() == id) return m;
  return nullptr;
}

// Returns true for a record handled here and false for ids outside the mount protocol. An id that
// no mount has, or a mount record coming from the agent, is a range exception.
bool MountLink::handleRecord(MsgHeader const& h, In& in) {
  Ptr self(this);
  pruneDropped();
  switch (h.attributeId) {
    case MountProtocol::completeId: {
      EntityId id = readLogId(in);
      expectEnd(in, h.attributeId);
      SocketMount* m = mountOf(id);
      if (!m) throwRangeException(format("mount complete for entity id %" PRIu64 ", which no mount on this socket has", id));
      // Only a completed mount resets the back-off, not a mere connection: an agent that accepts
      // and then drops the link each time is still retried ever more slowly.
      delay_ = 0;
      m->handleComplete();
      return true;
    }
    case MountProtocol::refusedId: {
      EntityId id = readLogId(in);
      String8 reason = in.nextString();
      expectEnd(in, h.attributeId);
      SocketMount* m = mountOf(id);
      if (!m) throwRangeException(format("mount refusal for entity id %" PRIu64 ", which no mount on this socket has", id));
      // A refusal ends neither the connection nor the mount; the URI is offered again when the
      // next connection attaches it.
      m->handleRefused(reason);
      return true;
    }
    case MountProtocol::mountId:
      throwRangeException("a mount record from the agent's side");
    default:
      return false;
  }
}

// Checks an announcement against the mount that has its id: the mount must be a reader, and the
// type name must be exactly that of its URI.
void MountLink::handleOrphan(String8 const& typeName, Name const& name, EntityId id) {
  SocketMount* m = mountOf(id);
  if (!m) throwRangeException(format("announcement of entity id %" PRIu64 ", which no mount on this socket has", id));
  if (m->uri().isWriter()) throwRangeException("announcement for " + m->uri().text() + ", which this side writes");
  if (typeName != m->uri().type())
    throwRangeException("announcement of a " + typeName + " for " + m->uri().text());
}

MountLinkState mountLinkState(String8 const& socketDir, String8 const& socketName) {
  if (auto* l = MountLink::find(socketDir, socketName)) return l->state();
  return MountLinkState();
}

void mountLinkDrop(String8 const& socketDir, String8 const& socketName) {
  if (auto* l = MountLink::find(socketDir, socketName)) l->drop("dropped on request");
}

// ---- the mounting side: one mount --------------------------------------------------------------

SocketMount::Ptr SocketMount::SocketMountIs(Dir& dir, Name const& name, EntityUri const& uri) {
  // The socket name, the type and its maker are all checked before anything is created, so a URI
  // that fails here leaves no entity or link behind.
  socketNameCheck(uri.socket());
  ZynType* type = ZynType::typeNode(uri.type());
  if (!type) throwRangeException("cannot mount " + uri.text() + ": type " + uri.type() + " is not in the type tree");
  SaMaker maker = mountableType(type);
  if (!maker) throwRangeException("cannot mount " + uri.text() + ": type " + uri.type() + " is not mountable");
  Entity::Ptr e = validPtr(type->newEntity(name, &dir));
  e->parentIs(Entity::Ptr(&dir));
  Ptr m(new SocketMount(name, uri, e));
  m->maker_ = maker;
  m->link_ = MountLink::linkIs(socketDirFromEnvironment(), uri.socket());
  // Must come last: on a live connection it attaches the mount before returning, and attach needs
  // maker_ and the entity.
  m->link_->mountIs(m.ptr());
  return m;
}

SocketMount::SocketMount(Name const& name, EntityUri const& uri, Entity::Ptr const& entity)
    : name_(name), uri_(uri), entity_(entity) {}

SocketMount::~SocketMount() {
  // The adapters are detached while the entity still exists, and the link then forgets its plain
  // pointer to this mount. After leave() the link is already gone.
  if (sa_) sa_->detach();
  if (parked_) parked_->detach();
  sa_ = nullptr;
  parked_ = nullptr;
  if (link_) link_->mountDel(this);
}

String8 const& SocketMount::socketDirectory() const {
  static String8 const none;
  return link_ ? link_->dir() : none;
}

// Runs once per connection. The mount record is written last, when the adapter is on the log, has
// taken over what was owed and has its direction set, so the peer's answer meets a finished
// adapter.
void SocketMount::attach(Connection* log) {
  complete_ = false;
  refusal_.clear();
  sa_ = maker_(*entity_, log);
  // What the last connection's adapter still owed goes on this one.
  if (auto parked = std::move(parked_)) {
    // Taken over before the old adapter is detached, while it still has what it owes.
    sa_->zynTakeOver(*parked);
    parked->detach();
  }
  // A reader follows its peer: local changes are not its to send.
  if (!uri_.isWriter()) {
    sa_->readOnlyIs(true);
    sa_->readOnlyRemoteOkIs(true);
  }
  String8 text = uri_.text();
  writeRecord(*log, MountProtocol::mountId, logId(), &text);
}

// The final departure, unlike detach(): no connection will follow, so the parked adapter is
// detached too and the link is given up, which may destroy it. The reference to itself keeps the
// mount alive throughout.
void SocketMount::leave() {
  Ptr self(this);
  detach();
  if (auto parked = std::move(parked_)) parked->detach();
  if (auto link = std::move(link_)) link->mountDel(this);
}

void SocketMount::detach() {
  // Cleared even when there is no adapter, so a second call is harmless.
  complete_ = false;
  if (!sa_) return;
  // The adapter stays with the entity until the next connection takes over what
  // it owes (attach takes the parked one, so none is parked while one serves).
  sa_->park();
  parked_ = std::move(sa_);
}

void SocketMount::handleComplete() {
  // A repeated completion, or one arriving after a detach, neither resends the state nor notifies
  // again.
  if (complete_ || !sa_) return;
  Ptr self(this);
  // A writer's peer starts empty or stale: it gets the whole state, and what it
  // holds beyond it goes at the resync's end.
  if (uri_.isWriter()) {
    // The announcement goes out before the state, so the peer can check type and direction first.
    sa_->doSerializeOrphan();
    sa_->doFullStateSend();
  }
  // Set before the listeners run, so they already see the mount as complete.
  complete_ = true;
  ++completions_;
  ZYN_TRACE(zynTrace(), 1, name_, fileName, "handleComplete", "mounted " << uri_.text());
  notifyEach<NotifieeConst>(notifiees_, mountCompleteId, [](NotifieeConst& n) { n.onMountComplete(); });
}

void SocketMount::handleRefused(String8 const& reason) {
  // Kept until the next attach clears it; the mount stays incomplete meanwhile.
  refusal_ = reason;
  ZYN_TRACE(zynTrace(), 0, name_, fileName, "handleRefused", "the agent refused the mount of " << uri_.text() << ": " << reason);
}

void SocketMount::handleLost() {
  Ptr self(this);
  // Tested again although lost() pruned its list: a listener of a mount earlier in the loop may
  // have dropped this one since.
  if (dropped()) return;
  ++lost_;
  notifyEach<NotifieeConst>(notifiees_, connectionLostId, [](NotifieeConst& n) { n.onConnectionLost(); });
}

Zyn::Ptr<Mount> socketMountFactory(Dir& dir, Name const& name, EntityUri const& uri) {
  return SocketMount::SocketMountIs(dir, name, uri);
}

namespace {
// Installs the factory during static initialization, so Dir::mountIs works without a setup call.
struct InstallAtLoad {
  InstallAtLoad() { mountFactoryIs(&socketMountFactory); }
} installAtLoad;
}  // namespace

// ---- the serving side ------------------------------------------------------------------

struct MountServer::Served {
  String8 path;
  Entity::Ptr entity;
  // The id the client chose for the entity on its connection; unique there, while other
  // connections may use the same number.
  EntityId id = 0;
  bool clientWrites = false;
  Zyn::Ptr<Sa> sa;
  // Set while part of the state still waits for room in the connection; sendPendingCompletes
  // clears it.
  bool completePending = false;
};

struct MountServer::Client {
  ClientId id = 0;
  LogSocket::Ptr socket;
  Zyn::Ptr<Connection> log;
  std::vector<Served> served;

  // Adapters leave the log before the socket closes, and the hooks are cleared so that closing
  // does not call back for a client that is already going.
  ~Client() {
    for (auto& s : served)
      if (s.sa) s.sa->detach();
    if (socket) {
      socket->closedHookIs(nullptr);
      socket->recordHookIs(nullptr);
      socket->roomHookIs(nullptr);
      socket->close();
    }
  }
};

MountServer::Ptr MountServer::MountServerIs(String8 const& socketName, String8 const& dir) {
  // An empty directory means the one from the environment; it and the name are checked before a
  // server exists.
  String8 d = dir.empty() ? socketDirFromEnvironment() : dir;
  socketDirCheck(d);
  socketNameCheck(socketName);
  Ptr s(new MountServer(d, socketName));
  s->listen();
  return s;
}

MountServer::MountServer(String8 const& dir, String8 const& name) : dir_(dir), name_(name) {}

MountServer::~MountServer() { close(); }

// Binds the socket path, clearing away a leftover file only when a probe shows that nothing
// listens on it.
void MountServer::listen() {
  sockaddr_un addr;
  socklen_t len = socketAddress(dir_, name_, &addr);
  path_ = addr.sun_path;
  struct stat st;
  // lstat does not follow links, so a symbolic link at the path is refused as not being a socket.
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throwRangeException("socket path " + valueToStrep(path_) + " exists and is not a socket");
    String8 why;
    int err = 0;
    int probe = socketConnect(dir_, name_, &why, &err);
    if (probe >= 0) {
      ::close(probe);
      throwRangeException("socket " + valueToStrep(path_) + " is in use: something listens on it");
    }
    // Only a refused connection proves the file stale. A successful one means a live server, and
    // after any other error the file is left alone.
    if (err != ECONNREFUSED) throwRangeException("socket " + valueToStrep(path_) + " cannot be probed: " + why);
    if (unlink(path_.c_str()) != 0 && errno != ENOENT)
      throwRangeException("stale socket " + valueToStrep(path_) + " cannot be removed: " + std::strerror(errno));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throwRangeException(String8("socket: ") + std::strerror(errno));
  auto fail = [&](char const* what) {
    // Saved before the close, which may change errno.
    int e = errno;
    ::close(fd);
    throwRangeException(String8(what) + " " + valueToStrep(path_) + ": " + std::strerror(e));
  };
  if (::bind(fd, reinterpret_cast<sockaddr const*>(&addr), len) != 0) fail("cannot bind");
  // The directory keeps others out already; the socket itself is for its owner.
  if (chmod(path_.c_str(), 0600) != 0 || lstat(path_.c_str(), &st) != 0) {
    unlink(path_.c_str());
    fail("cannot set the mode of");
  }
  // Remembered so that close() can tell its own socket file from one put there later.
  socketIno_ = st.st_ino;
  if (::listen(fd, 64) != 0) {
    unlink(path_.c_str());
    fail("cannot listen on");
  }
  listenFd_ = fd;
  activityManager()->fdReactorIs(listenFd_, EPOLLIN, [this](std::uint32_t) { onAccept(); });
  ZYN_TRACE(zynTrace(), 1, name_, fileName, "listen", "serving mounts on socket " << path_);
}

void MountServer::close() {
  if (listenFd_ >= 0) {
    // Unregistered before the descriptor is closed, as its number may be reused at once.
    activityManager()->fdReactorDel(listenFd_);
    ::close(listenFd_);
    listenFd_ = -1;
    struct stat st;
    // Removes the file only while it is still the one this server bound; a successor's socket at
    // the same path stays.
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == socketIno_) unlink(path_.c_str());
  }
  clientsDelAll();
}

void MountServer::onAccept() {
  Ptr self(this);
  // At most 64 tries per event, so a burst of clients cannot hold up other activities. An empty
  // queue ends the loop early.
  for (int i = 0; i < 64 && listenFd_ >= 0; ++i) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        ZYN_TRACE(zynTrace(), 0, name_, fileName, "onAccept", "accept on " << path_ << ": " << std::strerror(errno));
      return;
    }
    String8 refusal;
    try {
      // As on the mounting side, a peer whose user cannot be found out is refused.
      refusal = peerRefusal(peerUid(fd, PeerRole::client));
    } catch (std::exception const& e) {
      refusal = e.what();
    }
    if (!refusal.empty()) {
      ZYN_TRACE(zynTrace(), 0, name_, fileName, "onAccept", "refusing a client on socket " << path_ << ": " << refusal);
      ::close(fd);
      continue;
    }
    ClientId id = nextClient_++;
    auto c = std::make_unique<Client>();
    c->id = id;
    c->socket = LogSocket::Ptr(new LogSocket(fd, format("client %u on %s", id, path_.c_str())));
    c->log = Zyn::Ptr<Connection>(new Connection(c->socket));
    // The hooks capture the id instead of the client and look it up on each call, so one that runs
    // after the client is gone finds nothing. Such a record is reported as handled and goes no
    // further.
    c->socket->recordHookIs([this, id](MsgHeader const& h, In& in) {
      auto it = clients_.find(id);
      return it == clients_.end() || handleRecord(*it->second, h, in);
    });
    c->socket->closedHookIs([this, id](String8 const& why) { clientGone(id, why); });
    c->socket->roomHookIs([this, id] {
      if (auto it = clients_.find(id); it != clients_.end()) sendPendingCompletes(*it->second);
    });
    c->log->onOrphanIs([this, id](String8 const& t, Name const& n, EntityId eid) {
      auto it = clients_.find(id);
      if (it == clients_.end()) throwRangeException("announcement on a dropped connection");
      handleOrphan(*it->second, t, n, eid);
    });
    clients_[id] = std::move(c);
    ZYN_TRACE(zynTrace(), 1, name_, fileName, "onAccept", "client " << id << " connected on socket " << path_);
  }
}

bool MountServer::handleRecord(Client& c, MsgHeader const& h, In& in) {
  switch (h.attributeId) {
    case MountProtocol::mountId: {
      String8 uri = in.nextString();
      EntityId id = readLogId(in);
      expectEnd(in, h.attributeId);
      handleMount(c, uri, id);
      return true;
    }
    case MountProtocol::completeId:
    case MountProtocol::refusedId:
      throwRangeException(format("record %d from a client", h.attributeId));
    default:
      return false;
  }
}

// Whatever is wrong with a request becomes a refusal record under the same id, so one bad mount
// does not cost the client its other mounts.
void MountServer::handleMount(Client& c, String8 const& uriText, EntityId id) {
  Ptr self(this);
  ClientId cid = c.id;
  Zyn::Ptr<Connection> log(c.log);
  auto refuse = [&](String8 const& why) {
    ZYN_TRACE(zynTrace(), 1, name_, fileName, "handleMount",
              "refusing the mount of " << valueToStrep(uriText) << " by client " << cid << ": " << why);
    writeRecord(*log, MountProtocol::refusedId, id, &why);
  };
  for (auto const& s : c.served)
    if (s.id == id) return refuse(format("entity id %" PRIu64 " names another mount of this connection", id));
  EntityUri uri;
  Entity::Ptr e;
  try {
    uri = EntityUri(uriText);
    // May create the entity and tell the listeners about it, so they can fill it before its state
    // is sent below.
    e = entityIs(uri.path(), uri.type());
  } catch (std::exception const& ex) {
    return refuse(ex.what());
  }
  for (auto const& s : c.served)
    if (s.entity == e) return refuse("path " + uri.path() + " is mounted on this connection already");

  // The adapter joins the log under its entity's own id, which may name another
  // mount's entity on this log for the moment: that one steps aside meanwhile.
  EntityId own = e->entityId();
  // Example: the entity's own id is 7, the client asked for 12, and 7 already names another mount
  // here. That mount's adapter moves to the highest free id, the new one joins as 7 and becomes
  // 12, and the other returns to 7. When own equals id no swap is needed, as the check above found
  // id unused.
  Sa* other = own == id ? nullptr : log->reactor(own);
  // Starts at the largest 64-bit value and counts down past the requested id and any id in use on
  // this log.
  EntityId parked = ~EntityId(0);
  if (other) {
    while (parked == id || log->reactor(parked)) --parked;
    other->entityIdIs(parked);
  }
  Zyn::Ptr<Sa> sa;
  try {
    sa = mountableType(e->fwkType())(*e, log.ptr());
    sa->entityIdIs(id);
  } catch (std::exception const& ex) {
    // On failure the new adapter comes off the log before the other one gets its id back, since
    // the two could collide.
    if (sa) sa->detach();
    if (other) other->entityIdIs(own);
    return refuse(ex.what());
  }
  if (other) other->entityIdIs(own);

  Served s;
  s.path = uri.path();
  s.entity = e;
  s.id = id;
  s.clientWrites = uri.isWriter();
  s.sa = sa;
  ++mountsServed_;
  {
    Connection::Batch batch(*log);
    if (s.clientWrites) {
      // A replica: it follows the client and sends nothing of its own.
      sa->readOnlyIs(true);
      sa->readOnlyRemoteOkIs(true);
      // Recorded before the completion is written, so the announcement that the client sends in
      // answer finds its mount.
      c.served.push_back(s);
      writeRecord(*log, MountProtocol::completeId, id);
    } else {
      c.served.push_back(s);
      sa->doSerializeOrphan();
      sa->doFullStateSend();
      // Complete only once the whole state has gone out.
      if (sa->flowOutPending()) {
        // The completion is then sent from the room hook, once the adapter has nothing left to
        // send.
        c.served.back().completePending = true;
        ZYN_TRACE(zynTrace(), 9, name_, fileName, "handleMount", "the state of " << uriText << " waits for room");
      } else
        writeRecord(*log, MountProtocol::completeId, id);
    }
  }
  ZYN_TRACE(zynTrace(), 1, name_, fileName, "handleMount", "client " << cid << " mounted " << uriText);
  String8 path = s.path;
  notifyEach<NotifieeConst>(notifiees_, onMountId, [&](NotifieeConst& n) { n.onMount(path, cid); });
}

void MountServer::sendPendingCompletes(Client& c) {
  Zyn::Ptr<Connection> log(c.log);
  for (auto& s : c.served) {
    if (!s.completePending || s.sa->flowOutPending()) continue;
    // Cleared before the write, so the completion cannot go out twice.
    s.completePending = false;
    writeRecord(*log, MountProtocol::completeId, s.id);
  }
}

// The mirror of the link's check: only a mount that the client writes may be announced, and its
// type must be exactly the entity's. An id that is not served here is a range exception.
void MountServer::handleOrphan(Client& c, String8 const& typeName, Name const& name, EntityId id) {
  for (auto const& s : c.served) {
    if (s.id != id) continue;
    if (!s.clientWrites) throwRangeException("announcement for " + s.path + ", which the agent writes");
    if (typeName != s.entity->fwkType()->fullName())
      throwRangeException("announcement of a " + typeName + " for " + s.path + ", a " + s.entity->fwkType()->fullName());
    return;
  }
  throwRangeException(format("announcement of entity id %" PRIu64 ", which no mount of this connection has", id));
}

void MountServer::clientGone(ClientId id, String8 const& why) {
  auto it = clients_.find(id);
  // An unknown id is ignored, so dropping a client twice is harmless.
  if (it == clients_.end()) return;
  Ptr self(this);
  ZYN_TRACE(zynTrace(), 1, name_, fileName, "clientGone", "client " << id << " gone: " << why);
  // Taken out of the map before it is destroyed, so neither hooks nor listeners can find a client
  // that is going.
  std::unique_ptr<Client> c = std::move(it->second);
  clients_.erase(it);
  c.reset();
  notifyEach<NotifieeConst>(notifiees_, onClientGoneId, [id](NotifieeConst& n) { n.onClientGone(id); });
}

void MountServer::clientDel(ClientId id) { clientGone(id, "dropped by the server"); }

void MountServer::clientDropUnread(ClientId id) {
  if (auto it = clients_.find(id); it != clients_.end() && it->second->socket) it->second->socket->dropUnreadIs();
}

void MountServer::clientDropMidFrame(ClientId id) {
  if (auto it = clients_.find(id); it != clients_.end() && it->second->socket) it->second->socket->dropMidFrameIs();
}

void MountServer::clientsDelAll() {
  // clientIds() returns a copy, which stays valid while clientDel erases from the map.
  for (ClientId id : clientIds()) clientDel(id);
}

std::vector<MountServer::ClientId> MountServer::clientIds() const {
  std::vector<ClientId> ids;
  for (auto const& [id, c] : clients_) ids.push_back(id);
  return ids;
}

std::vector<MountServer::ClientId> MountServer::clientsOf(String8 const& path) const {
  std::vector<ClientId> ids;
  for (auto const& [id, c] : clients_)
    for (auto const& s : c->served)
      if (s.path == path) {
        ids.push_back(id);
        // Lists a client once, even if several of its mounts match.
        break;
      }
  return ids;
}

Entity::Ptr MountServer::entity(String8 const& path) const {
  auto it = entities_.find(path);
  return it == entities_.end() ? Entity::Ptr() : it->second;
}

// One entity per path, shared by all clients that mount it. A later request must name exactly the
// same type; a derived or base type is refused.
Entity::Ptr MountServer::entityIs(String8 const& path, String8 const& typeName) {
  ZynType* type = ZynType::typeNode(typeName);
  if (!type) throwRangeException("type " + typeName + " is not in the type tree");
  if (!mountableType(type)) throwRangeException("type " + typeName + " is not mountable");
  if (auto it = entities_.find(path); it != entities_.end()) {
    if (it->second->fwkType() != type)
      throwRangeException("path " + path + " holds a " + it->second->fwkType()->fullName() + ", not a " + typeName);
    return it->second;
  }
  // The last path element becomes the entity's name: "/sys1/mdio/3/config/4711" gives "4711". A
  // path without a leading slash or with a trailing one, such as "sys1" or "/sys1/", is refused.
  auto slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == String8::npos || slash + 1 == path.size())
    throwRangeException("bad path " + valueToStrep(path));
  Entity::Ptr e = validPtr(type->newEntity(Name(path.substr(slash + 1))));
  // Stored before the listeners are told, so they can already look it up with entity(path).
  entities_[path] = e;
  Ptr self(this);
  notifyEach<NotifieeConst>(notifiees_, onEntityId, [&](NotifieeConst& n) { n.onEntity(path); });
  return e;
}

}  // namespace Zyn
