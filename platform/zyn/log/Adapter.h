// The adapter of a mountable entity on the network-byte-order attribute log
// (Entity::ZynNboAttrLogSa, with the template SaOf), written once here: an entity
// states only its logged attributes. The adapter sends its entity's changes on its
// connection (zyn/log/Connection.h) and applies the records that arrive for it;
// when the transport has no room a change only sets a dirty bit, and the attribute
// is sent again (a collection as one resync) when room comes back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zyn/core/Entity.h"
#include "zyn/core/Nbo.h"
#include "zyn/log/Connection.h"
#include "zyn/log/Frame.h"
#include "zyn/pattern/Collections.h"
#include "zyn/pattern/FieldCodec.h"

namespace Zyn {
namespace NboAttrLog {

// ---- flow-out ------------------------------------------------------------------------

// What an adapter still owes its log: one dirty bit per logged attribute (bit 0
// isNondestructing, then the entity's attributes in id order) and the resyncs that
// were aborted and still need their abort marker.
class FlowOut {
public:
  explicit FlowOut(std::size_t bits) : dirty_(bits, false) {}
  virtual ~FlowOut() = default;
  std::size_t bits() const { return dirty_.size(); }
  // A bit past the last is std::out_of_range.
  bool dirty(std::size_t bit) const { return dirty_.at(bit); }
  void dirtyIs(std::size_t bit, bool b) { dirty_.at(bit) = b; }
  void zynIsIsNondestructingDirtyIs(bool b) { dirtyIs(0, b); }
  bool anyDirty() const;
  std::vector<AttributeId> const& aborted() const { return aborted_; }
  void abortedIs(AttributeId id) { aborted_.push_back(id); }
  void abortedDelFront() { aborted_.erase(aborted_.begin()); }
  // True while anything is owed.
  virtual bool reportsDirty() const { return anyDirty() || !aborted_.empty(); }

private:
  std::vector<bool> dirty_;
  std::vector<AttributeId> aborted_;
};

// The notifiee side of an adapter: found among an entity's notifiees.
class SaNotifieeBase {
public:
  virtual ~SaNotifieeBase() = default;
  // The adapter; its change entry points are virtual operations, reached without
  // a cast.
  Entity::ZynNboAttrLogSa* sa() const { return sa_; }
  void saIs(Entity::ZynNboAttrLogSa* sa) { sa_ = sa; }

private:
  Entity::ZynNboAttrLogSa* sa_ = nullptr;
};

}  // namespace NboAttrLog

// ---- the adapter base ----------------------------------------------------------------

// Carries one entity over one log connection: sends its changes, applies the
// records that arrive for it. Holds the entity and its notifiee, and is held by
// its connection from zynNboAttrLogSaIs to zynNboAttrLogSaDel.
class Entity::ZynNboAttrLogSa : public PtrInterface {
public:
  using Connection = NboAttrLog::Connection;
  using MsgHeader = NboAttrLog::MsgHeader;
  using TransactionType = NboAttrLog::TransactionType;
  using SyncMode = NboAttrLog::SyncMode;

  // Dirty bits of this level of the adapter (isNondestructing), and the flow-out
  // class that a derived level extends.
  static constexpr std::size_t zynBitCount = 1;
  using ZynFlowOutBase = NboAttrLog::FlowOut;

  ~ZynNboAttrLogSa() override;

  Entity* entity() const { return entity_.ptr(); }
  Connection* connection() const { return conn_; }
  ZynNboAttrLogSa* parent() const { return parent_.ptr(); }
  // The id that names the entity in this log's headers: the entity's own until an
  // announcement from the peer binds another.
  EntityId entityId() const { return entityId_; }
  void entityIdIs(EntityId id);
  std::uint32_t notificationMask() const { return mask_; }
  void notificationMaskIs(std::uint32_t m) { mask_ = m; }

  // Set while the adapter applies incoming records: nothing it changes is sent.
  bool active() const { return active_; }

  // Read-only proxy: local changes raise the read-only error, remote writes are
  // refused, unless the adapter was converted to writable (or, for remote writes,
  // the log accepts them: readOnlyRemoteOk).
  bool readOnly() const { return readOnly_; }
  void readOnlyIs(bool b) { readOnly_ = b; }
  bool convertedToWritable() const { return convertedToWritable_; }
  void convertedToWritableIs(bool b) { convertedToWritable_ = b; }
  bool readOnlyRemoteOk() const { return readOnlyRemoteOk_; }
  void readOnlyRemoteOkIs(bool b) { readOnlyRemoteOk_ = b; }

  // ---- incoming (the connection calls these) ----
  // One attribute record; in holds its body. With forwarded, the record is read but
  // not applied and the adapter sends its own state of the attribute instead.
  void handleAttrDeserialization(MsgHeader const& h, NboAttrLog::In& in, bool forwarded = false);
  // A transaction marker of a collection: begin marks every element for deletion,
  // end removes those still marked, abort drops the marks.
  void handleAttrTransaction(AttributeId id, TransactionType type);
  // The log's sync mode changed. While this adapter applies a record, mode 2 begins
  // a receiving resync of every collection and any other mode ends it.
  void syncModeIs(SyncMode mode);

  // ---- outgoing ----
  void onIsNondestructing();
  // A notifiee callback threw; e is the exception (kept for inspection).
  void onNotificationException(AttributeId id, std::exception_ptr e);
  virtual void onZeroReferences() {}
  std::exception_ptr lastNotificationException() const { return lastException_; }
  AttributeId lastNotificationExceptionId() const { return lastExceptionId_; }

  // Room came back: close aborted resyncs (marker 1), send dirty attributes in id
  // order, a dirty collection as a resync that may pause and resume.
  void handleAttrFlowOut();
  bool flowOutPending() const;
  NboAttrLog::FlowOut* flowOut() const { return flowOut_.get(); }

  // Sends the entity's whole state (a mount that completes, a log that comes
  // back): every logged attribute is marked dirty and the log's flow-out runs, so
  // it goes now as far as there is room, a collection as one resync.
  void doFullStateSend();

  void sendTransactionMarker(AttributeId id, TransactionType type);
  // Announces the entity on the log (record 136).
  void doSerializeOrphan();
  void doSerializeSyncMode(SyncMode mode);

  // Leaves the entity's notifiees and the connection, with the adapters of the
  // elements that this one attached.
  void detach();
  // Leaves the connection only (it is gone): the adapter keeps hearing the
  // entity, so that the deletions that the peer has not been sent are still known
  // when the next adapter of the entity takes them over.
  void park();
  bool parked() const { return parked_; }
  // Takes over what a parked adapter of the same entity still owes its peer: the
  // deletions that the peer has not been sent go, on this log, before the
  // elements present again under their keys.
  virtual void zynTakeOver(ZynNboAttrLogSa const& parked) {}
  // The element under the key is new to the peer, which may still hold an older
  // one under it: unless the peer gets a deletion of the key on this log already
  // (one owed, or one sent before an element since the log began), the deletion
  // goes first, then the element. Nothing for an absent key.
  virtual void zynElementRenew(AttributeId id, void const* key) {}
  // The peer may still hold an element under the key that this end no longer
  // has: the key's next element record goes after its deletion, as one removed
  // while the collection was owed does.
  virtual void zynElementDeletionOwed(AttributeId id, void const* key) {}
  // After a remount: the elements' adapters leave the log; they come again when
  // the elements are next sent.
  void doRemountSelf() { zynChildrenDetach(); }
  // Sends the adapter's current state again: 6 isNondestructing; a collection's
  // id (either sign) with its key, that element.
  void doNotification(AttributeId id, void const* key = nullptr);

  // Attaches child, the element of the entity collection id, to this log: its
  // adapter is made (or the one there reused, with mask merged into its own),
  // then the element record names it (or waits, as any change of the collection
  // does). Null when this adapter has no such collection or child is not the
  // element there.
  virtual Zyn::Ptr<ZynNboAttrLogSa> zynChildAttach(AttributeId id, Entity& child, std::uint32_t mask) {
    return nullptr;
  }

