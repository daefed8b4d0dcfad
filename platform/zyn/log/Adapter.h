// The adapter of a mountable entity on the network-byte-order attribute log
// (Entity::ZynNboAttrLogSa, with the template SaOf), written once here: an entity
// states only its logged attributes. The adapter sends its entity's changes on its
// connection (zyn/log/Connection.h) and applies the records that arrive for it;
// when the transport has no room a change only sets a dirty bit, and the attribute
// is sent again (a collection as one resync) when room comes back.
#pragma once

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
class SaChanges;
class SaNotifieeBase {
public:
  virtual ~SaNotifieeBase() = default;
  Entity::ZynNboAttrLogSa* sa() const { return sa_; }
  // The adapter's element-level entry points, found once when the adapter is set.
  SaChanges* changes() const { return changes_; }
  void saIs(Entity::ZynNboAttrLogSa* sa, SaChanges* changes = nullptr) {
    sa_ = sa;
    changes_ = sa ? changes : nullptr;
  }

private:
  Entity::ZynNboAttrLogSa* sa_ = nullptr;
  SaChanges* changes_ = nullptr;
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

  // Leaves the entity's notifiees and the connection.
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

  // True while an adapter of e applies records from its log.
  static bool applyingRecordsTo(Entity const& e);
  // The adapter of e serving connection c, found among e's notifiees.
  static Zyn::Ptr<ZynNboAttrLogSa> saOf(Entity const& e, Connection const* c);
  // Another active adapter of e on the message channel of other's connection (the
  // same channel id, or for channel id 0 one whose log id is the entity's own).
  static Zyn::Ptr<ZynNboAttrLogSa> forMsgChannel(Entity const& e, ZynNboAttrLogSa const* other);

protected:
  ZynNboAttrLogSa(Entity* e, std::uint32_t mask, Connection* c, ZynNboAttrLogSa* parent);
  // Registers the notifiee and joins the connection (the derived class is complete).
  void start(Zyn::Ptr<PtrInterface::NotifieeConst> const& notifiee, NboAttrLog::SaNotifieeBase* base);

  // ---- particulars, filled by SaOf ----
  virtual std::size_t zynDirtyBits() const { return 1; }
  virtual std::unique_ptr<NboAttrLog::FlowOut> zynFlowOutNew() const;
  // Own attribute ids; false for an id that the entity does not log.
  virtual bool doZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded) { return false; }
  virtual bool doZynNboAttrLogSaTransaction(AttributeId id, TransactionType type) { return false; }
  // Receiving transaction of every collection (sync mode).
  virtual void doZynReceivingResync(TransactionType type) {}
  // Flow-out of own attributes; false when the flow paused.
  virtual bool doZynFlowOut() { return true; }
  virtual std::vector<String8> zynOrphanTypeNames() const;
  virtual void zynOrphanConstructorValues(NboAttrLog::Out& out) const {}
  // The element-level entry points of a typed adapter; none by default.
  virtual NboAttrLog::SaChanges* zynChanges() { return nullptr; }

  // The base's records: 6, 135; anything else is refused.
  void doBaseZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded);

  // L2 helpers. Nothing goes out while applying, while the log handles records for
  // the attribute, or when the log is broken or gone.
  bool outputBlocked(AttributeId id) const;
  // The read-only error for a local change of a read-only stream.
  void checkWritable(char const* attrName) const;
  [[noreturn]] void doThrowReadOnly(char const* attrName) const;
  // No room, or immediate sending refused: the change waits as a dirty bit.
  bool deferred(AttributeId id) const;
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

// Particulars of a logged value collection of X: derive, and give
//   static constexpr AttributeId id; static constexpr char const* name;
//   static Value const* find(X const&, Key const&);          the element or null
//   static Value const* firstAfter(X const&, Key const* k);  next element in key order
//                                                           after *k (the first for null)
//   static Key key(Value const&);
//   static void set(X&, Value const&); static void del(X&, Key const&);
// The codecs are logWrite / logRead.
template <class X, class K, class T>
struct ValueCollectionLog {
  static constexpr bool isCollection = true;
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
};

