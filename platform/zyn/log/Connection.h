// One end of the network-byte-order attribute log: its output frames records and
// hands them to a Transport; its input takes received bytes, cuts them into frames
// and hands each record to the adapter of the entity that its header names
// (zyn/log/Adapter.h). Two ends in one process (MemoryPair) serve tests and tools.
//
// Everything runs on the thread of the activity loop; nothing here blocks: when
// the transport has no room a change only sets a dirty bit in its adapter, and the
// attribute is sent again when room comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "zyn/core/Entity.h"
#include "zyn/log/Frame.h"

namespace Zyn {
namespace NboAttrLog {

// Above this a buffer that a burst grew (the log's output, the socket's output
// and input) is given back once its bytes have gone, rather than kept for the
// next ones.
constexpr std::size_t keptBufferCapacity = std::size_t(1) << 20;

class Connection;

// ---- transport ------------------------------------------------------------------------

// The byte side of one end of a log. A socket transport buffers what it takes,
// reports room, and calls connection()->handleRoom() when room comes back.
class Transport : public PtrInterface {
public:
  // Bytes that the transport takes now without blocking; the log sends only while
  // this is above 0 (a record may go past it: the transport keeps what it took).
  virtual std::size_t room() const = 0;
  // Whole frames, one or several. Must not throw: a transport reports its own
  // failures (a throw marks the connection broken).
  virtual void write(String8 const& bytes) = 0;
  Connection* connection() const { return connection_; }

private:
  friend class Connection;
  Connection* connection_ = nullptr;
};

// ---- one end of a log -------------------------------------------------------------------

class Connection : public PtrInterface {
public:
  using Sa = Entity::ZynNboAttrLogSa;
  using OrphanHandler = std::function<void(String8 const& typeName, Name const& name, EntityId entityId)>;
  using RecordExceptionHandler = std::function<void(std::exception_ptr)>;

  explicit Connection(Zyn::Ptr<Transport> const& t = nullptr);
  ~Connection() override;

  Transport* transport() const { return transport_.ptr(); }
  void transportIs(Zyn::Ptr<Transport> const& t);

  // ---- output ----
  // What the transport takes now, less what is batched and not yet handed on.
  std::size_t room() const {
    if (!transport_) return 0;
    std::size_t r = transport_->room();
    std::size_t p = out_->bytes().size();
    return r > p ? r - p : 0;
  }
  bool hasSufficientBuffer() const { return room() > 0; }
  // A knob of the log (tests; a connecting socket): while off, changes wait as
  // dirty bits. Turning it on runs the flow-out.
  bool immediateTransmission() const { return immediate_; }
  void immediateTransmissionIs(bool b);
  bool prepareImmediateTransmission(AttributeId id) const { return immediate_; }
  bool continueFlowOut() const { return !broken_ && room() > 0; }
  bool outputAllowed() const { return !broken_; }
  // The transport can take more: run the flow-out of each adapter that owes
  // anything, while room lasts, starting after the one that last ran out of room.
  void handleRoom();
  // True while some adapter of the log owes a flow-out (a dirty attribute, a
  // resync under way, an abort marker). Cheap when no adapter has deferred
  // anything since the last time this found nothing owed.
  bool flowOutOwed() const;
  // Hands batched frames to the transport.
  void flush();
  // Records written while a batch is open go to the transport in one write.
  class Batch {
  public:
    explicit Batch(Connection& c) : c_(c) { ++c_.batchDepth_; }
    ~Batch();
    Batch(Batch const&) = delete;
    Batch& operator=(Batch const&) = delete;

  private:
    Connection& c_;
  };
  // Writes one record: the header and begin token at construction, the end token
  // and the frame length at commit; dropped when not committed.
  class RecordWriter {
  public:
    RecordWriter(Connection& c, MsgHeader const& h);
    ~RecordWriter();
    Zyn::Ptr<Out> const& out() const { return c_.out_; }
    void commit();
    RecordWriter(RecordWriter const&) = delete;
    RecordWriter& operator=(RecordWriter const&) = delete;

  private:
    Connection& c_;
    std::size_t start_;
    bool done_ = false;
  };
  // A record whose body size is known beforehand, in one step: the output grows
  // once and put(p) writes the body's size bytes at p, returning their end. put
  // must not throw.
  template <class Put>
  void recordIs(MsgHeader const& h, std::size_t size, Put&& put);
  // The refusal of a record of len bytes (length word not counted).
  [[noreturn]] static void throwRecordTooLong(std::size_t len);
  void markerIs(EntityId e, AttributeId a, TransactionType t);
  std::uint64_t recordsSent() const { return sent_; }

  // ---- input ----
  // Received bytes, any split: whole frames are handled at once, a partial one is
  // kept. A record that fails is dropped whole and the next one is handled; the
  // first failure is rethrown when all are done (or each goes to the record
  // exception handler, when one is set). A bad frame length breaks the connection
  // (BrokenConnectionException, now and on every later call).
  void handleBytes(void const* data, std::size_t n);
  void handleBytes(String8 const& b) { handleBytes(b.data(), b.size()); }
  // One complete frame, handled now, even inside the handling of another.
  void handleFrame(unsigned char const* frame, std::size_t size);
  void handleFrame(String8 const& f) { handleFrame(f.bytes(), f.size()); }
  // The same for a frame already checked by frameView.
  void handleFrame(FrameView const& f);
  std::size_t bufferedInput() const { return in_.size() - inPos_; }
  bool broken() const { return broken_; }
  String8 const& brokenReason() const { return brokenReason_; }
  void onRecordExceptionIs(RecordExceptionHandler h) { recordException_ = std::move(h); }
  std::uint64_t recordsHandled() const { return handled_; }
  std::uint64_t recordsRefused() const { return refused_; }

