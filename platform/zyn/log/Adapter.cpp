/*
 * Ties an entity to a connection of the attribute log, in both directions. start() registers a
 * notifiee on the entity and the adapter as a reactor on the connection; detach() undoes both,
 * while park() leaves the notifiee registered. Incoming records go to the type's own handler and
 * then to the base one, with active_ set meanwhile. An outgoing isNondestructing change is written
 * at once or marked dirty in the FlowOut, which handleAttrFlowOut() empties later. Methods that
 * may lose the last reference to the adapter hold one themselves until they return.
 */
#include "zyn/log/Adapter.h"

#include <algorithm>
#include <cinttypes>

namespace Zyn {
namespace NboAttrLog {

// ---- flow-out -------------------------------------------------------------------------

bool FlowOut::anyDirty() const { return std::find(dirty_.begin(), dirty_.end(), true) != dirty_.end(); }

void saDel(Entity const& e, Connection const* c) {
  if (auto sa = Entity::ZynNboAttrLogSa::saOf(e, c)) sa->detach();
}

// An adapter's id on its log can differ from the entity's own, so the adapter is asked first. A
// null entity gives 0.
EntityId logIdOf(Entity const* e, Connection const& c) {
  if (!e) return 0;
  auto sa = Entity::ZynNboAttrLogSa::saOf(*e, &c);
  return sa ? sa->entityId() : e->entityId();
}

// The reverse of logIdOf for entities with an adapter on c; an id without a reactor gives null.
Entity* entityOfLogId(EntityId id, Connection const& c) {
  auto* sa = c.reactor(id);
  return sa ? sa->entity() : nullptr;
}

void throwWrongEntityType() { throw AttrLogEntityException("Entity is the wrong type"); }

Zyn::Ptr<PtrInterface> childAttrLogThrough(ZynType* parentType, char const* attr, AttributeId id,
                                           String8 const& attrName, Entity& child, std::uint32_t mask,
                                           Connection* log) {
  Entity* parent = child.parent();
  // The null tests must precede the type test, which reads through parent. Any mismatch gives null
  // rather than an exception.
  if (attrName != attr || !log || !parent || !parent->fwkType()->isA(parentType)) return nullptr;
  auto sa = Entity::ZynNboAttrLogSa::saOf(*parent, log);
  return sa ? sa->zynChildAttach(id, child, mask) : nullptr;
}

}  // namespace NboAttrLog

// ---- the adapter base ---------------------------------------------------------------------

using namespace NboAttrLog;

// A logId of 0 means the entity's own id.
Entity::ZynNboAttrLogSa::ZynNboAttrLogSa(Entity* e, std::uint32_t mask, Connection* c, ZynNboAttrLogSa* parent,
                                         EntityId logId)
    : entity_(e), conn_(c), parent_(parent), entityId_(logId ? logId : e->entityId()), mask_(mask) {
  // The id orphanEntityId in a record's header marks an announcement (see doSerializeOrphan), so
  // no adapter may use it or a lower one.
  if (entityId_ <= orphanEntityId) throwRangeException(format("entity id %" PRIu64 " cannot name an entity on a log", entityId_));
}

Entity::ZynNboAttrLogSa::~ZynNboAttrLogSa() {
  // The notifiee may outlive the adapter through other references, so its pointer back is cleared
  // first.
  if (notifieeBase_) notifieeBase_->saIs(nullptr);
  if (notifiee_) notifiee_->isRegisteredNotifieeIs(false);
}

void Entity::ZynNboAttrLogSa::start(Zyn::Ptr<PtrInterface::NotifieeConst> const& n, SaNotifieeBase* base) {
  notifiee_ = n;
  notifieeBase_ = base;
  // saOf() finds an adapter through this pointer, so it is set before the notifiee joins the
  // entity's list.
  base->saIs(this);
  n->notifierIs(Zyn::Ptr<PtrInterface const>(entity_.ptr()));
  n->isRegisteredNotifieeIs(true);
  if (!conn_) return;
  try {
    conn_->reactorIs(this);
  } catch (...) {
    // If the connection refuses the adapter, the registration made above is undone, so that the
    // entity keeps no notifiee of a failed start.
    detach();
    throw;
  }
  // Made while its log applies a record (a bound announcement): join a resync
  // under way.
  if (conn_->dispatching() && conn_->demuxState() <= 1) {
    ActiveScope scope(*this);
    doZynReceivingResync(conn_->syncMode() == SyncMode::resync ? TransactionType::begin : TransactionType::end);
  }
}

void Entity::ZynNboAttrLogSa::entityIdIs(EntityId id) {
  if (id == entityId_) return;
  if (id <= orphanEntityId) throwRangeException(format("entity id %" PRIu64 " cannot name an entity on a log", id));
  // The connection is rebound first: if that throws, the adapter still has its old id.
  if (conn_) conn_->reactorRebind(this, id);
  entityId_ = id;
}

void Entity::ZynNboAttrLogSa::park() {
  // reactorDel may drop the last other reference to this adapter.
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  parked_ = true;
  // The elements' adapters go with the connection; the next one attaches anew.
  zynChildrenDetach();
  if (conn_) conn_->reactorDel(this);
}

void Entity::ZynNboAttrLogSa::detach() {
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  zynChildrenDetach();
  if (notifiee_) {
    // Cleared before unregistering, so saOf() no longer finds this adapter by way of the notifiee.
    // A second detach() skips this block because notifiee_ is null by then.
    notifieeBase_->saIs(nullptr);
    notifiee_->isRegisteredNotifieeIs(false);
    notifiee_ = nullptr;
    notifieeBase_ = nullptr;
  }
  if (conn_) conn_->reactorDel(this);
}

// While active_ is set, a further incoming record or transaction marker is refused as re-entry,
// and handleAttrFlowOut() returns without sending.
Entity::ZynNboAttrLogSa::ActiveScope::ActiveScope(ZynNboAttrLogSa& sa) : sa_(sa) { sa_.active_ = true; }

String8 Entity::ZynNboAttrLogSa::describe() const {
  auto names = zynOrphanTypeNames();
  return (names.empty() ? String8("entity") : names.front()) + " " + entity_->fullName();
}

std::vector<String8> Entity::ZynNboAttrLogSa::zynOrphanTypeNames() const {
  std::vector<String8> names;
  // From the most derived type upwards, ending before Entity or at a type without a name: for C
  // derived from B derived from Entity the list is C, B.
  for (auto* t = entity_->fwkType(); t && t != Entity::_fwkType() && !t->fullName().empty(); t = t->parentType())
    names.push_back(t->fullName());
  if (!names.empty()) return names;
  // Without a named type the C++ class name serves; typeid on a reference to a polymorphic object
  // gives its dynamic type.
  Entity const& e = *entity_;
  return {demangle(typeid(e).name())};
}

std::unique_ptr<FlowOut> Entity::ZynNboAttrLogSa::zynFlowOutNew() const { return std::make_unique<FlowOut>(zynBitCount); }

FlowOut& Entity::ZynNboAttrLogSa::flowOutIs() {
  // Marked on each call, not just when the FlowOut is made, since a call means that something is
  // about to be deferred.
  if (conn_) conn_->flowOutMarked_ = true;
  if (!flowOut_) flowOut_ = zynFlowOutNew();
  return *flowOut_;
}

void Entity::ZynNboAttrLogSa::expectEnd(In& in, AttributeId id) const {
  if (!in.atEnd()) throwRangeException(format("record %d: %zu bytes after its value", id, in.remaining()));
}

// ---- incoming ----

void Entity::ZynNboAttrLogSa::handleAttrDeserialization(MsgHeader const& h, In& in, bool forwarded) {
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  if (forwarded) {
    // For the base attribute, forwarding sends the entity's value on through onIsNondestructing()
    // instead of setting it, so the checks for incoming writes below do not apply.
    if (!doZynNboAttrLogSaMsg(h, in, true)) doBaseZynNboAttrLogSaMsg(h, in, true);
    return;
  }
  if (active_) throwInternalException("entity reactor is already active");
  // A read-only adapter takes updates from the log only with readOnlyRemoteOk_ or
  // convertedToWritable_ set.
  if (readOnly_ && !readOnlyRemoteOk_ && !convertedToWritable_)
    throwInternalException("write-update from readonly proxy: " + entity_->fullName());
  ActiveScope scope(*this);
  if (!doZynNboAttrLogSaMsg(h, in, false)) doBaseZynNboAttrLogSaMsg(h, in, false);
}

void Entity::ZynNboAttrLogSa::doBaseZynNboAttrLogSaMsg(MsgHeader const& h, In& in, bool forwarded) {
  switch (h.attributeId) {
    case isNondestructingId: {
      bool v = in.nextbool();
      // Checked before the value is applied, so a record with extra bytes changes nothing.
      expectEnd(in, h.attributeId);
      if (forwarded)
        onIsNondestructing();
      else
        entity_->isNondestructingIs(v);
      return;
    }
    case syncModeId: {
      SyncMode m = SyncModeInstance(in.nextU32());
      expectEnd(in, h.attributeId);
      // The mode belongs to the whole connection, not to this entity; a forwarded one is read and
      // dropped.
      if (!forwarded && conn_) conn_->syncModeIs(m);
      return;
    }
    default:
      throwRangeException(format("record for attribute %d, which the log of ", h.attributeId) + describe() + " does not carry");
  }
}

void Entity::ZynNboAttrLogSa::handleAttrTransaction(AttributeId id, TransactionType type) {
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  if (active_) throwInternalException("entity reactor is already active");
  if (readOnly_ && !readOnlyRemoteOk_ && !convertedToWritable_)
    throwInternalException("write-update from readonly proxy: " + entity_->fullName());
  ActiveScope scope(*this);
  // Unlike for values there is no base handler to fall back on: an id the type does not know is an
  // error at once.
  if (!doZynNboAttrLogSaTransaction(id, type))
    throwRangeException(format("transaction marker for attribute %d, which the log of ", id) + describe() + " does not carry as a collection");
}

void Entity::ZynNboAttrLogSa::syncModeIs(SyncMode mode) {
  // Has an effect only while this adapter is active, under the same demuxState limit as in
  // start(), which covers adapters made in the middle of a resync.
  if (!active_ || !conn_ || conn_->demuxState() > 1) return;
  doZynReceivingResync(mode == SyncMode::resync ? TransactionType::begin : TransactionType::end);
}

// ---- outgoing ----

void Entity::ZynNboAttrLogSa::doThrowReadOnly(char const* attrName) const {
  throw ReadOnlyException(String8("attribute ") + attrName + " of " + entity_->fullName() + " is read-only on this log");
}

void Entity::ZynNboAttrLogSa::onIsNondestructing() {
  // Tested before checkWritable(), so a change whose output is blocked does not throw on a
  // read-only log.
  if (outputBlocked(isNondestructingId)) return;
  checkWritable("isNondestructing");
  if (deferred(isNondestructingId)) {
    // Only a mark is kept, not the value: several changes before the next flow-out become one
    // record with the latest value.
    flowOutIs().zynIsIsNondestructingDirtyIs(true);
    return;
  }
  sendIsNondestructing();
}

void Entity::ZynNboAttrLogSa::sendIsNondestructing() {
  Connection::RecordWriter w(*conn_, MsgHeader(entityId_, isNondestructingId));
  w.out()->nextboolIs(entity_->isNondestructing());
  w.commit();
  // Cleared after the commit, so an exception while writing leaves the attribute marked for
  // another try.
  if (flowOut_) flowOut_->zynIsIsNondestructingDirtyIs(false);
}

void Entity::ZynNboAttrLogSa::onNotificationException(AttributeId id, std::exception_ptr e) {
  lastExceptionId_ = id;
  lastException_ = e;
}

bool Entity::ZynNboAttrLogSa::flowOutPending() const { return flowOut_ && flowOut_->reportsDirty(); }

void Entity::ZynNboAttrLogSa::handleAttrFlowOut() {
  if (!conn_ || !flowOut_ || active_ || !conn_->outputAllowed()) return;
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  Connection::Batch batch(*conn_);
  // Abort markers go out before any dirty value. Each id leaves the queue before its marker is
  // sent, so it is not sent twice.
  while (!flowOut_->aborted().empty()) {
    // When the connection wants no more, the rest stays queued or dirty for a later call.
    if (!conn_->continueFlowOut()) return;
    AttributeId id = flowOut_->aborted().front();
    flowOut_->abortedDelFront();
    sendTransactionMarker(id, TransactionType::abort);
  }
  // Bit 0 is isNondestructing; sending it clears the bit.
  if (flowOut_->dirty(0)) {
    if (!conn_->continueFlowOut()) return;
    sendIsNondestructing();
  }
  doZynFlowOut();
}

void Entity::ZynNboAttrLogSa::doNotification(AttributeId id, void const* key) {
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  if (id == isNondestructingId)
    onIsNondestructing();
  else
    zynReplay(id, key);
}

void Entity::ZynNboAttrLogSa::doFullStateSend() {
  auto& fo = flowOutIs();
  // Marks every attribute, changed or not; the values are read when they are sent. Without a
  // connection the marks simply wait.
  for (std::size_t bit = 0; bit < fo.bits(); ++bit) fo.dirtyIs(bit, true);
  if (conn_) conn_->handleRoom();
}

void Entity::ZynNboAttrLogSa::sendTransactionMarker(AttributeId id, TransactionType type) {
  if (conn_) conn_->markerIs(entityId_, id, type);
}

void Entity::ZynNboAttrLogSa::doSerializeOrphan() {
  if (!conn_) return;
  Orphan o;
  o.typeNames = zynOrphanTypeNames();
  o.name = entity_->name();
  Out values;
  zynOrphanConstructorValues(values);
  o.constructorValues = values.bytes();
  o.entityId = entityId_;
  // The body is complete before the record is opened, so an exception from
  // zynOrphanConstructorValues() leaves no half-written record. The entity's id travels in the
  // body, as the header holds orphanEntityId.
  String8 body = orphanBodyOf(o);
  Connection::RecordWriter w(*conn_, MsgHeader(orphanEntityId, orphanId));
  w.out()->nextBytesIs(body.data(), body.size());
  w.commit();
}

void Entity::ZynNboAttrLogSa::doSerializeSyncMode(SyncMode mode) {
  if (!conn_) return;
  Connection::RecordWriter w(*conn_, MsgHeader(entityId_, syncModeId));
  w.out()->nextU32Is(std::uint32_t(mode));
  w.commit();
}

// Looks at the adapters on all connections, not just one.
bool Entity::ZynNboAttrLogSa::applyingRecordsTo(Entity const& e) {
  for (auto* n : e.notifiees())
    if (auto* b = dynamic_cast<SaNotifieeBase*>(n); b && b->sa() && b->sa()->active()) return true;
  return false;
}

// A linear search of the entity's notifiees, first match wins. A null c finds an adapter that has
// no connection.
Zyn::Ptr<Entity::ZynNboAttrLogSa> Entity::ZynNboAttrLogSa::saOf(Entity const& e, Connection const* c) {
  for (auto* n : e.notifiees())
    if (auto* b = dynamic_cast<SaNotifieeBase*>(n); b && b->sa() && b->sa()->connection() == c)
      return Zyn::Ptr<ZynNboAttrLogSa>(b->sa());
  return nullptr;
}

Zyn::Ptr<Entity::ZynNboAttrLogSa> Entity::ZynNboAttrLogSa::forMsgChannel(Entity const& e, ZynNboAttrLogSa const* other) {
  if (!other || !other->connection()) return nullptr;
  std::uint32_t channel = other->connection()->channelId();
  for (auto* n : e.notifiees()) {
    auto* b = dynamic_cast<SaNotifieeBase*>(n);
    if (!b || !b->sa() || b->sa() == other || !n->hasNotificationActive()) continue;
    auto* sa = b->sa();
    if (!sa->connection()) continue;
    // With a channel, say 7, the match is an adapter whose connection also has channelId 7. With
    // channel 0 it is one that uses the entity's own id on its log, whatever its channel.
    if (channel != 0 ? sa->connection()->channelId() == channel : sa->entityId() == e.entityId())
      return Zyn::Ptr<ZynNboAttrLogSa>(sa);
  }
  return nullptr;
}

}  // namespace Zyn