  // A logged attribute changed (the adapter's notifiee calls these): an element
  // of a collection under its key, or a scalar.
  virtual void zynElementChanged(AttributeId id, void const* key) {}
  virtual void zynScalarChanged(AttributeId id) {}

  // True while an adapter of e applies records from its log.
  static bool applyingRecordsTo(Entity const& e);
  // The adapter of e serving connection c, found among e's notifiees.
  static Zyn::Ptr<ZynNboAttrLogSa> saOf(Entity const& e, Connection const* c);
  // Another active adapter of e on the message channel of other's connection (the
  // same channel id, or for channel id 0 one whose log id is the entity's own).
  static Zyn::Ptr<ZynNboAttrLogSa> forMsgChannel(Entity const& e, ZynNboAttrLogSa const* other);

protected:
  // logId names the entity on the log (0: its own entity id).
  ZynNboAttrLogSa(Entity* e, std::uint32_t mask, Connection* c, ZynNboAttrLogSa* parent, EntityId logId = 0);
  // Registers the notifiee and joins the connection (the derived class is complete).
  void start(Zyn::Ptr<PtrInterface::NotifieeConst> const& notifiee, NboAttrLog::SaNotifieeBase* base);

  // ---- particulars, filled by SaOf ----
  virtual std::unique_ptr<NboAttrLog::FlowOut> zynFlowOutNew() const;
  // Own attribute ids; false for an id that the entity does not log.
  virtual bool doZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded) { return false; }
  virtual bool doZynNboAttrLogSaTransaction(AttributeId id, TransactionType type) { return false; }
  // Receiving transaction of every collection (sync mode).
  virtual void doZynReceivingResync(TransactionType type) {}
  // Flow-out of own attributes; false when the flow paused.
  virtual bool doZynFlowOut() { return true; }
  // The entity's type and its bases below Zyn::Entity, its own first.
  virtual std::vector<String8> zynOrphanTypeNames() const;
  virtual void zynOrphanConstructorValues(NboAttrLog::Out& out) const {}
  // The adapters of elements that this one attached leave the log.
  virtual void zynChildrenDetach() {}
  // Sends a collection element again (doNotification).
  virtual void zynReplay(AttributeId id, void const* key) {}

  // The base's records: 6, 135; anything else is refused.
  void doBaseZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded);

  // L2 helpers. Nothing goes out while applying, while the log handles records for
  // the attribute, or when the log is broken or gone.
  bool outputBlocked(AttributeId id) const {
    // An element's adapter sends nothing while its parent applies records either.
    return !conn_ || active_ || (parent_ && parent_->active_) || conn_->handlingFlowInFor(entityId_, id) ||
           !conn_->outputAllowed();
  }
  // The read-only error for a local change of a read-only stream.
  void checkWritable(char const* attrName) const {
    if (readOnly_ && !convertedToWritable_) doThrowReadOnly(attrName);
  }
  [[noreturn]] void doThrowReadOnly(char const* attrName) const;
  // No room, or immediate sending refused: the change waits as a dirty bit.
  bool deferred(AttributeId id) const {
    return !conn_->hasSufficientBuffer() || !conn_->prepareImmediateTransmission(id);
  }
  NboAttrLog::FlowOut& flowOutIs();
  void sendIsNondestructing();
  // The body must be used up before anything is applied.
  void expectEnd(NboAttrLog::In& in, AttributeId id) const;
  String8 describe() const;

  class ActiveScope {
  public:
    explicit ActiveScope(ZynNboAttrLogSa& sa);
    ~ActiveScope() { sa_.active_ = false; }

  private:
    ZynNboAttrLogSa& sa_;
  };

private:
  friend class NboAttrLog::Connection;
  Zyn::Ptr<Entity> entity_;
  Connection* conn_;
  Zyn::Ptr<ZynNboAttrLogSa> parent_;
  EntityId entityId_;
  std::uint32_t mask_;
  bool active_ = false;
  bool parked_ = false;
  bool readOnly_ = false;
  bool convertedToWritable_ = false;
  bool readOnlyRemoteOk_ = false;
  Zyn::Ptr<PtrInterface::NotifieeConst> notifiee_;
  NboAttrLog::SaNotifieeBase* notifieeBase_ = nullptr;
  std::unique_ptr<NboAttrLog::FlowOut> flowOut_;
  std::exception_ptr lastException_;
  AttributeId lastExceptionId_ = 0;
};