  // An announcement arrived: the handler binds it to a local entity (whose adapter
  // then takes the announced id with entityIdIs). The whole announcement, with the
  // other type names and the constructor values, is lastOrphan() meanwhile.
  void onOrphanIs(OrphanHandler h) { orphan_ = std::move(h); }
  Orphan const& lastOrphan() const { return lastOrphan_; }

  // ---- demultiplexing ----
  // The adapter whose log id is e, or null.
  Sa* reactor(EntityId e) const;
  std::vector<Zyn::Ptr<Sa>> const& reactors() const { return reactors_; }
  void reactorDel(Sa* sa);
  // True while a record for the entity and attribute (either sign) is being handled.
  bool handlingFlowInFor(EntityId e, AttributeId id) const {
    for (auto const& h : dispatch_)
      if (h.entityId == e && (h.attributeId == id || h.attributeId == -id)) return true;
    return false;
  }
  bool dispatching() const { return !dispatch_.empty(); }
  SyncMode syncMode() const { return syncMode_; }
  // Stores the mode and tells every adapter.
  void syncModeIs(SyncMode m);
  unsigned demuxState() const { return demuxState_; }
  void demuxStateIs(unsigned s) { demuxState_ = s; }
  std::uint32_t channelId() const { return channelId_; }
  void channelIdIs(std::uint32_t c) { channelId_ = c; }
  // Enumeration values received that name no enumerator (stored as received).
  std::uint64_t unknownEnums() const { return unknownEnums_; }
  void unknownEnumsInc(std::uint64_t n) { unknownEnums_ += n; }
  // An id that names no adapter on this log, from the top of the id space down
  // (entities' own ids count up from 2).
  EntityId unusedEntityId() const;

private:
  friend class Entity::ZynNboAttrLogSa;
  void reactorIs(Sa* sa);
  void reactorRebind(Sa* sa, EntityId to);
  void brokenIs(String8 const& why);
  void handleOrphan(In& body);
  void batchEnd();

  Zyn::Ptr<Transport> transport_;
  Zyn::Ptr<Out> out_;
  // An empty buffer with the capacity of an earlier flush: the output buffer
  // takes it at the next flush instead of growing from nothing.
  String8 spare_;
  unsigned batchDepth_ = 0;
  bool inRecord_ = false;
  bool immediate_ = true;
  bool flowingOut_ = false;
  // Set when an adapter touches its flow-out; cleared when flowOutOwed finds none.
  mutable bool flowOutMarked_ = false;
  std::size_t flowStart_ = 0;
  std::uint64_t sent_ = 0;

  String8 in_;
  std::size_t inPos_ = 0;
  bool inLoop_ = false;
  bool broken_ = false;
  String8 brokenReason_;
  std::uint64_t handled_ = 0;
  std::uint64_t refused_ = 0;
  RecordExceptionHandler recordException_;
  OrphanHandler orphan_;
  Orphan lastOrphan_;

  std::vector<Zyn::Ptr<Sa>> reactors_;
  std::map<EntityId, Sa*> byId_;
  mutable EntityId lastFoundId_ = 0;
  mutable Sa* lastFound_ = nullptr;
  std::vector<MsgHeader> dispatch_;
  SyncMode syncMode_ = SyncMode::live;
  unsigned demuxState_ = 0;
  std::uint32_t channelId_ = 0;
  std::uint64_t unknownEnums_ = 0;
};

// ---- two ends in one process --------------------------------------------------------

// A transport whose room the test sets. What it takes waits until delivered.
class MemoryTransport : public Transport {
public:
  static constexpr std::size_t unlimited = SIZE_MAX;
  std::size_t room() const override { return room_; }
  void write(String8 const& bytes) override;
  // Sets the room; when there is some, runs the connection's flow-out.
  void roomIs(std::size_t n);
  String8 const& pending() const { return pending_; }
  String8 pendingDelAll();
  std::size_t writes() const { return writes_; }

private:
  std::size_t room_ = unlimited;
  String8 pending_;
  std::size_t writes_ = 0;
};

// Two connected ends, a and b. deliver() hands what each end wrote to the other
// until neither has more.
class MemoryPair {
public:
  MemoryPair();
  Zyn::Ptr<Connection> const& a() const { return a_; }
  Zyn::Ptr<Connection> const& b() const { return b_; }
  MemoryTransport& aOut() const { return *aOut_; }
  MemoryTransport& bOut() const { return *bOut_; }
  void deliver();

private:
  Zyn::Ptr<MemoryTransport> aOut_, bOut_;
  Zyn::Ptr<Connection> a_, b_;
};

template <class Put>
void Connection::recordIs(MsgHeader const& h, std::size_t size, Put&& put) {
  ZYN_INVARIANT(!inRecord_);
  std::size_t const len = headerSize + 2 + size;
  if (len > maxFrameLength) throwRecordTooLong(len);
  auto& bytes = out_->mutableBytes();
  std::size_t const start = bytes.size();
  bytes.resize(start + lengthWordSize + len);
  auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + start;
  putBe32(p, std::uint32_t(len));
  p = headerBytes(p + lengthWordSize, h);
  *p++ = std::uint8_t(TransactToken::begin);
  p = reinterpret_cast<unsigned char*>(put(reinterpret_cast<char*>(p)));
  *p = std::uint8_t(TransactToken::end);
  ++sent_;
  if (batchDepth_ == 0) batchEnd();
}

}  // namespace NboAttrLog
}  // namespace Zyn
