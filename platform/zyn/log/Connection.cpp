/*
 * Frames outgoing records into one shared output buffer and cuts received bytes back into records
 * for the adapters registered by entity id. Committing a record hands the buffer to the transport,
 * unless a Batch is open, when frames wait for the outermost batch to end. Input runs from
 * handleBytes through handleFrame to the adapter that reactor finds, or to the orphan handler.
 * Once the connection is marked broken, input is refused and flow-out stops. The memory transport
 * and pair join two such ends in one process.
 */
#include "zyn/log/Connection.h"

#include <algorithm>
#include <cinttypes>

#include "zyn/log/Adapter.h"

namespace Zyn {
namespace NboAttrLog {

// ---- connection -------------------------------------------------------------------------

Connection::Connection(Zyn::Ptr<Transport> const& t) : out_(new Out()) { transportIs(t); }

Connection::~Connection() {
  auto adapters = std::move(reactors_);
  byId_.clear();
  lastFound_ = nullptr;
  // Every adapter loses its pointer to this log before the first one detaches, so code run by
  // detaching finds none still pointing here.
  for (auto& sa : adapters) sa->conn_ = nullptr;
  // Elements' adapters hold their parent's: the references go with the log.
  for (auto& sa : adapters) sa->zynChildrenDetach();
  adapters.clear();
  if (transport_) transport_->connection_ = nullptr;
}

void Connection::transportIs(Zyn::Ptr<Transport> const& t) {
  if (transport_) transport_->connection_ = nullptr;
  transport_ = t;
  if (transport_) {
    transport_->connection_ = this;
    // Frames written while there was no transport are still in the output and go out now; inside a
    // batch, its end sends them.
    if (batchDepth_ == 0) batchEnd();
  }
}

void Connection::immediateTransmissionIs(bool b) {
  if (b == immediate_) return;
  immediate_ = b;
  if (b) handleRoom();
}

void Connection::handleRoom() {
  if (flowingOut_ || broken_ || reactors_.empty()) return;
  Zyn::Ptr<Connection> self(this);
  FlagScope flowing(flowingOut_);
  Batch batch(*this);
  // A copy, because a flow-out may add or remove adapters; the conn_ test below skips those that
  // left meanwhile.
  auto adapters = reactors_;
  std::size_t n = adapters.size();
  std::size_t start = flowStart_ % n;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = (start + i) % n;
    if (!continueFlowOut()) {
      // The adapter not yet served goes first next time, so early ones cannot starve the rest.
      // With 3 adapters and start 0, room used up by adapter 0 sets this to 1, and the next pass
      // visits 1, 2, 0.
      flowStart_ = at;
      return;
    }
    auto& sa = adapters[at];
    if (sa->conn_ == this && sa->flowOutPending()) sa->handleAttrFlowOut();
  }
}

bool Connection::flowOutOwed() const {
  if (!flowOutMarked_) return false;
  for (auto const& sa : reactors_)
    if (sa->conn_ == this && sa->flowOutPending()) return true;
  flowOutMarked_ = false;
  return false;
}

void Connection::flush() {
  // A record still being written has no length yet, so nothing leaves until it is committed or
  // dropped.
  if (inRecord_ || !transport_ || out_->bytes().empty()) return;
  // The output is empty before the transport sees the bytes (a transport may
  // come back here); it starts again in the spare capacity.
  String8 bytes;
  bytes.swap(spare_);
  bytes.swap(out_->mutableBytes());
  transport_->write(bytes);
  bytes.clear();
  if (bytes.capacity() <= keptBufferCapacity && bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
}

// Batch's destructor ends here, and an exception leaving a destructor would terminate the program,
// so a failed write becomes the broken state instead.
void Connection::batchEnd() {
  try {
    flush();
  } catch (std::exception const& e) {
    brokenIs(String8("transport write failed: ") + e.what());
  } catch (...) {
    brokenIs("transport write failed");
  }
}

Connection::Batch::~Batch() {
  if (--c_.batchDepth_ == 0) c_.batchEnd();
}

Connection::RecordWriter::RecordWriter(Connection& c, MsgHeader const& h) : c_(c), start_(c.out_->bytes().size()) {
  ZYN_INVARIANT(!c.inRecord_);
  c_.inRecord_ = true;
  // The length word (set at commit), the header and the begin token, written in
  // place.
  auto& bytes = c_.out_->mutableBytes();
  bytes.resize(start_ + lengthWordSize + headerSize + 1);
  unsigned char* p = headerBytes(reinterpret_cast<unsigned char*>(bytes.data()) + start_ + lengthWordSize, h);
  *p = std::uint8_t(TransactToken::begin);
}

// Without a commit, the output is cut back to where the record began, leaving earlier batched
// frames intact.
Connection::RecordWriter::~RecordWriter() {
  if (done_) return;
  c_.out_->mutableBytes().resize(start_);
  c_.inRecord_ = false;
}

void Connection::RecordWriter::commit() {
  auto& bytes = c_.out_->mutableBytes();
  c_.out_->nextU8Is(std::uint8_t(TransactToken::end));
  std::size_t len = bytes.size() - start_ - lengthWordSize;
  // Set before the length check: the throw below has already cut the record off, and the
  // destructor must not undo it again.
  done_ = true;
  c_.inRecord_ = false;
  if (len > maxFrameLength) {
    bytes.resize(start_);
    throwRecordTooLong(len);
  }
  // The address is taken afresh from the buffer, since writing the body may have moved it.
  putBe32(reinterpret_cast<unsigned char*>(bytes.data()) + start_, std::uint32_t(len));
  ++c_.sent_;
  if (c_.batchDepth_ == 0) c_.batchEnd();
}

void Connection::throwRecordTooLong(std::size_t len) {
  throwRangeException(format("record of %zu bytes is above the log's maximum of %" PRIu32, len, maxFrameLength));
}

void Connection::markerIs(EntityId e, AttributeId a, TransactionType t) {
  RecordWriter w(*this, MsgHeader(e, a, RecordKind::marker));
  w.out()->nextU8Is(std::uint8_t(t));
  w.commit();
}

void Connection::brokenIs(String8 const& why) {
  broken_ = true;
  brokenReason_ = why;
  // Input not yet handled is discarded, and the position returns to 0 with it so that it never
  // points past the end.
  in_.clear();
  inPos_ = 0;
}

void Connection::handleBytes(void const* data, std::size_t n) {
  if (broken_) throw BrokenConnectionException(brokenReason_);
  in_.append(static_cast<char const*>(data), n);
  if (inLoop_) return;  // the loop below takes them after the record it handles
  Zyn::Ptr<Connection> self(this);
  inLoop_ = true;
  // Drops the handled bytes once, at the end, rather than after each frame, and also when an
  // exception leaves the loop.
  struct Compact {
    Connection& c;
    ~Compact() {
      c.in_.erase(0, c.inPos_);
      c.inPos_ = 0;
      c.inLoop_ = false;
    }
  } compact{*this};
  Batch batch(*this);
  std::exception_ptr first;
  while (!broken_) {
    std::size_t avail = in_.size() - inPos_;
    if (avail < lengthWordSize) break;
    std::uint32_t len = be32(reinterpret_cast<unsigned char const*>(in_.data()) + inPos_);
    if (len > maxFrameLength || len < minFrameLength) {
      brokenIs(format("frame length %" PRIu32 " outside %zu to %" PRIu32 ": the log lost its place", len, minFrameLength, maxFrameLength));
      break;
    }
    // A partial frame stays for a later call: with a length of 40 and only 30 bytes after the
    // length word, nothing is consumed.
    if (avail - lengthWordSize < len) break;
    // The frame is copied because handling it may append to the input through a nested
    // handleBytes, or clear it, and either would invalidate a pointer into it.
    String8 frame(in_.data() + inPos_, lengthWordSize + len);
    // Moving on before the handling is what drops a failing record; otherwise the loop would meet
    // it again.
    inPos_ += lengthWordSize + len;
    try {
      handleFrame(frame);
    } catch (...) {
      ++refused_;
      if (recordException_)
        recordException_(std::current_exception());
      else if (!first)
        first = std::current_exception();
    }
  }
  if (broken_) throw BrokenConnectionException(brokenReason_);
  if (first) std::rethrow_exception(first);
}

void Connection::handleFrame(unsigned char const* p, std::size_t n) {
  if (broken_) throw BrokenConnectionException(brokenReason_);
  handleFrame(frameView(p, n));
}

void Connection::handleFrame(FrameView const& f) {
  if (broken_) throw BrokenConnectionException(brokenReason_);
  // A stack rather than a single header, since one frame may be handled inside another;
  // handlingFlowInFor searches all of it.
  dispatch_.push_back(f.header);
  struct Pop {
    std::vector<MsgHeader>& v;
    ~Pop() { v.pop_back(); }
  } pop{dispatch_};
  In in(f.body, f.body + f.bodySize);
  MsgHeader const& h = f.header;
  if (h.kind() == RecordKind::attribute && h.entityId == orphanEntityId && h.attributeId == orphanId) {
    handleOrphan(in);
    ++handled_;
    return;
  }
  // The adapter holds itself while it handles the record.
  Sa* sa = reactor(h.entityId);
  if (!sa) throwRangeException(format("record for entity %" PRIu64 ", which is not on this log", h.entityId));
  if (h.kind() == RecordKind::marker) {
    unsigned t = in.nextU8();
    if (t > unsigned(TransactionType::end)) throwRangeException(format("unknown transaction marker type %u", t));
    if (!in.atEnd()) throwRangeException("transaction marker longer than its type");
    sa->handleAttrTransaction(h.attributeId, TransactionType(t));
  } else {
    sa->handleAttrDeserialization(h, in);
  }
  ++handled_;
}

void Connection::handleOrphan(In& body) {
  Orphan o = orphanOf(body);
  if (o.entityId <= orphanEntityId) throwRangeException(format("orphan announcement with entity id %" PRIu64, o.entityId));
  if (!orphan_) throwRangeException("announcement of " + o.typeName() + " '" + o.name + "' on a log that binds none");
  // Stored only after both checks, so a refused announcement leaves the previous one in place.
  lastOrphan_ = o;
  orphan_(lastOrphan_.typeName(), lastOrphan_.name, lastOrphan_.entityId);
}

Connection::Sa* Connection::reactor(EntityId e) const {
  // Records come in runs for one entity: the last one found is asked first.
  if (lastFound_ && lastFoundId_ == e) return lastFound_;
  auto it = byId_.find(e);
  if (it == byId_.end()) return nullptr;
  // Misses are not remembered, so adding an adapter needs no reset here, while removing or
  // rebinding one must clear lastFound_.
  lastFoundId_ = e;
  lastFound_ = it->second;
  return lastFound_;
}

// The list owns a reference and the map holds a plain pointer, so both must change together. A
// duplicate id throws before either is touched.
void Connection::reactorIs(Sa* sa) {
  if (byId_.count(sa->entityId())) throwRangeException(format("entity id %" PRIu64 " is already on this log", sa->entityId()));
  reactors_.push_back(Zyn::Ptr<Sa>(sa));
  byId_[sa->entityId()] = sa;
}

// Must run while the adapter still reports its old id, which is the key erased here.
void Connection::reactorRebind(Sa* sa, EntityId to) {
  if (byId_.count(to)) throwRangeException(format("entity id %" PRIu64 " is already on this log", to));
  byId_.erase(sa->entityId());
  byId_[to] = sa;
  lastFound_ = nullptr;
}

void Connection::reactorDel(Sa* sa) {
  // Keeps the adapter alive to the end, as the list may hold its last reference.
  Zyn::Ptr<Sa> hold(sa);
  if (sa->conn_ == this) sa->conn_ = nullptr;
  auto it = std::find(reactors_.begin(), reactors_.end(), hold);
  if (it == reactors_.end()) return;
  byId_.erase(sa->entityId());
  lastFound_ = nullptr;
  reactors_.erase(it);
}

EntityId Connection::unusedEntityId() const {
  // Starts one below the largest id; if 2^64-2 is taken, the answer is 2^64-3.
  EntityId id = ~EntityId(0) - 1;
  while (byId_.count(id)) --id;
  return id;
}

void Connection::syncModeIs(SyncMode m) {
  // Only a change of mode starts or ends a receiving resync.
  if (m == syncMode_) return;
  syncMode_ = m;
  auto adapters = reactors_;
  for (auto& sa : adapters) sa->syncModeIs(m);
}

// ---- two ends in one process -----------------------------------------------------------

void MemoryTransport::write(String8 const& bytes) {
  pending_ += bytes;
  ++writes_;
  // Room stops at 0 instead of wrapping: 10 left and 25 written gives 0. Unlimited room is never
  // reduced.
  if (room_ != unlimited) room_ -= std::min(room_, bytes.size());
}

void MemoryTransport::roomIs(std::size_t n) {
  room_ = n;
  if (n > 0 && connection()) connection()->handleRoom();
}

String8 MemoryTransport::pendingDelAll() {
  String8 out;
  // Emptied before delivery, so answers written meanwhile collect in a fresh buffer.
  out.swap(pending_);
  return out;
}

MemoryPair::MemoryPair()
    : aOut_(new MemoryTransport()), bOut_(new MemoryTransport()), a_(new Connection(aOut_)), b_(new Connection(bOut_)) {}

// If b writes first and a answers, round one carries b's record, round two the answer, and round
// three finds nothing and returns. The limit turns two ends that answer each other endlessly into
// an exception.
void MemoryPair::deliver() {
  for (int round = 0; round < 10000; ++round) {
    bool moved = false;
    if (!aOut_->pending().empty()) {
      b_->handleBytes(aOut_->pendingDelAll());
      moved = true;
    }
    if (!bOut_->pending().empty()) {
      a_->handleBytes(bOut_->pendingDelAll());
      moved = true;
    }
    if (!moved) return;
  }
  throwInternalException("log pair still busy after 10000 rounds");
}

}  // namespace NboAttrLog
}  // namespace Zyn