namespace NboAttrLog {

// ---- the adapter pattern ----------------------------------------------------------------

// Field codecs of the log: those of the value pattern (zyn/pattern/FieldCodec.h and each type's own).
template <class T>
void logWrite(Out& out, T const& v) {
  using Zyn::nboWrite;
  nboWrite(out, v);
}
template <class T>
T logRead(In& in) {
  using Zyn::nboRead;
  T v{};
  nboRead(in, v);
  return v;
}

// ---- fields that need the log: entity references, enumerations ----

template <class T>
struct EntityRefOf : std::false_type {};
template <class T>
struct EntityRefOf<Zyn::Ptr<T>> : std::bool_constant<std::is_base_of_v<Entity, T>> {
  using Target = T;
};

// The id that names e on c: that of its adapter there, else its own; 0 for none.
EntityId logIdOf(Entity const* e, Connection const& c);
// The entity that id names on c, or null.
Entity* entityOfLogId(EntityId id, Connection const& c);
// Refusal of a reference to no entity or to one of another type.
[[noreturn]] void throwWrongEntityType();

template <class E>
bool enumKnows(E v) {
  return zynEnumDescriptor(static_cast<E const*>(nullptr)).knows(std::uint32_t(v));
}

// A field of a constructor value or of a logged scalar: an entity reference is
// the id that names the entity on this log (0 for none); an enumeration is its
// number, and a number that names no enumerator is kept and counted in unknown;
// anything else has the value pattern's codec.
template <class T>
void logFieldWrite(Connection const& c, Out& out, T const& v) {
  if constexpr (EntityRefOf<T>::value)
    out.nextU64Is(logIdOf(v.ptr(), c));
  else
    logWrite(out, v);
}
// Without c, a reference names no entity; without unknown, a number that names
// no enumerator is the enumeration's range exception.
template <class T>
T logFieldReadIn(Connection const* c, In& in, unsigned* unknown) {
  if constexpr (EntityRefOf<T>::value) {
    EntityId id = in.nextU64();
    if (id == 0) return T();
    auto* e = dynamic_cast<typename EntityRefOf<T>::Target*>(c ? entityOfLogId(id, *c) : nullptr);
    if (!e) throwWrongEntityType();
    return T(e);
  } else if constexpr (std::is_enum_v<T>) {
    if (!unknown) return logRead<T>(in);
    T v = static_cast<T>(in.nextU32());
    if (!enumKnows(v)) ++*unknown;
    return v;
  } else {
    return logRead<T>(in);
  }
}
template <class T>
T logFieldRead(Connection const& c, In& in, unsigned& unknown) {
  return logFieldReadIn<T>(&c, in, &unknown);
}

// The constructor values of an entity after its name, as an element record and
// an announcement carry them. C gives `using Values = std::tuple<...>` and
// `static Values values(E const&)`.
template <class C, class E>
void ctorValuesWrite(Connection const& c, Out& out, E const& e) {
  std::apply([&](auto const&... v) { (logFieldWrite(c, out, v), ...); }, C::values(e));
}
template <class C>
typename C::Values ctorValuesReadIn(Connection const* c, In& in, unsigned* unknown) {
  typename C::Values v;
  std::apply([&](auto&... f) { ((f = logFieldReadIn<std::decay_t<decltype(f)>>(c, in, unknown)), ...); }, v);
  return v;
}
template <class C>
typename C::Values ctorValuesRead(Connection const& c, In& in, unsigned& unknown) {
  return ctorValuesReadIn<C>(&c, in, &unknown);
}

// An entity from its announcement (section 3 of record 136): the name and the
// constructor values C, each refused by its range exception (here an
// enumeration number that names no enumerator too), then the creator. Nothing
// is made unless the whole section reads.
template <class C, class Creator>
Zyn::Ptr<Entity> entityFromCtorValues(In& in, Connection const* log, Creator creator) {
  Name name(in.nextString());
  auto values = ctorValuesReadIn<C>(log, in, nullptr);
  if (!in.atEnd())
    throwRangeException(format("announcement of '%s': %zu bytes after its constructor values", name.c_str(),
                               in.remaining()));
  return std::apply([&](auto const&... v) { return Zyn::Ptr<Entity>(creator(name, v...)); }, values);
}

// The adapter on log of child, an element of the collection id (named attr) of a
// parent of type parentType, attached through the parent's adapter there; null
// for another attribute name, a child without such a parent, or a parent that
// is not on log.
Zyn::Ptr<PtrInterface> childAttrLogThrough(ZynType* parentType, char const* attr, AttributeId id,
                                           String8 const& attrName, Entity& child, std::uint32_t mask,
                                           Connection* log);

// ---- particulars of logged attributes ----

// Particulars of a logged value collection of X: derive, and give
//   static constexpr AttributeId id; static constexpr char const* name;
//   static Value const* find(X const&, Key const&);          the element or null
//   static Value const* firstAfter(X const&, Key const* k);  next element in key order
//                                                           after *k (the first for null)
//   static bool passed(X const&, Key const& last, Key const& k);  a resync that sent
//                                                           last has passed k
//   static Key key(Value const&);
//   static void set(X&, Value&&) (the value read, moved in); static void del(X&, Key const&);
// The codecs are logWrite / logRead.
template <class X, class K, class T>
struct ValueCollectionLog {
  static constexpr bool isCollection = true;
  static constexpr bool isEntityCollection = false;
  using Entity = X;
  using Key = K;
  using Value = T;
  // A received element under a key that the receiver does not keep is refused
  // whole (RangeException); every key is kept unless the particulars say otherwise.
  static void accept(K const&) {}
};

// The refusal of an element above the keys a collection keeps.
template <class K>
void keyAtMost(char const* collection, K const& k, K const& max) {
  static_assert(std::is_integral_v<K>, "a bound on keys is a bound on numbers");
  if (UnsignedLess()(max, k))
    throwRangeException(format("an element of %s under %llu, above the %llu kept: refused", collection,
                               static_cast<unsigned long long>(k), static_cast<unsigned long long>(max)));
}

// The same over an ordered collection of the pattern: D gives map(x) (the
// collection's RbTreeMap), key, set, del, id and name.
template <class D, class X, class K, class T>
struct OrderedCollectionLog : ValueCollectionLog<X, K, T> {
  static T const* find(X const& x, K const& k) {
    auto n = D::map(x).find(k);
    return n ? &n->value : nullptr;
  }
  static T const* firstAfter(X const& x, K const* after) {
    auto const& m = D::map(x);
    auto it = after ? m.lowerBound(*after) : m.begin();
    if (after && it != m.end() && !UnsignedLess()(*after, it->first)) ++it;
    return it == m.end() ? nullptr : &it->second->value;
  }
  static bool passed(X const&, K const& last, K const& k) { return !UnsignedLess()(last, k); }
};

// Particulars of a logged instantiating collection of X: entities E, each with an
// adapter of its own on the log (a child of X's), announced by an element record
// that carries E's constructor values (E::ZynCtorLog) and the id of E's adapter.
// D gives id, name, map(x) (the collection's HashMap),
//   static Zyn::Ptr<E> set(X&, K const&, E::ZynCtorLog::Values const&)   makes or updates
//   static void del(X&, K const&).
// The hashed collection is walked in the map's order; a paused resync resumes
// after the last name it sent (from the start when that one has gone).
template <class D, class X, class E, class K>
struct EntityCollectionLog {
  static constexpr bool isCollection = true;
  static constexpr bool isEntityCollection = true;
  using Entity = X;
  using Key = K;
  using Element = E;
  static Zyn::Ptr<E> find(X const& x, K const& k) { return D::map(x).find(k); }
  static K key(E const& e) { return e.name(); }
  static std::vector<K> keys(X const& x) { return D::map(x).keys(); }
  static Zyn::Ptr<E> firstAfter(X const& x, K const* after) {
    auto keys = D::map(x).keys();
    std::size_t i = 0;
    if (after) {
      auto it = std::find(keys.begin(), keys.end(), *after);
      i = it == keys.end() ? 0 : std::size_t(it - keys.begin()) + 1;
    }
    return i < keys.size() ? find(x, keys[i]) : nullptr;
  }
  static bool passed(X const& x, K const& last, K const& k) {
    auto keys = D::map(x).keys();
    auto l = std::find(keys.begin(), keys.end(), last), at = std::find(keys.begin(), keys.end(), k);
    return l == keys.end() || at == keys.end() || at <= l;
  }
};

// Particulars of a logged scalar attribute of X: derive, and give id, name,
// static Value get(X const&) and static void set(X&, Value const&).
template <class X, class T>
struct ScalarLog {
  static constexpr bool isCollection = false;
  static constexpr bool isEntityCollection = false;
  // A forwarded record of the attribute is answered with the adapter's own value
  // (false: it is read and nothing else happens).
  static constexpr bool answersForwarded = true;
  using Entity = X;
  using Value = T;
};

// The key of a logged collection; a scalar has none (a stand-in keeps the
// adapter's per-attribute state uniform).
template <class L, bool = L::isCollection>
struct KeyOf {
  using type = typename L::Key;
};
template <class L>
struct KeyOf<L, false> {
  using type = unsigned char;
};

// The entity's notifiee of its adapter: derive from SaNotifieeOf<X::Notifiee> and
// forward each logged attribute's callback, onY(key) with changed<YLog>(key) and
// onY() with changed<YLog>(). onIsNondestructing, the exception hook and zero
// references are forwarded here.
template <class XNotifiee>
class SaNotifieeOf : public XNotifiee, public SaNotifieeBase {
public:
  void onIsNondestructing() override {
    if (auto* s = sa()) s->onIsNondestructing();
  }
  void onNotificationException(AttributeId id) override {
    XNotifiee::onNotificationException(id);
    if (auto* s = sa()) s->onNotificationException(id, std::current_exception());
  }
  void onZeroReferences() override {
    if (auto* s = sa()) s->onZeroReferences();
    this->hasNotificationActiveIs(false);
  }

protected:
  template <class L>
  void changed(typename L::Key const& k) {
    if (auto* s = sa()) s->zynElementChanged(L::id, &k);
  }
  template <class L>
  void changed() {
    if (auto* s = sa()) s->zynScalarChanged(L::id);
  }
};

// The adapter of X over the adapter BaseSa of X's base (Entity::ZynNboAttrLogSa
// for a direct entity): N is X's adapter notifiee (an SaNotifieeOf), Logged... the
// particulars of the attributes that X adds, in ascending id order. Every record,
// marker and change that this level does not know goes to BaseSa; its dirty bits
// follow BaseSa's.
template <class BaseSa, class X, class N, class... Logged>
class SaOver : public BaseSa {
public:
  using Connection = NboAttrLog::Connection;
  using MsgHeader = NboAttrLog::MsgHeader;
  using TransactionType = NboAttrLog::TransactionType;
  static constexpr std::size_t zynBitCount = BaseSa::zynBitCount + sizeof...(Logged);

  // Makes the adapter of x on c, or returns the one that serves c already (its
  // notification mask merged with the given one). A new one is named on the log
  // by logId (0: x's own id).
  template <class D>
  static Zyn::Ptr<D> saIs(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent, EntityId logId = 0) {
    if (auto old = ptr_cast<D>(Entity::ZynNboAttrLogSa::saOf(*x, c))) {
      old->notificationMaskIs(old->notificationMask() | mask);
      return old;
    }
    Zyn::Ptr<D> sa(new D(x, mask, c, parent, logId));
    Zyn::Ptr<N> n(new N());
    sa->start(n, n.ptr());
    return sa;
  }