// Particulars of a logged scalar attribute of X: derive, and give id, name,
// static Value get(X const&) and static void set(X&, Value const&).
template <class X, class T>
struct ScalarLog {
  static constexpr bool isCollection = false;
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
  void changed(typename L::Key const& k);
  template <class L>
  void changed();
};

// The element-level entry points that SaNotifieeOf reaches without knowing the
// adapter's type.
class SaChanges {
public:
  virtual ~SaChanges() = default;
  virtual void zynElementChanged(AttributeId id, void const* key) = 0;
  virtual void zynScalarChanged(AttributeId id) = 0;
};

template <class XNotifiee>
template <class L>
void SaNotifieeOf<XNotifiee>::changed(typename L::Key const& k) {
  if (auto* s = this->changes()) s->zynElementChanged(L::id, &k);
}
template <class XNotifiee>
template <class L>
void SaNotifieeOf<XNotifiee>::changed() {
  if (auto* s = this->changes()) s->zynScalarChanged(L::id);
}

// The adapter of X: N is X's adapter notifiee (an SaNotifieeOf), Logged... the
// particulars of its logged attributes in ascending id order.
template <class X, class N, class... Logged>
class SaOf : public Entity::ZynNboAttrLogSa, public SaChanges {
public:
  // Makes the adapter of x on c, or returns the one that serves c already (its
  // notification mask merged with the given one).
  template <class D = SaOf>
  static Zyn::Ptr<D> saIs(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent) {
    if (auto old = ptr_cast<D>(Entity::ZynNboAttrLogSa::saOf(*x, c))) {
      old->notificationMaskIs(old->notificationMask() | mask);
      return old;
    }
    Zyn::Ptr<D> sa(new D(x, mask, c, parent));
    Zyn::Ptr<N> n(new N());
    sa->start(n, n.ptr());
    return sa;
  }

  X* notifier() const { return static_cast<X*>(entity()); }

  // Keeps the flow-out of a collection: its resync under way and the last key
  // sent, and the keys deleted while the collection is owed.
  class FlowOut : public NboAttrLog::FlowOut {
  public:
    using NboAttrLog::FlowOut::FlowOut;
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
      bool any = NboAttrLog::FlowOut::reportsDirty();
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

protected:
  SaOf(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent)
      : Entity::ZynNboAttrLogSa(x, mask, c, parent) {}

  std::size_t zynDirtyBits() const override { return 1 + sizeof...(Logged); }
  SaChanges* zynChanges() override { return this; }
  std::unique_ptr<NboAttrLog::FlowOut> zynFlowOutNew() const override {
    return std::make_unique<FlowOut>(zynDirtyBits());
  }

  void zynElementChanged(AttributeId id, void const* key) override {
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection)
        if (L::id == id) elementChanged<L>(*static_cast<typename L::Key const*>(key));
    });
  }
  void zynTakeOver(Entity::ZynNboAttrLogSa const& parked) override {
    auto const* old = dynamic_cast<SaOf const*>(&parked);
    auto const* fo = old ? static_cast<FlowOut const*>(old->flowOut()) : nullptr;
    if (!fo) return;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection) {
        auto const& keys = fo->template deleted<L>();
        if (!keys.empty()) myFlowOut().template deleted<L>().insert(keys.begin(), keys.end());
      }
    });
  }
  void zynElementRenew(AttributeId id, void const* key) override {
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection)
        if (L::id == id) elementRenew<L>(*static_cast<typename L::Key const*>(key));
    });
  }
  void zynScalarChanged(AttributeId id) override {
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (!L::isCollection)
        if (L::id == id) scalarChanged<L>();
    });
  }

  bool doZynNboAttrLogSaMsg(MsgHeader const& h, NboAttrLog::In& in, bool forwarded) override {
    bool done = false;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if (done) return;
      if constexpr (L::isCollection) {
        if (h.attributeId == L::id) {
          auto v = logRead<typename L::Value>(in);
          expectEnd(in, h.attributeId);
          done = true;
          if (forwarded) return elementChanged<L>(L::key(v));
          L::accept(L::key(v));
          unmark<L>(L::key(v));
          L::set(*notifier(), v);
        } else if (h.attributeId == -L::id) {
          auto k = logRead<typename L::Key>(in);
          expectEnd(in, h.attributeId);
          done = true;
          if (forwarded) return elementChanged<L>(k);
          unmark<L>(k);
          L::del(*notifier(), k);
        }
      } else if (h.attributeId == L::id) {
        auto v = logRead<typename L::Value>(in);
        expectEnd(in, h.attributeId);
        done = true;
        if (forwarded) return scalarChanged<L>();
        L::set(*notifier(), v);
      }
    });
    return done;
  }

  bool doZynNboAttrLogSaTransaction(AttributeId id, TransactionType type) override {
    bool done = false;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection)
        if (!done && L::id == id) {
          receivingTransaction<L>(type);
          done = true;
        }
    });
    return done;
  }

  void doZynReceivingResync(TransactionType type) override {
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if constexpr (L::isCollection) receivingTransaction<L>(type);
    });
  }

  bool doZynFlowOut() override {
    bool go = true;
    forEachLogged([&](auto tag) {
      using L = typename decltype(tag)::type;
      if (go) go = flowOutOne<L>();
    });
    return go;
  }

