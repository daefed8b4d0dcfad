// Mounts over a Unix socket: the mounting side (Dir::mountIs through the mount
// factory installed when the platform library loads) and the serving side (an
// agent's listener). The records are described in docs/wire-format.md, section
// "Mounts over a Unix socket".
//
// The mounting side keeps one connection per (socket directory, socket name),
// shared by every mount to that socket. A mount makes its entity from the URI's
// type at once, parented to its directory, and completes when the peer's "mount
// complete" record arrives: only then does Dir::entityPtr give the entity. A lost
// connection makes every mount on it incomplete, is reported to the mounts'
// notifiees (onConnectionLost) and is followed by reconnection with a back-off
// on the framework clock, 0.05 s doubling up to 5 s; once connected again every
// mount mounts again and its entity is resynchronised.
#pragma once

#include <map>
#include <vector>

#include "zyn/log/Adapter.h"
#include "zyn/mount/Dir.h"
#include "zyn/mount/Socket.h"

namespace Zyn {

// ---- mountable types ------------------------------------------------------------------

// Makes the adapter of an entity of a mountable type on a log connection.
using SaMaker = Zyn::Ptr<Entity::ZynNboAttrLogSa> (*)(Entity& e, NboAttrLog::Connection* c);
void mountableTypeIs(ZynType* type, SaMaker maker);
// Null for a type that cannot be mounted.
SaMaker mountableType(ZynType const* type);

// The maker of an entity class with the adapter operations of the pattern
// (zynNboAttrLogSaIs(mask, connection, parent)).
template <class X>
Zyn::Ptr<Entity::ZynNboAttrLogSa> mountableSaOf(Entity& e, NboAttrLog::Connection* c) {
  auto* x = dynamic_cast<X*>(&e);
  if (!x) throwRangeException("entity " + e.fullName() + " is not a " + X::_fwkType()->fullName());
  return x->zynNboAttrLogSaIs(0, c, nullptr);
}
template <class X>
struct MountableTypeOf {
  MountableTypeOf() { mountableTypeIs(X::_fwkType(), &mountableSaOf<X>); }
};
#define ZYN_MOUNTABLE_CAT2_(a, b) a##b
#define ZYN_MOUNTABLE_CAT_(a, b) ZYN_MOUNTABLE_CAT2_(a, b)
// Declares X mountable, at load of the unit that states it.
#define ZYN_MOUNTABLE(X) static ::Zyn::MountableTypeOf<X> const ZYN_MOUNTABLE_CAT_(zynMountable_, __LINE__);

// ---- the mount protocol ------------------------------------------------------------------

namespace MountProtocol {
// Records of the framework, with the announcement's entity id (1) in the header.
constexpr EntityId recordEntityId = NboAttrLog::orphanEntityId;
// mounting side -> serving side: the URI text, then the 64-bit entity id that
// names the mount's entity on this log.
constexpr AttributeId mountId = 137;
// serving side -> mounting side: the mount's entity id.
constexpr AttributeId completeId = 138;
// serving side -> mounting side: the mount's entity id, then the reason.
constexpr AttributeId refusedId = 139;

String8 mountFrameOf(String8 const& uriText, EntityId id);
String8 completeFrameOf(EntityId id);
String8 refusedFrameOf(EntityId id, String8 const& reason);
}  // namespace MountProtocol

// ---- the mounting side ------------------------------------------------------------------

class MountLink;

class SocketMount : public Mount {
public:
  using Ptr = Zyn::Ptr<SocketMount>;

  // Attribute ids handed to a notifiee's exception hook.
  static constexpr AttributeId connectionLostId = 1;
  static constexpr AttributeId mountCompleteId = 2;

  class NotifieeConst : public NotifieeOf<SocketMount, PtrInterface::NotifieeConst> {
  public:
    // The connection that carried the mount is gone: the mount is incomplete
    // until it has been mounted again.
    virtual void onConnectionLost() {}
    // The mount completed, the first time or again after a lost connection.
    virtual void onMountComplete() {}
  };

  // Refuses a socket name that is not plain, a type that is not in the type tree
  // or not mountable (RangeException).
  static Ptr SocketMountIs(Dir& dir, Name const& name, EntityUri const& uri);
  ~SocketMount() override;

  bool complete() const override { return complete_ && !dropped(); }
  // Its directory has dropped it (its entity has no parent any more): it takes no
  // part in its connection from then on and reports nothing.
  bool dropped() const { return !entity_->parent(); }
  Entity::Ptr entity() const override { return entity_; }
  Name const& name() const { return name_; }
  EntityUri const& uri() const { return uri_; }
  // The socket directory and name of its connection.
  String8 const& socketDirectory() const;
  String8 const& socketName() const { return uri_.socket(); }
  // The id that names the entity on the log: the entity's own.
  EntityId logId() const { return entity_->entityId(); }

  // The agent's reason when it refused the mount on the current connection.
  String8 const& refusal() const { return refusal_; }
  unsigned connectionsLost() const { return lost_; }
  unsigned completions() const { return completions_; }
  // The adapter on the current connection, or null.
  Zyn::Ptr<Entity::ZynNboAttrLogSa> const& adapter() const { return sa_; }