  SaOver(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent, EntityId logId = 0)
      : BaseSa(x, mask, c, parent, logId) {}

  X* notifier() const { return static_cast<X*>(this->entity()); }

  // Keeps the flow-out of a collection: its resync under way and the last key
  // sent, and the keys deleted while the collection is owed.
  class FlowOut : public BaseSa::ZynFlowOutBase {
  public:
    using Base = typename BaseSa::ZynFlowOutBase;
    using Base::Base;
    template <class L>
    struct Sending {
      bool inProgress = false;
      bool hasLast = false;
      typename KeyOf<L>::type last{};
    };
    // From the dirty bit to the end marker. An element that the resync finds
    // under one of these keys is a new one, not the element that the receiver
    // holds: its deletion goes before it. Kept across an abort.
    template <class L>
    using DeletedKeys = std::set<typename KeyOf<L>::type, UnsignedLess>;
    bool reportsDirty() const override {
      bool any = Base::reportsDirty();
      forEach([&](auto const& s) { any = any || s.inProgress; });
      return any;
    }
    template <class L>
    auto& sending() {
      return std::get<indexOf<L>()>(sending_);
    }
    template <class L>
    DeletedKeys<L>& deleted() {
      return std::get<indexOf<L>()>(deleted_);
    }
    template <class L>
    DeletedKeys<L> const& deleted() const {
      return std::get<indexOf<L>()>(deleted_);
    }
    // The keys whose deletion went before an element on this log.
    template <class L>
    DeletedKeys<L>& deletionsSent() {
      return std::get<indexOf<L>()>(deletionsSent_);
    }

  private:
    template <class Fn>
    void forEach(Fn&& fn) const {
      std::apply([&](auto const&... s) { (fn(s), ...); }, sending_);
    }
    std::tuple<Sending<Logged>...> sending_;
    std::tuple<DeletedKeys<Logged>...> deleted_;
    std::tuple<DeletedKeys<Logged>...> deletionsSent_;
  };
  using ZynFlowOutBase = FlowOut;

  void zynElementChanged(AttributeId id, void const* key) override {
    bool const done = onLogged<true>(id, [&](auto tag) {
      using L = typename decltype(tag)::type;
      elementChanged<L>(*static_cast<typename L::Key const*>(key));
    });
    if (!done) BaseSa::zynElementChanged(id, key);
  }
  void zynScalarChanged(AttributeId id) override {
    bool const done = onLogged<false>(id, [&](auto tag) { scalarChanged<typename decltype(tag)::type>(); });
    if (!done) BaseSa::zynScalarChanged(id);
  }

  Zyn::Ptr<Entity::ZynNboAttrLogSa> zynChildAttach(AttributeId id, Entity& child, std::uint32_t mask) override {
    Zyn::Ptr<Entity::ZynNboAttrLogSa> attached;
    bool done = false;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isEntityCollection)
        if (!done && L::id == id) {
          done = true;
          auto* e = dynamic_cast<typename L::Element*>(&child);
          if (!e || L::find(*notifier(), L::key(*e)).ptr() != e || !this->connection()) return;
          attached = childOf<L>(*e);
          attached->notificationMaskIs(attached->notificationMask() | mask);
          elementChanged<L>(L::key(*e));
        }
    });
    return done ? attached : BaseSa::zynChildAttach(id, child, mask);
  }

protected:
  std::unique_ptr<NboAttrLog::FlowOut> zynFlowOutNew() const override { return std::make_unique<FlowOut>(zynBitCount); }

  void zynTakeOver(Entity::ZynNboAttrLogSa const& parked) override {
    auto const* old = dynamic_cast<SaOver const*>(&parked);
    auto const* fo = old ? static_cast<FlowOut const*>(old->flowOut()) : nullptr;
    if (fo) {
      forEachLogged([&](auto tag) {
        using L = typename decltype(tag)::type;
        if constexpr (L::isCollection) {
          auto const& keys = fo->template deleted<L>();
          if (!keys.empty()) myFlowOut().template deleted<L>().insert(keys.begin(), keys.end());
        }
      });
    }
    BaseSa::zynTakeOver(parked);
  }
  void zynElementRenew(AttributeId id, void const* key) override {
    bool const done = onLogged<true>(id, [&](auto tag) {
      using L = typename decltype(tag)::type;
      elementRenew<L>(*static_cast<typename L::Key const*>(key));
    });
    if (!done) BaseSa::zynElementRenew(id, key);
  }
  void zynElementDeletionOwed(AttributeId id, void const* key) override {
    bool const done = onLogged<true>(id, [&](auto tag) {
      using L = typename decltype(tag)::type;
      myFlowOut().template deleted<L>().insert(*static_cast<typename L::Key const*>(key));
    });
    if (!done) BaseSa::zynElementDeletionOwed(id, key);
  }

  bool doZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded) override {
    unsigned char const* body = in.position();
    std::size_t bodySize = in.remaining();
    bool done = false;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if (done) return;
      if constexpr (L::isEntityCollection) {
        if (h.attributeId == L::id) {
          done = true;
          receiveInstantiation<L>(in, body, bodySize, 0, forwarded);
        } else if (h.attributeId == -L::id) {
          done = true;
          receiveDeletion<L>(in, forwarded);
        }
      } else if constexpr (L::isCollection) {
        if (h.attributeId == L::id) {
          auto v = logRead<typename L::Value>(in);
          this->expectEnd(in, h.attributeId);
          done = true;
          if (forwarded) return elementChanged<L>(L::key(v));
          L::accept(L::key(v));
          unmark<L>(L::key(v));
          // The value read is the element's: moved into its slot.
          L::set(*notifier(), std::move(v));
        } else if (h.attributeId == -L::id) {
          auto k = logRead<typename L::Key>(in);
          this->expectEnd(in, h.attributeId);
          done = true;
          if (forwarded) return elementChanged<L>(k);
          unmark<L>(k);
          L::del(*notifier(), k);
        }
      } else if (h.attributeId == L::id) {
        unsigned unknown = 0;
        auto v = logFieldRead<typename L::Value>(*this->connection(), in, unknown);
        this->expectEnd(in, h.attributeId);
        done = true;
        if (forwarded) {
          if constexpr (L::answersForwarded) scalarChanged<L>();
          return;
        }
        if (unknown) this->connection()->unknownEnumsInc(unknown);
        L::set(*notifier(), v);
      }
    });
    if (!done && hasEntityCollection() && (h.attributeId == wrappedElementId || h.attributeId == -wrappedElementId))
      done = receiveWrapped(in, body, bodySize, forwarded);
    return done || BaseSa::doZynNboAttrLogSaMsg(h, in, forwarded);
  }

  bool doZynNboAttrLogSaTransaction(AttributeId id, TransactionType type) override {
    bool const done = onLogged<true>(id, [&](auto tag) { receivingTransaction<typename decltype(tag)::type>(type); });
    return done || BaseSa::doZynNboAttrLogSaTransaction(id, type);
  }

  void doZynReceivingResync(TransactionType type) override {
    BaseSa::doZynReceivingResync(type);
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection) receivingTransaction<L>(type);
    });
  }

  bool doZynFlowOut() override {
    bool go = BaseSa::doZynFlowOut();
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if (go) go = flowOutOne<L>();
    });
    return go;
  }

  void zynReplay(AttributeId id, void const* key) override {
    bool const done = key && onLogged<true>(id < 0 ? -id : id, [&](auto tag) {
      using L = typename decltype(tag)::type;
      elementChanged<L>(*static_cast<typename L::Key const*>(key));
    });
    if (!done) BaseSa::zynReplay(id, key);
  }

  void zynChildrenDetach() override {
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isEntityCollection) {
        auto children = std::move(receiving<L>().children);
        receiving<L>().children.clear();
        for (auto& [k, sa] : children) sa->detach();
      }
    });
    BaseSa::zynChildrenDetach();
  }