private:
  template <class L>
  using SendingOf = typename FlowOut::template Sending<L>;
  // The elements marked for deletion by a receiving resync (none outside one).
  template <class L>
  struct Receiving {
    std::set<typename KeyOf<L>::type, UnsignedLess> marked;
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
    return 1 + indexOf<L>();
  }
  static constexpr bool ascendingIds() {
    AttributeId ids[] = {Logged::id...};
    for (std::size_t i = 1; i < sizeof...(Logged); ++i)
      if (ids[i] <= ids[i - 1]) return false;
    return sizeof...(Logged) == 0 || ids[0] > Entity::isNondestructingId;
  }
  static_assert(ascendingIds(), "logged attributes go in ascending id order, after isNondestructing");

  template <class Fn>
  static void forEachLogged(Fn&& fn) {
    (fn(Tag<Logged>{}), ...);
  }

  template <class L>
  Receiving<L>& receiving() {
    return std::get<indexOf<L>()>(receiving_);
  }
  FlowOut& myFlowOut() { return static_cast<FlowOut&>(flowOutIs()); }

  // ---- sending ----
  template <class L>
  void elementChanged(typename L::Key const& k) {
    // An element removed locally during a receiving resync is no longer the one
    // that was marked: a new one under its key must survive the end marker.
    if (!receiving<L>().marked.empty() && !L::find(*notifier(), k)) unmark<L>(k);
    if (parked()) {
      // The next log's resync sends what is present; a deletion must be kept.
      if (!L::find(*notifier(), k)) myFlowOut().template deleted<L>().insert(k);
      return;
    }
    if (outputBlocked(L::id)) return;
    checkWritable(L::name);
    if (deferred(L::id)) return elementDeferred<L>(k);
    sendElementRecord<L>(k);
  }

  // The key's element is no longer the one a receiving resync marked (none
  // are marked outside one).
  template <class L>
  void unmark(typename L::Key const& k) {
    auto& marked = receiving<L>().marked;
    if (!marked.empty()) marked.erase(k);
  }

  // A present element is sent whole, an absent one as a deletion of its key.
  // While the collection is owed, a key deleted meanwhile and present again goes
  // as its deletion first: the receiver may hold an equal element under it.
  template <class L>
  void elementRenew(typename L::Key const& k) {
    if (!L::find(*notifier(), k) || !connection()) return;
    auto& fo = myFlowOut();
    if (fo.template deleted<L>().count(k) || fo.template deletionsSent<L>().count(k)) return;
    fo.template deleted<L>().insert(k);
    elementChanged<L>(k);
  }

  template <class L>
  void sendElementRecord(typename L::Key const& k) {
    auto const* v = L::find(*notifier(), k);
    if (takeDeleted<L>(k) && v) sendDeletionFirst<L>(k);
    if (v)
      sendPresent<L>(*v);
    else
      sendDeletion<L>(k);
  }

  template <class L>
  void sendPresent(typename L::Value const& v) {
    Connection::RecordWriter w(*connection(), MsgHeader(entityId(), L::id));
    logWrite(*w.out(), v);
    w.commit();
  }
  template <class L>
  void sendDeletion(typename L::Key const& k) {
    Connection::RecordWriter w(*connection(), MsgHeader(entityId(), -L::id));
    logWrite(*w.out(), k);
    w.commit();
  }
  // The deletion that goes before a new element under the key.
  template <class L>
  void sendDeletionFirst(typename L::Key const& k) {
    sendDeletion<L>(k);
    myFlowOut().template deletionsSent<L>().insert(k);
  }

  // True when k was deleted while the collection is owed; it is forgotten, since
  // the record about to go tells the receiver.
  template <class L>
  bool takeDeleted(typename L::Key const& k) {
    if (!flowOut()) return false;
    auto& del = myFlowOut().template deleted<L>();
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
    if (s.hasLast && !UnsignedLess()(s.last, k)) {
      fo.abortedIs(L::id);
      s = SendingOf<L>();
      fo.dirtyIs(bitOf<L>(), true);
    }
  }

  template <class L>
  void scalarChanged() {
    if (outputBlocked(L::id)) return;
    checkWritable(L::name);
    if (deferred(L::id)) {
      myFlowOut().dirtyIs(bitOf<L>(), true);
      return;
    }
    sendScalar<L>();
  }

  template <class L>
  void sendScalar() {
    Connection::RecordWriter w(*connection(), MsgHeader(entityId(), L::id));
    logWrite(*w.out(), L::get(*notifier()));
    w.commit();
    if (flowOut()) flowOut()->dirtyIs(bitOf<L>(), false);
  }

  template <class L>
  bool flowOutOne() {
    if (!connection()->continueFlowOut()) return false;
    if constexpr (!L::isCollection) {
      if (flowOut()->dirty(bitOf<L>())) sendScalar<L>();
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
    if (active()) return true;
    if (!s.inProgress) {
      if (!fo.dirty(bitOf<L>())) return true;
      fo.dirtyIs(bitOf<L>(), false);
      s = SendingOf<L>();
      s.inProgress = true;
      sendTransactionMarker(L::id, TransactionType::begin);
    }
    for (;;) {
      if (!connection()->continueFlowOut()) return false;
      auto const* v = L::firstAfter(*notifier(), s.hasLast ? &s.last : nullptr);
      if (!v) {
        sendTransactionMarker(L::id, TransactionType::end);
        s = SendingOf<L>();
        fo.template deleted<L>().clear();
        return connection()->continueFlowOut();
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
        onNotificationException(L::id, std::current_exception());
      }
    }
  }

  // ---- receiving a resync ----
  template <class L>
  void receivingTransaction(TransactionType type) {
    auto& r = receiving<L>();
    switch (type) {
      case TransactionType::begin: {
        r.marked.clear();
        for (auto const* v = L::firstAfter(*notifier(), nullptr); v;) {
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

  std::tuple<Receiving<Logged>...> receiving_;
};

// The adapter's entity operations, for an entity class to forward to.
template <class Sa, class X>
Zyn::Ptr<Entity::ZynNboAttrLogSa> saIs(X* x, std::uint32_t mask, Connection* c, Entity::ZynNboAttrLogSa* parent) {
  return Sa::template saIs<Sa>(x, mask, c, parent);
}
void saDel(Entity const& e, Connection const* c);

}  // namespace NboAttrLog
}  // namespace Zyn

// ---- declaration macros of a mountable entity ---------------------------------------------
//
// In the class X:      ZYN_ATTR_LOG_DECLARE(X)
// In X's unit:         ZYN_ATTR_LOG_VALUE_COLLECTION(X, T, K, y, Y)
// for an entity whose one logged collection is the ordered value collection y of T
// keyed by K (declared with ZYN_VALUE_COLLECTION). The adapter is X::ZynNboAttrLogSa,
// its notifiee X::ZynNboAttrLogSaAdapter_, the collection's particulars X::ZynYLog.

#define ZYN_ATTR_LOG_DECLARE(X)                                                                    \
public:                                                                                            \
  class ZynNboAttrLogSa;                                                                           \
  class ZynNboAttrLogSaAdapter_;                                                                   \
  virtual bool zynHasAttrLogInterface() const { return true; }                                     \
  /* The adapter serving that log connection, or null. */                                          \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSa(::Zyn::NboAttrLog::Connection const* out) const; \
  /* Makes the adapter on the connection (or returns the one there, its mask merged). */           \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaIs(std::uint32_t mask, ::Zyn::NboAttrLog::Connection* out, \
                                                               ::Zyn::Entity::ZynNboAttrLogSa* parent = nullptr); \
  void zynNboAttrLogSaDel(::Zyn::NboAttrLog::Connection const* out);                               \
  /* Another active adapter of the entity on the same message channel, or null. */                 \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaForMsgChannel(::Zyn::Entity::ZynNboAttrLogSa const* adapter) const;

#define ZYN_ATTR_LOG_VALUE_COLLECTION(X, T, K, y, Y) ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y, )

// The same for a collection that keeps only the keys up to maxKey (unsigned
// order): a received element above it is refused whole, so that the receiver's
// collection stays bounded whatever the peer sends.
#define ZYN_ATTR_LOG_VALUE_COLLECTION_UPTO(X, T, K, y, Y, maxKey)                                  \
  ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y,                                               \
                                      static void accept(K const& k) {                             \
                                        ::Zyn::NboAttrLog::keyAtMost(#y, k, K(maxKey));            \
                                      })

#define ZYN_ATTR_LOG_VALUE_COLLECTION_WITH_(X, T, K, y, Y, ACCEPT)                                 \
  struct X##Zyn##Y##Log_ : ::Zyn::NboAttrLog::OrderedCollectionLog<X##Zyn##Y##Log_, X, K, T> {      \
    static constexpr ::Zyn::AttributeId id = X::y##Id;                                             \
    static constexpr char const* name = #y;                                                        \
    ACCEPT                                                                                         \
    static auto const& map(X const& x) { return x.zyn##Y##Map(); }                                 \
    static K key(T const& v) { return v.key(); }                                                   \
    static void set(X& x, T const& v) { x.y##Is(v); }                                              \
    static void del(X& x, K const& k) { x.y##Del(k); }                                             \
  };                                                                                               \
  class X::ZynNboAttrLogSaAdapter_ : public ::Zyn::NboAttrLog::SaNotifieeOf<X::Notifiee> {         \
  public:                                                                                          \
    using X::Notifiee::on##Y;                                                                      \
    void on##Y(K const& k) override { changed<X##Zyn##Y##Log_>(k); }                               \
  };                                                                                               \
  class X::ZynNboAttrLogSa : public ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_, X##Zyn##Y##Log_> { \
  public:                                                                                          \
    using ::Zyn::NboAttrLog::SaOf<X, X::ZynNboAttrLogSaAdapter_, X##Zyn##Y##Log_>::SaOf;           \
  };                                                                                               \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSa(::Zyn::NboAttrLog::Connection const* out) const { \
    return ::Zyn::Entity::ZynNboAttrLogSa::saOf(*this, out);                                       \
  }                                                                                                \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSaIs(std::uint32_t mask, ::Zyn::NboAttrLog::Connection* out, \
                                                                  ::Zyn::Entity::ZynNboAttrLogSa* parent) { \
    return ::Zyn::NboAttrLog::saIs<ZynNboAttrLogSa>(this, mask, out, parent);                      \
  }                                                                                                \
  void X::zynNboAttrLogSaDel(::Zyn::NboAttrLog::Connection const* out) { ::Zyn::NboAttrLog::saDel(*this, out); } \
  ::Zyn::Ptr<::Zyn::Entity::ZynNboAttrLogSa> X::zynNboAttrLogSaForMsgChannel(::Zyn::Entity::ZynNboAttrLogSa const* adapter) const { \
    return ::Zyn::Entity::ZynNboAttrLogSa::forMsgChannel(*this, adapter);                          \
  }