  ListRaw* zynNotifieeList() const override { return &notifiees_; }

private:
  friend class MountLink;
  SocketMount(Name const& name, EntityUri const& uri, Entity::Ptr const& entity);
  void attach(NboAttrLog::Connection* log);
  void detach();
  void handleComplete();
  void handleRefused(String8 const& reason);
  void handleLost();
  void leave();

  Name name_;
  EntityUri uri_;
  Entity::Ptr entity_;
  SaMaker maker_ = nullptr;
  Zyn::Ptr<MountLink> link_;
  Zyn::Ptr<Entity::ZynNboAttrLogSa> sa_;
  // The adapter of the lost connection, until the next one takes over.
  Zyn::Ptr<Entity::ZynNboAttrLogSa> parked_;
  bool complete_ = false;
  String8 refusal_;
  unsigned lost_ = 0;
  unsigned completions_ = 0;
  mutable ListRaw notifiees_;
};

// The mount factory of the socket machinery (installed at load).
Zyn::Ptr<Mount> socketMountFactory(Dir& dir, Name const& name, EntityUri const& uri);

// What the mounting side holds of one socket (tests and tools look at it).
struct MountLinkState {
  bool exists = false;
  bool connected = false;
  unsigned attempts = 0;      // connection attempts so far
  unsigned connections = 0;   // connections made
  double retryAt = 0;         // framework time of the next attempt, +infinity when none
  std::size_t mounts = 0;
};
MountLinkState mountLinkState(String8 const& socketDir, String8 const& socketName);
// Drops the connection of a socket now, as if the agent had gone (tests).
void mountLinkDrop(String8 const& socketDir, String8 const& socketName);

// ---- the serving side ------------------------------------------------------------------

// A listener on a socket name that serves mounts by path: for each path it holds
// (or makes, from the URI's type) one entity, which every client that mounts
// the path shares. The entities stay when clients go.
class MountServer : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<MountServer>;
  using ClientId = unsigned;

  // Attribute ids handed to a notifiee's exception hook.
  static constexpr AttributeId onEntityId = 1;
  static constexpr AttributeId onMountId = 2;
  static constexpr AttributeId onClientGoneId = 3;

  class NotifieeConst : public NotifieeOf<MountServer, PtrInterface::NotifieeConst> {
  public:
    // The server made the entity of a path.
    virtual void onEntity(String8 const& path) {}
    // A client mounted a path (before the mount's records are sent).
    virtual void onMount(String8 const& path, ClientId client) {}
    // A client connection is gone.
    virtual void onClientGone(ClientId client) {}
  };

  // Listens on the name in the socket directory (dir, or the one of the
  // environment when dir is empty), which it checks and creates. A socket file
  // left there is removed only when nothing listens on it. RangeException when
  // the directory, the name or the socket cannot be used.
  static Ptr MountServerIs(String8 const& socketName, String8 const& dir = String8());
  ~MountServer() override;

  String8 const& socketPath() const { return path_; }
  bool listening() const { return listenFd_ >= 0; }
  // Stops listening, drops every client and removes the socket file.
  void close();

  // The entity of a path, or null.
  Entity::Ptr entity(String8 const& path) const;
  // Holds or makes the entity of a path from a type name; RangeException for a
  // type that is not in the type tree or not mountable, or a path held by an
  // entity of another type.
  Entity::Ptr entityIs(String8 const& path, String8 const& typeName);
  std::map<String8, Entity::Ptr> const& entities() const { return entities_; }

  std::size_t clients() const { return clients_.size(); }
  std::vector<ClientId> clientIds() const;
  // The clients that mount a path.
  std::vector<ClientId> clientsOf(String8 const& path) const;
  // Drops one client's connection (nothing for an unknown one).
  void clientDel(ClientId client);
  // Handles nothing more of what one client sent and drops its connection once
  // what was written to it has gone out and it has sent more, so that its last
  // records stay unread (LogSocket::dropUnreadIs).
  void clientDropUnread(ClientId client);
  // Cuts one client's connection inside a frame (LogSocket::dropMidFrameIs).
  void clientDropMidFrame(ClientId client);
  void clientsDelAll();
  std::uint64_t mountsServed() const { return mountsServed_; }

  ListRaw* zynNotifieeList() const override { return &notifiees_; }

private:
  struct Served;
  struct Client;
  MountServer(String8 const& dir, String8 const& name);
  void listen();
  void onAccept();
  bool handleRecord(Client& c, NboAttrLog::MsgHeader const& h, NboAttrLog::In& in);
  void handleMount(Client& c, String8 const& uriText, EntityId id);
  void handleOrphan(Client& c, String8 const& typeName, Name const& name, EntityId id);
  void sendPendingCompletes(Client& c);
  void clientGone(ClientId id, String8 const& why);

  String8 dir_, name_, path_;
  int listenFd_ = -1;
  unsigned long socketIno_ = 0;
  std::map<String8, Entity::Ptr> entities_;
  std::map<ClientId, std::unique_ptr<Client>> clients_;
  ClientId nextClient_ = 1;
  std::uint64_t mountsServed_ = 0;
  mutable ListRaw notifiees_;
};

}  // namespace Zyn