private:
  template <class L>
  using SendingOf = typename FlowOut::template Sending<L>;
  // The elements marked for deletion by a receiving resync (none outside one);
  // for an instantiating collection each marked element under its name (a new
  // one made under the name meanwhile is not it), and the elements' adapters.
  template <class L, bool = L::isEntityCollection>
  struct Receiving {
    std::set<typename KeyOf<L>::type, UnsignedLess> marked;
  };
  template <class L>
  struct Receiving<L, true> {
    std::map<typename L::Key, void const*, UnsignedLess> marked;
    std::map<typename L::Key, Zyn::Ptr<Entity::ZynNboAttrLogSa>, UnsignedLess> children;
  };
  template <class T>
  struct Tag {
    using type = T;
  };

  template <class L, std::size_t I = 0>
  static constexpr std::size_t indexOf() {
    using Here = std::tuple_element_t<I, std::tuple<Logged...>>;
    if constexpr (std::is_same_v<Here, L>)
      return I;
    else
      return indexOf<L, I + 1>();
  }
  template <class L>
  static constexpr std::size_t bitOf() {
    return BaseSa::zynBitCount + indexOf<L>();
  }
  static constexpr bool ascendingIds() {
    AttributeId ids[] = {Entity::isNondestructingId, Logged::id...};
    for (std::size_t i = 1; i <= sizeof...(Logged); ++i)
      if (ids[i] <= ids[i - 1]) return false;
    return true;
  }
  static_assert(ascendingIds(), "logged attributes go in ascending id order, after isNondestructing");
  static constexpr bool hasEntityCollection() { return (false || ... || Logged::isEntityCollection); }

  template <class Fn>
  static void forEachLogged(Fn&& fn) {
    (fn(Tag<Logged>{}), ...);
  }
  // Calls fn with the first logged collection (or scalar attribute) of id id;
  // false when this level logs none.
  template <bool collection, class Fn>
  static bool onLogged(AttributeId id, Fn&& fn) {
    bool done = false;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection == collection)
        if (!done && L::id == id) {
          done = true;
          fn(tag);
        }
    });
    return done;
  }

  template <class L>
  auto& receiving() {
    return std::get<indexOf<L>()>(receiving_);
  }
  FlowOut& myFlowOut() { return static_cast<FlowOut&>(this->flowOutIs()); }
  FlowOut* myFlowOutOrNull() const { return static_cast<FlowOut*>(this->flowOut()); }

  // ---- sending ----
  template <class L>
  void elementChanged(typename L::Key const& k) {
    // An element removed locally during a receiving resync is no longer the one
    // that was marked: a new one under its key must survive the end marker.
    if (!receiving<L>().marked.empty() && !L::find(*notifier(), k)) unmark<L>(k);
    if constexpr (L::isEntityCollection) childForget<L>(k);
    if (this->parked()) {
      // The next log's resync sends what is present; a deletion must be kept.
      if (!L::find(*notifier(), k)) myFlowOut().template deleted<L>().insert(k);
      return;
    }
    if (this->outputBlocked(L::id)) return;
    this->checkWritable(L::name);
    if (this->deferred(L::id)) return elementDeferred<L>(k);
    sendElementRecord<L>(k);
  }

  // The key's element is no longer the one a receiving resync marked (none
  // are marked outside one).
  template <class L>
  void unmark(typename L::Key const& k) {
    auto& marked = receiving<L>().marked;
    if (!marked.empty()) marked.erase(k);
  }

  // The element under k goes again, its deletion first, unless its deletion is
  // already owed or went.
  template <class L>
  void elementRenew(typename L::Key const& k) {
    if (!L::find(*notifier(), k) || !this->connection()) return;
    auto& fo = myFlowOut();
    if (fo.template deleted<L>().count(k) || fo.template deletionsSent<L>().count(k)) return;
    fo.template deleted<L>().insert(k);
    elementChanged<L>(k);
  }

  // A present element is sent whole, an absent one as a deletion of its key.
  // While the collection is owed, a key deleted meanwhile and present again goes
  // as its deletion first: the receiver may hold an equal element under it.
  template <class L>
  void sendElementRecord(typename L::Key const& k) {
    auto v = L::find(*notifier(), k);
    if (takeDeleted<L>(k) && v) sendDeletionFirst<L>(k);
    if (v)
      sendPresent<L>(*v);
    else
      sendDeletion<L>(k);
  }

  template <class L, class V>
  void sendPresent(V& v) {
    if constexpr (L::isEntityCollection) {
      sendInstantiation<L>(v);
    } else {
      sendRecord(MsgHeader(this->entityId(), L::id), v);
    }
  }
  template <class L>
  void sendDeletion(typename L::Key const& k) {
    sendRecord(MsgHeader(this->entityId(), -L::id), k);
  }
  // A record of x alone: in one step when x has a plain wire form.
  template <class T>
  void sendRecord(MsgHeader const& h, T const& x) {
    if constexpr (plainWireForm<T>()) {
      this->connection()->recordIs(h, plainFormSize(x), [&x](char* p) { return plainFormPut(p, x); });
    } else {
      Connection::RecordWriter w(*this->connection(), h);
      logWrite(*w.out(), x);
      w.commit();
    }
  }
  // The deletion that goes before a new element under the key.
  template <class L>
  void sendDeletionFirst(typename L::Key const& k) {
    sendDeletion<L>(k);
    myFlowOut().template deletionsSent<L>().insert(k);
  }

  // The element record of an instantiating collection: the element's adapter is
  // attached first, then the record names it.
  template <class L>
  void sendInstantiation(typename L::Element& e) {
    auto child = childOf<L>(e);
    MsgHeader h(this->entityId(), L::id);
    h.word2 = instantiationWord2;
    Connection::RecordWriter w(*this->connection(), h);
    logWrite(*w.out(), L::key(e));
    ctorValuesWrite<typename L::Element::ZynCtorLog>(*this->connection(), *w.out(), e);
    w.out()->nextU64Is(child->entityId());
    w.commit();
  }

  // The element's adapter on this log, attached when it has none. It takes the
  // element's own id unless another adapter of the log holds that.
  template <class L>
  Zyn::Ptr<Entity::ZynNboAttrLogSa> childOf(typename L::Element& e) {
    auto k = L::key(e);
    if (auto kept = keptChild<L>(k, e)) return kept;
    Connection* c = this->connection();
    EntityId id = e.entityId();
    if (auto* other = c->reactor(id); other && other->entity() != &e) id = c->unusedEntityId();
    auto sa = e.zynNboAttrLogSaIs(this->notificationMask(), c, this, id);
    receiving<L>().children[k] = sa;
    return sa;
  }

  // The adapter kept under k when it serves e on this log; any other one there
  // leaves the log, and none is returned.
  template <class L>
  Zyn::Ptr<Entity::ZynNboAttrLogSa> keptChild(typename L::Key const& k, typename L::Element const& e) {
    auto& children = receiving<L>().children;
    auto it = children.find(k);
    if (it == children.end()) return nullptr;
    if (it->second->entity() == &e && it->second->connection() == this->connection()) return it->second;
    auto old = it->second;
    children.erase(it);
    old->detach();
    return nullptr;
  }

  // The element under k has gone or is another one: its adapter leaves the log.
  template <class L>
  void childForget(typename L::Key const& k) {
    auto& children = receiving<L>().children;
    auto it = children.find(k);
    if (it == children.end()) return;
    auto cur = L::find(*notifier(), k);
    if (cur && it->second->entity() == cur.ptr()) return;
    auto old = it->second;
    children.erase(it);
    old->detach();
  }

  // True when k was deleted while the collection is owed; it is forgotten, since
  // the record about to go tells the receiver.
  template <class L>
  bool takeDeleted(typename L::Key const& k) {
    // A look-up: it owes nothing, so it does not mark the log as owed.
    FlowOut* fo = myFlowOutOrNull();
    if (!fo) return false;
    auto& del = fo->template deleted<L>();
    return !del.empty() && del.erase(k) > 0;
  }

  // A change that cannot go now. A resync under way picks up an element that it
  // has not reached; one behind it makes the resync start over (the abort marker
  // first).
  template <class L>
  void elementDeferred(typename L::Key const& k) {
    auto& fo = myFlowOut();
    auto& s = fo.template sending<L>();
    if (!L::find(*notifier(), k)) fo.template deleted<L>().insert(k);
    if (!s.inProgress) {
      fo.dirtyIs(bitOf<L>(), true);
      return;
    }
    if (s.hasLast && L::passed(*notifier(), s.last, k)) {
      fo.abortedIs(L::id);
      s = SendingOf<L>();
      fo.dirtyIs(bitOf<L>(), true);
    }
  }

  template <class L>
  void scalarChanged() {
    if (this->outputBlocked(L::id)) return;
    this->checkWritable(L::name);
    if (this->deferred(L::id)) {
      myFlowOut().dirtyIs(bitOf<L>(), true);
      return;
    }
    sendScalar<L>();
  }

  template <class L>
  void sendScalar() {
    Connection::RecordWriter w(*this->connection(), MsgHeader(this->entityId(), L::id));
    logFieldWrite(*this->connection(), *w.out(), L::get(*notifier()));
    w.commit();
    if (this->flowOut()) this->flowOut()->dirtyIs(bitOf<L>(), false);
  }

  template <class L>
  bool flowOutOne() {
    if (!this->connection()->continueFlowOut()) return false;
    if constexpr (!L::isCollection) {
      if (this->flowOut()->dirty(bitOf<L>())) sendScalar<L>();
      return true;
    } else {
      return resyncStep<L>();
    }
  }

  // Sends the collection as one resync: begin marker, every element in key order,
  // end marker; pauses when the log says so and resumes after the last key sent.
  template <class L>
  bool resyncStep() {
    auto& fo = myFlowOut();
    auto& s = fo.template sending<L>();
    if (this->active()) return true;
    if (!s.inProgress) {
      if (!fo.dirty(bitOf<L>())) return true;
      fo.dirtyIs(bitOf<L>(), false);
      s = SendingOf<L>();
      s.inProgress = true;
      this->sendTransactionMarker(L::id, TransactionType::begin);
    }
    for (;;) {
      if (!this->connection()->continueFlowOut()) return false;
      auto v = L::firstAfter(*notifier(), s.hasLast ? &s.last : nullptr);
      if (!v) {
        this->sendTransactionMarker(L::id, TransactionType::end);
        s = SendingOf<L>();
        fo.template deleted<L>().clear();
        return this->connection()->continueFlowOut();
      }
      typename L::Key k = L::key(*v);
      // The position moves first: an element that cannot be sent (a record above
      // the log's maximum) is passed over, not tried again for ever.
      s.last = k;
      s.hasLast = true;
      try {
        if (takeDeleted<L>(k)) sendDeletionFirst<L>(k);
        sendPresent<L>(*v);
      } catch (RangeException const&) {
        this->onNotificationException(L::id, std::current_exception());
      }
    }
  }

  // ---- receiving an instantiating collection ----

  // An element record: the name, the constructor values, the id of the element's
  // adapter (at entityIdOffset from the body's start when that is not 0). The
  // whole record is read before anything is applied. An element of that name
  // with another identity (the name-in-use rule) is replaced by the received one.
  template <class L>
  void receiveInstantiation(NboAttrLog::In& in, unsigned char const* body, std::size_t bodySize,
                            std::size_t entityIdOffset, bool forwarded) {
    using E = typename L::Element;
    Connection& c = *this->connection();
    auto k = logRead<typename L::Key>(in);
    unsigned unknown = 0;
    auto values = ctorValuesRead<typename E::ZynCtorLog>(c, in, unknown);
    if (entityIdOffset != 0) {
      std::size_t at = std::size_t(in.position() - body);
      if (entityIdOffset < at)
        throwRangeException(format("wrapped element record: entity id offset %zu before the end of its constructor values at %zu",
                                   entityIdOffset, at));
      if (entityIdOffset > bodySize || bodySize - entityIdOffset < sizeof(EntityId))
        throwRangeException(format("wrapped element record: entity id offset %zu beyond its %zu bytes", entityIdOffset, bodySize));
      in = NboAttrLog::In(body + entityIdOffset, body + bodySize);
    }
    EntityId id = in.nextU64();
    this->expectEnd(in, L::id);
    if (forwarded) return elementChanged<L>(k);
    if (id <= orphanEntityId) throwRangeException(format("element record naming entity id %llu", (unsigned long long)id));
    auto current = L::find(*notifier(), k);
    if (auto* other = c.reactor(id); other && (!current || other->entity() != current.ptr()))
      throwRangeException(format("element record for entity id %llu, which names another entity on this log", (unsigned long long)id));
    if (unknown) c.unknownEnumsInc(unknown);
    unmark<L>(k);
    Zyn::Ptr<E> e;
    try {
      e = L::set(*notifier(), k, values);
    } catch (NameInUseException const&) {
      L::del(*notifier(), k);
      e = L::set(*notifier(), k, values);
    }
    childBind<L>(*e, id);
  }

  template <class L>
  void receiveDeletion(NboAttrLog::In& in, bool forwarded) {
    auto k = logRead<typename L::Key>(in);
    this->expectEnd(in, -L::id);
    if (forwarded) return elementChanged<L>(k);
    unmark<L>(k);
    L::del(*notifier(), k);
  }

  // The received element's adapter, named by the peer's id, reading as its
  // parent reads.
  template <class L>
  void childBind(typename L::Element& e, EntityId id) {
    auto k = L::key(e);
    auto sa = keptChild<L>(k, e);
    if (!sa) sa = e.zynNboAttrLogSaIs(this->notificationMask(), this->connection(), this, id);
    sa->entityIdIs(id);
    sa->readOnlyIs(this->readOnly());
    sa->readOnlyRemoteOkIs(this->readOnlyRemoteOk());
    sa->convertedToWritableIs(this->convertedToWritable());
    receiving<L>().children[k] = sa;
  }

  // A wrapped element record (144, either sign): a 16-bit span of 32-bit words and
  // a 16-bit offset, then words up to the one that holds an element record's id
  // (258 or -258 for vornDesc), then that record's body. The offset, when not 0,
  // is where the entity id of a present element stands, counted from the body's
  // start. Everything is read within the record's own bounds.
  bool receiveWrapped(NboAttrLog::In& in, unsigned char const* body, std::size_t bodySize, bool forwarded) {
    unsigned span = in.nextU16();
    std::size_t offset = in.nextU16();
    if (std::size_t(span) * 4 > in.remaining())
      throwRangeException(format("wrapped element record: a span of %u words beyond its %zu bytes", span, bodySize));
    for (unsigned i = 0; i < span; ++i) {
      AttributeId w = in.nextI32();
      bool done = false;
      forEachLogged([&](auto tag) {
        using L = typename decltype(tag)::type;
        if constexpr (L::isEntityCollection) {
          if (done) return;
          if (w == L::id) {
            done = true;
            receiveInstantiation<L>(in, body, bodySize, offset, forwarded);
          } else if (w == -L::id) {
            done = true;
            receiveDeletion<L>(in, forwarded);
          }
        }
      });
      if (done) return true;
    }
    throwRangeException(format("wrapped element record: no element record within its span of %u words", span));
  }

  // ---- receiving a resync ----
  template <class L>
  void receivingTransaction(TransactionType type) {
    auto& r = receiving<L>();
    if constexpr (L::isEntityCollection) {
      switch (type) {
        case TransactionType::begin:
          r.marked.clear();
          for (auto const& k : L::keys(*notifier())) r.marked[k] = L::find(*notifier(), k).ptr();
          break;
        case TransactionType::end: {
          auto marked = std::move(r.marked);
          r.marked.clear();
          for (auto const& [k, e] : marked)
            if (auto cur = L::find(*notifier(), k); cur && cur.ptr() == e) L::del(*notifier(), k);
          break;
        }
        case TransactionType::abort:
          r.marked.clear();
          break;
      }
    } else {
      switch (type) {
        case TransactionType::begin: {
          r.marked.clear();
          for (auto v = L::firstAfter(*notifier(), nullptr); v;) {
            typename L::Key k = L::key(*v);
            r.marked.insert(k);
            v = L::firstAfter(*notifier(), &k);
          }
          break;
        }
        case TransactionType::end: {
          auto marked = std::move(r.marked);
          r = Receiving<L>();
          for (auto const& k : marked)
            if (L::find(*notifier(), k)) L::del(*notifier(), k);
          break;
        }
        case TransactionType::abort:
          r = Receiving<L>();
          break;
      }
    }
  }

  std::tuple<Receiving<Logged>...> receiving_;
};

// The adapter of a direct entity of the pattern.
template <class X, class N, class... Logged>
class SaOf : public SaOver<Entity::ZynNboAttrLogSa, X, N, Logged...> {
public:
  using SaOver<Entity::ZynNboAttrLogSa, X, N, Logged...>::SaOver;
};

// The adapter's entity operations, for an entity class to forward to.
template <class Sa, class X>
Zyn::Ptr<Entity::ZynNboAttrLogSa> saIs(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent,
                                       EntityId logId = 0) {
  return Sa::template saIs<Sa>(x, mask, c, parent, logId);
}
void saDel(Entity const& e, Connection const* c);

}  // namespace NboAttrLog
}  // namespace Zyn

// ---- declaration macros of a mountable entity ---------------------------------------------
//
// In the class X:      ZYN_ATTR_LOG_DECLARE(X) (ZYN_ATTR_LOG_DECLARE_OVER(X) when X
//                      derives from a mountable entity)
// In X's unit, one of:
//   ZYN_ATTR_LOG_VALUE_COLLECTION(X, T, K, y, Y)   X logs the ordered value collection y
//                        of T keyed by K (declared with ZYN_VALUE_COLLECTION)
//   ZYN_ATTR_LOG_ENTITY_COLLECTION(X, E, K, y, Y)  X logs the hashed instantiating
//                        collection y of entities E keyed by their name K (declared
//                        with ZYN_ENTITY_HASH_COLLECTION); E is mountable and states
//                        its constructor values (X::yIs takes the name and them)
//   ZYN_ATTR_LOG_ENTITY(X)                          X logs isNondestructing only; this
//                        one goes after X in X's header (derived adapters build on
//                        it) and ZYN_ATTR_LOG_OPS(X) in X's unit
//   ZYN_ATTR_LOG_DERIVED(X, B, SCALARS, CTOR)        X, derived from the mountable B,
//                        adds the scalars SCALARS(S, X), each S(X, Type, y, Y), in
//                        ascending id order, to B's (a forwarded record of one is
//                        read and not answered); CTOR(P) lists X's constructor
//                        values after the name, each P(Type, y) read with X::y()
// The adapter is X::ZynNboAttrLogSa, its notifiee X::ZynNboAttrLogSaAdapter_, an
// attribute's particulars X##Zyn##Y##Log_, the constructor values X::ZynCtorLog.

#define ZYN_ATTR_LOG_DECLARE_(X, VIRTUAL, OVERRIDE)                                                \
public:                                                                                            \
  class ZynNboAttrLogSa;                                                                           \
  class ZynNboAttrLogSaAdapter_;                                                                   \
  /* The constructor values after the name (entities that have some). */                          \
  struct ZynCtorLog;                                                                               \
  VIRTUAL bool zynHasAttrLogInterface() const OVERRIDE { return true; }                            \
  /* The type object's log hooks (ZynType::newEntityFromLog, childAttrLogIs). */                   \
  using ZynLogSelf = X;                                                                            \
  static ::Zyn::Ptr<::Zyn::Entity> zynEntityFromLog(::Zyn::NboAttrLog::In& in, ::Zyn::Dir* dir,    \
                                                    ::Zyn::NboAttrLog::Connection const* log);     \
  static ::Zyn::Ptr<::Zyn::PtrInterface> zynChildAttrLogIs(::Zyn::String8 const& attrName,         \
                                                           ::Zyn::Entity& child, std::uint32_t mask, \
                                                           ::Zyn::NboAttrLog::Connection* log);    \
  /* The adapter serving that log connection, or null. */                                          \
  VIRTUAL ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSa(::Zyn::NboAttrLog::Connection const* out) const OVERRIDE; \
  /* Makes the adapter on the connection (or returns the one there, its mask merged); */           \
  /* a new one is named on the log by logId (0: the entity's own id). */                           \
  VIRTUAL ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaIs(                            \
      std::uint32_t mask, ::Zyn::NboAttrLog::Connection* out, ::Zyn::Entity::ZynNboAttrLogSa* parent = nullptr, \
      ::Zyn::EntityId logId = 0) OVERRIDE;                                                         \
  VIRTUAL void zynNboAttrLogSaDel(::Zyn::NboAttrLog::Connection const* out) OVERRIDE;              \
  /* Another active adapter of the entity on the same message channel, or null. */                 \
  VIRTUAL ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaForMsgChannel(                 \
      ::Zyn::Entity::ZynNboAttrLogSa const* adapter) const OVERRIDE;
#define ZYN_ATTR_LOG_DECLARE(X) ZYN_ATTR_LOG_DECLARE_(X, virtual, )
// In a class derived from a mountable entity (the same operations, overridden).
#define ZYN_ATTR_LOG_DECLARE_OVER(X) ZYN_ATTR_LOG_DECLARE_(X, , override)

#define ZYN_ATTR_LOG_OPS_(X)                                                                       \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSa(::Zyn::NboAttrLog::Connection const* out) const { \
    return ::Zyn::Entity::ZynNboAttrLogSa::saOf(*this, out);                                       \
  }                                                                                                \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSaIs(std::uint32_t mask, ::Zyn::NboAttrLog::Connection* out, \
                                                                  ::Zyn::Entity::ZynNboAttrLogSa* parent, ::Zyn::EntityId logId) { \
    return ::Zyn::NboAttrLog::saIs<ZynNboAttrLogSa>(this, mask, out, parent, logId);               \
  }                                                                                                \
  void X::zynNboAttrLogSaDel(::Zyn::NboAttrLog::Connection const* out) { ::Zyn::NboAttrLog::saDel(*this, out); } \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSaForMsgChannel(::Zyn::Entity::ZynNboAttrLogSa const* adapter) const { \
    return ::Zyn::Entity::ZynNboAttrLogSa::forMsgChannel(*this, adapter);                          \
  }

// The type object's log hooks by default: an announcement gives the name and
// the entity is made from it; no attribute has element adapters.
#define ZYN_ATTR_LOG_FROM_LOG_BY_NAME_(X)                                                          \
  ::Zyn::Ptr<::Zyn::Entity> X::zynEntityFromLog(::Zyn::NboAttrLog::In& in, ::Zyn::Dir* dir,         \
                                                ::Zyn::NboAttrLog::Connection const*) {            \
    return X::_fwkType()->newEntity(in.nextString(), dir);                                         \
  }
#define ZYN_ATTR_LOG_NO_CHILD_LOG_(X)                                                              \
  ::Zyn::Ptr<::Zyn::PtrInterface> X::zynChildAttrLogIs(::Zyn::String8 const&, ::Zyn::Entity&,       \
                                                       std::uint32_t, ::Zyn::NboAttrLog::Connection*) { \
    return nullptr;                                                                                \
  }

#define ZYN_ATTR_LOG_VALUE_COLLECTION(X, T, K, y, Y) ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y, )

// The same for a collection that keeps only the keys up to maxKey (unsigned
// order): a received element above it is refused whole, so that the receiver's
// collection stays bounded whatever the peer sends.
#define ZYN_ATTR_LOG_VALUE_COLLECTION_UPTO(X, T, K, y, Y, maxKey)                                  \
  ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y,                                               \
                                      static void accept(K const& k) {                             \
                                        ::Zyn::NboAttrLog::keyAtMost(#y, k, K(maxKey));            \
                                      })

// The adapter and its notifiee of an entity X whose one logged attribute is the
// collection y (particulars X##Zyn##Y##Log_), with X's adapter operations.
#define ZYN_ATTR_LOG_COLLECTION_SA_(X, K, Y)                                                       \
  class X::ZynNboAttrLogSaAdapter_ : public ::Zyn::NboAttrLog::SaNotifieeOf<X::Notifiee> {         \
  public:                                                                                          \
    using X::Notifiee::on##Y;                                                                      \
    void on##Y(K const& k) override { changed<X##Zyn##Y##Log_>(k); }                               \
  };                                                                                               \
  class X::ZynNboAttrLogSa : public ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_, X##Zyn##Y##Log_> { \
  public:                                                                                          \
    using ZynBase = ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_, X##Zyn##Y##Log_>;       \
    using ZynBase::ZynBase;                                                                        \
  };                                                                                               \
  ZYN_ATTR_LOG_OPS_(X)

#define ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y, ACCEPT)                                 \
  struct X##Zyn##Y##Log_ : ::Zyn::NboAttrLog::OrderedCollectionLog<X##Zyn##Y##Log_, X, K, T> {      \
    static constexpr ::Zyn::AttributeId id = X::y##Id;                                             \
    static constexpr char const* name = #y;                                                        \
    ACCEPT                                                                                         \
    static auto const& map(X const& x) { return x.zyn##Y##Map(); }                                 \
    static K key(T const& v) { return v.key(); }                                                   \
    static void set(X& x, T&& v) { x.y##Is(std::move(v)); }                                        \
    /* A received deletion reads nothing of the removed value. */                                  \
    static void del(X& x, K const& k) { x.y##Erase(k); }                                           \
  };                                                                                               \
  ZYN_ATTR_LOG_COLLECTION_SA_(X, K, Y)                                                             \
  ZYN_ATTR_LOG_FROM_LOG_BY_NAME_(X)                                                                \
  ZYN_ATTR_LOG_NO_CHILD_LOG_(X)

#define ZYN_ATTR_LOG_ENTITY_COLLECTION(X, E, K, y, Y)                                              \
  struct X##Zyn##Y##Log_ : ::Zyn::NboAttrLog::EntityCollectionLog<X##Zyn##Y##Log_, X, E, K> {      \
    static constexpr ::Zyn::AttributeId id = X::y##Id;                                             \
    static constexpr char const* name = #y;                                                        \
    static auto const& map(X const& x) { return x.zyn##Y##Map(); }                                 \
    static ::Zyn::Ptr<E> set(X& x, K const& k, E::ZynCtorLog::Values const& v) {                   \
      return std::apply([&](auto const&... a) { return x.y##Is(k, a...); }, v);                    \
    }                                                                                              \
    static void del(X& x, K const& k) { x.y##Del(k); }                                             \
  };                                                                                               \
  ZYN_ATTR_LOG_COLLECTION_SA_(X, K, Y)                                                             \
  ZYN_ATTR_LOG_FROM_LOG_BY_NAME_(X)                                                                \
  /* An element's adapter on a log, through the adapter of its parent there. */                    \
  ::Zyn::Ptr<::Zyn::PtrInterface> X::zynChildAttrLogIs(::Zyn::String8 const& attrName, ::Zyn::Entity& child, \
                                                       std::uint32_t mask, ::Zyn::NboAttrLog::Connection* log) { \
    return ::Zyn::NboAttrLog::childAttrLogThrough(X::_fwkType(), X##Zyn##Y##Log_::name, X##Zyn##Y##Log_::id, \
                                                  attrName, child, mask, log);                      \
  }

#define ZYN_ATTR_LOG_ENTITY(X)                                                                     \
  class X::ZynNboAttrLogSaAdapter_ : public ::Zyn::NboAttrLog::SaNotifieeOf<X::Notifiee> {};       \
  class X::ZynNboAttrLogSa : public ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_> {       \
  public:                                                                                          \
    using ZynBase = ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_>;                        \
    using ZynBase::ZynBase;                                                                        \
  };
#define ZYN_ATTR_LOG_OPS(X) \
  ZYN_ATTR_LOG_OPS_(X)        \
  ZYN_ATTR_LOG_FROM_LOG_BY_NAME_(X) \
  ZYN_ATTR_LOG_NO_CHILD_LOG_(X)

#define ZYN_ATTR_LOG_SCALAR_(X, Type, y, Y)                                                        \
  struct X##Zyn##Y##Log_ : ::Zyn::NboAttrLog::ScalarLog<X, Type> {                                 \
    static constexpr ::Zyn::AttributeId id = X::y##Id;                                             \
    static constexpr char const* name = #y;                                                        \
    /* A derived level's scalars: a forwarded record is read, not answered. */                     \
    static constexpr bool answersForwarded = false;                                                \
    static Type get(X const& x) { return x.y(); }                                                  \
    static void set(X& x, Type const& v) { x.y##Is(v); }                                           \
  };
#define ZYN_ATTR_LOG_SCALAR_ON_(X, Type, y, Y) \
  void on##Y() override { changed<X##Zyn##Y##Log_>(); }
#define ZYN_ATTR_LOG_SCALAR_NAME_(X, Type, y, Y) , X##Zyn##Y##Log_
#define ZYN_ATTR_LOG_CTOR_TYPE_(Type, y) , std::tuple<Type>()
#define ZYN_ATTR_LOG_CTOR_GET_(Type, y) , std::tuple<Type>(e.y())

#define ZYN_ATTR_LOG_DERIVED(X, B, SCALARS, CTOR)                                                  \
  struct X::ZynCtorLog {                                                                           \
    using Values = decltype(std::tuple_cat(std::tuple<>() CTOR(ZYN_ATTR_LOG_CTOR_TYPE_)));         \
    static Values values(X const& e) { return std::tuple_cat(std::tuple<>() CTOR(ZYN_ATTR_LOG_CTOR_GET_)); } \
  };                                                                                               \
  SCALARS(ZYN_ATTR_LOG_SCALAR_, X)                                                                 \
  class X::ZynNboAttrLogSaAdapter_ : public ::Zyn::NboAttrLog::SaNotifieeOf<X::Notifiee> {         \
  public:                                                                                          \
    SCALARS(ZYN_ATTR_LOG_SCALAR_ON_, X)                                                            \
  };                                                                                               \
  class X::ZynNboAttrLogSa                                                                         \
      : public ::Zyn::NboAttrLog::SaOver<B::ZynNboAttrLogSa, X, X::ZynNboAttrLogSaAdapter_ SCALARS(ZYN_ATTR_LOG_SCALAR_NAME_, X)> { \
  public:                                                                                          \
    using ZynBase =                                                                                \
        ::Zyn::NboAttrLog::SaOver<B::ZynNboAttrLogSa, X, X::ZynNboAttrLogSaAdapter_ SCALARS(ZYN_ATTR_LOG_SCALAR_NAME_, X)>; \
    using ZynBase::ZynBase;                                                                        \
                                                                                                   \
  protected:                                                                                       \
    void zynOrphanConstructorValues(::Zyn::NboAttrLog::Out& out) const override {                  \
      ::Zyn::NboAttrLog::ctorValuesWrite<X::ZynCtorLog>(*connection(), out, *notifier());          \
    }                                                                                              \
  };                                                                                               \
  ZYN_ATTR_LOG_OPS_(X)                                                                             \
  /* An announcement carries the constructor values after the name. */                            \
  ::Zyn::Ptr<::Zyn::Entity> X::zynEntityFromLog(::Zyn::NboAttrLog::In& in, ::Zyn::Dir*,             \
                                                ::Zyn::NboAttrLog::Connection const* log) {        \
    return ::Zyn::NboAttrLog::entityFromCtorValues<X::ZynCtorLog>(in, log, &X::X##Is);              \
  }                                                                                                \
  ZYN_ATTR_LOG_NO_CHILD_LOG_(X)
