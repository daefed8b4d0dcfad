/*
 * Carries entity changes over a byte stream as framed records and applies the records that come
 * in. A Connection cuts the input into frames, checks them and hands them to the adapter
 * registered under their entity id; orphan announcements go to a handler instead. On the way out
 * an adapter writes a record through a RecordWriter or, when it cannot send yet, marks the
 * attribute dirty for handleRoom to send later. Batches gather records into one transport write.
 * An adapter joins its connection in start, and it holds back attribute changes while it applies a
 * record itself.
 */
#include "zyn/AttrLog.h"

#include <algorithm>
#include <cinttypes>

namespace Zyn {
namespace NboAttrLog {

SyncMode SyncModeInstance(std::uint32_t v) {
  if (v > std::uint32_t(SyncMode::resync)) throwRangeException("SyncMode");
  return SyncMode(v);
}

// ---- frames -------------------------------------------------------------------------

namespace {

// The bytes are widened before the shift, since a high first byte shifted as an int would reach
// the sign bit. The caller must have four bytes at p.
std::uint32_t be32(unsigned char const* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The field order must match the reads in frameView. The length word and the begin token are left
// to the caller.
void headerWrite(Out& out, MsgHeader const& h) {
  out.nextU64Is(h.entityId);
  out.nextI32Is(h.attributeId);
  out.nextU8Is(h.flags);
  out.nextU32Is(h.word1);
  out.nextU32Is(h.word2);
  out.nextU8Is(h.trailer);
}

void sectionWrite(Out& out, std::uint8_t number, String8 const& bytes) {
  out.nextU8Is(number);
  out.nextStringIs(bytes);
}

}  // namespace

// Takes exactly one frame, length word included. The body in the result points into p, so the view
// must not outlive those bytes.
FrameView frameView(unsigned char const* p, std::size_t n) {
  if (n < lengthWordSize) throwRangeException("truncated record: no frame length");
  std::uint32_t len = be32(p);
  // The check above keeps this subtraction from wrapping.
  if (len != n - lengthWordSize) throwRangeException(format("frame length %" PRIu32 " does not match its %zu bytes", len, n - lengthWordSize));
  if (len < minFrameLength) throwRangeException(format("record of %" PRIu32 " bytes is shorter than a header and its tokens", len));
  if (len > maxFrameLength) throwRangeException(format("record of %" PRIu32 " bytes is above the log's maximum", len));
  In in(p + lengthWordSize, p + n);
  FrameView f;
  f.header.entityId = in.nextU64();
  f.header.attributeId = in.nextI32();
  f.header.flags = in.nextU8();
  f.header.word1 = in.nextU32();
  f.header.word2 = in.nextU32();
  f.header.trailer = in.nextU8();
  if (f.header.flags != std::uint8_t(RecordKind::attribute) && f.header.flags != std::uint8_t(RecordKind::marker))
    throwRangeException(format("unknown record kind %u", unsigned(f.header.flags)));
  if (in.nextU8() != std::uint8_t(TransactToken::begin)) throwRangeException("record without its begin token");
  if (p[n - 1] != std::uint8_t(TransactToken::end)) throwRangeException("record without its end token");
  f.body = in.position();
  // What remains after the begin token is the body and the end token. A marker with a one-byte
  // body has 2 bytes left here, so its size is 1.
  f.bodySize = in.remaining() - 1;
  return f;
}

// Gives all the records or throws; a partial frame at the end is an error here, whereas
// handleBytes waits for the rest. Bodies are copied, so the records do not depend on the input.
std::vector<Record> decodeFrames(String8 const& bytes) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < lengthWordSize) throwRangeException("incomplete frame");
    std::size_t n = lengthWordSize + be32(bytes.bytes() + pos);
    if (bytes.size() - pos < n) throwRangeException("incomplete frame");
    FrameView f = frameView(bytes.bytes() + pos, n);
    out.push_back(Record{f.header, String8(reinterpret_cast<char const*>(f.body), f.bodySize)});
    pos += n;
  }
  return out;
}

String8 frameOf(MsgHeader const& h, String8 const& body) {
  Out out;
  // minFrameLength stands for the header and the two tokens, so the body size is all that has to
  // be added. The length word does not count itself.
  out.nextU32Is(std::uint32_t(minFrameLength + body.size()));
  headerWrite(out, h);
  out.nextU8Is(std::uint8_t(TransactToken::begin));
  out.nextBytesIs(body.data(), body.size());
  out.nextU8Is(std::uint8_t(TransactToken::end));
  return out.bytes();
}

String8 markerFrameOf(EntityId e, AttributeId a, TransactionType t) {
  return frameOf(MsgHeader(e, a, RecordKind::marker), String8(1, char(t)));
}

// Sections go out in ascending order because orphanOf refuses any other. The constructor values
// follow the name with no length of their own, so they must stay last in section 3.
String8 orphanBodyOf(Orphan const& o) {
  Out types, name, id, out;
  for (auto const& t : o.typeNames) types.nextStringIs(t);
  name.nextStringIs(o.name);
  name.nextBytesIs(o.constructorValues.data(), o.constructorValues.size());
  id.nextU64Is(o.entityId);
  sectionWrite(out, 1, types.bytes());
  sectionWrite(out, 3, name.bytes());
  sectionWrite(out, 4, id.bytes());
  return out.bytes();
}

namespace {
constexpr std::size_t maxOrphanTypeNames = 64;
}

// Reads the sections that orphanBodyOf writes. The body is moved past a section before its content
// is read, so a reader of one section cannot run into the next.
Orphan orphanOf(In& body) {
  Orphan o;
  unsigned last = 0;
  bool seen[5] = {};
  while (!body.atEnd()) {
    unsigned number = body.nextU8();
    std::uint32_t len = body.nextU32();
    if (len > body.remaining()) throwRangeException(format("orphan section %u longer than the record", number));
    // Strict ordering also refuses a repeated section, and number 0, because last starts at 0.
    if (number <= last) throwRangeException(format("orphan section %u out of order", number));
    last = number;
    unsigned char const* s = body.position();
    unsigned char const* end = s + body.remaining();
    In sec(s, s + len);
    body = In(s + len, end);
    switch (number) {
      case 1:
        // A few names at most (the type and its bases): a section of empty names
        // must not turn a frame into millions of strings.
        while (!sec.atEnd()) {
          if (o.typeNames.size() == maxOrphanTypeNames) throwRangeException("orphan announcement with too many type names");
          o.typeNames.push_back(sec.nextString());
        }
        if (o.typeNames.empty()) throwRangeException("orphan announcement without a type name");
        break;
      case 3:
        o.name = Name(sec.nextString());
        // Whatever follows the name in the section is kept as raw bytes; it may be empty.
        o.constructorValues = String8(reinterpret_cast<char const*>(sec.position()), sec.remaining());
        break;
      case 4:
        o.entityId = sec.nextU64();
        if (!sec.atEnd()) throwRangeException("orphan section 4 longer than an entity id");
        break;
      default:
        // Goes on with the outer loop and so passes over the line that sets seen, which has room
        // for numbers 0 to 4 only.
        continue;  // a later format's section: skipped whole
    }
    seen[number] = true;
  }
  for (unsigned n : {1u, 3u, 4u})
    if (!seen[n]) throwRangeException(format("orphan announcement without section %u", n));
  return o;
}

// ---- flow-out -------------------------------------------------------------------------

bool FlowOut::anyDirty() const { return std::find(dirty_.begin(), dirty_.end(), true) != dirty_.end(); }

// ---- connection -------------------------------------------------------------------------

Connection::Connection(Zyn::Ptr<Transport> const& t) : out_(new Out()) { transportIs(t); }

// Adapters may be held elsewhere and outlive the connection, so their conn_ is cleared before the
// references are dropped. The list is moved out first, which leaves the members empty while
// adapters are released.
Connection::~Connection() {
  auto adapters = std::move(reactors_);
  byId_.clear();
  for (auto& sa : adapters) sa->conn_ = nullptr;
  adapters.clear();
  if (transport_) transport_->connection_ = nullptr;
}

void Connection::transportIs(Zyn::Ptr<Transport> const& t) {
  if (transport_) transport_->connection_ = nullptr;
  transport_ = t;
  if (transport_) {
    transport_->connection_ = this;
    // Records written while there was no transport are still in the buffer and go out now. Inside
    // a batch, the end of the batch does this.
    if (batchDepth_ == 0) batchEnd();
  }
}

std::size_t Connection::room() const {
  if (!transport_) return 0;
  std::size_t r = transport_->room();
  std::size_t p = out_->bytes().size();
  // Buffered bytes already claim part of the transport's room: 100 with 30 buffered leaves 70.
  // With room 20 and 30 buffered the result is 0, where a plain unsigned subtraction would wrap.
  return r > p ? r - p : 0;
}

void Connection::immediateTransmissionIs(bool b) {
  if (b == immediate_) return;
  immediate_ = b;
  // Changes that were deferred while this was off get their chance at once.
  if (b) handleRoom();
}

// Lets the adapters send what they had deferred, for as long as there is room. A call that comes
// in during a pass returns at once.
void Connection::handleRoom() {
  if (flowingOut_ || broken_ || reactors_.empty()) return;
  // Declared before reset so that the connection still exists when reset writes to it. The batch
  // is declared after reset, so its flush runs while flowingOut_ is still set.
  Zyn::Ptr<Connection> self(this);
  flowingOut_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{flowingOut_};
  Batch batch(*this);
  // Sending may detach adapters, so the loop walks a copy and checks conn_ before it uses one.
  auto adapters = reactors_;
  std::size_t n = adapters.size();
  std::size_t start = flowStart_ % n;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = (start + i) % n;
    if (!continueFlowOut()) {
      // The next pass begins with the adapter that found no room, so those early in the list
      // cannot starve the rest. With three adapters and start 2, a stop at the second step stores
      // 0.
      flowStart_ = at;
      return;
    }
    auto& sa = adapters[at];
    if (sa->conn_ == this && sa->flowOutPending()) sa->handleAttrFlowOut();
  }
}

// flowOutMarked_ is a hint set by flowOutIs. A scan that finds nothing pending clears it, so later
// calls skip the scan until some adapter asks for its flow-out again.
bool Connection::flowOutOwed() const {
  if (!flowOutMarked_) return false;
  for (auto const& sa : reactors_)
    if (sa->conn_ == this && sa->flowOutPending()) return true;
  flowOutMarked_ = false;
  return false;
}

namespace {
// Above this a flush's buffer is given back rather than kept for the next one.
constexpr std::size_t spareCapacityLimit = std::size_t(1) << 20;
}  // namespace

void Connection::flush() {
  // An open record still has a zero length word and must not reach the transport.
  if (inRecord_ || !transport_ || out_->bytes().empty()) return;
  // The output is empty before the transport sees the bytes (a transport may
  // come back here); it starts again in the spare capacity.
  String8 bytes;
  bytes.swap(spare_);
  bytes.swap(out_->mutableBytes());
  transport_->write(bytes);
  bytes.clear();
  if (bytes.capacity() <= spareCapacityLimit && bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
}

// Runs from the destructor of Batch, where an escaping exception would end the program. A failed
// write therefore marks the connection broken, and the next handleBytes throws the stored reason.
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
  // Batches nest; the outermost one does the flush.
  if (--c_.batchDepth_ == 0) c_.batchEnd();
}

// Opens a record in place at the end of the output. The length is written as 0 and filled in by
// commit, and start_ remembers where the record begins. One record may be open at a time.
Connection::RecordWriter::RecordWriter(Connection& c, MsgHeader const& h) : c_(c), start_(c.out_->bytes().size()) {
  ZYN_INVARIANT(!c.inRecord_);
  c_.inRecord_ = true;
  c_.out_->nextU32Is(0);
  headerWrite(*c_.out_, h);
  c_.out_->nextU8Is(std::uint8_t(TransactToken::begin));
}

Connection::RecordWriter::~RecordWriter() {
  if (done_) return;
  // Without a commit, for instance when a value's writer throws, the output is cut back to where
  // the record began, so no half record stays in the stream.
  c_.out_->mutableBytes().resize(start_);
  c_.inRecord_ = false;
}

void Connection::RecordWriter::commit() {
  auto& bytes = c_.out_->mutableBytes();
  c_.out_->nextU8Is(std::uint8_t(TransactToken::end));
  std::size_t len = bytes.size() - start_ - lengthWordSize;
  // Set before the size check, because the throw below removes the record itself and the
  // destructor must not do it again. inRecord_ must be false before batchEnd, or flush would
  // return without writing.
  done_ = true;
  c_.inRecord_ = false;
  if (len > maxFrameLength) {
    bytes.resize(start_);
    throwRangeException(format("record of %zu bytes is above the log's maximum of %" PRIu32, len, maxFrameLength));
  }
  // Patches the length in big-endian order, as be32 reads it: 258 becomes the bytes 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) bytes[start_ + i] = char(len >> (24 - 8 * i));
  ++c_.sent_;
  if (c_.batchDepth_ == 0) c_.batchEnd();
}

void Connection::markerIs(EntityId e, AttributeId a, TransactionType t) {
  RecordWriter w(*this, MsgHeader(e, a, RecordKind::marker));
  w.out()->nextU8Is(std::uint8_t(t));
  w.commit();
}

void Connection::brokenIs(String8 const& why) {
  broken_ = true;
  brokenReason_ = why;
  // Unread input is useless once the frame boundaries or the transport are lost. inPos_ goes back
  // with it, so that the erase at the end of handleBytes stays within the string.
  in_.clear();
  inPos_ = 0;
}

// Accepts input cut at any point: a partial frame stays in in_ until a later call completes it. A
// record that is refused does not stop those behind it.
void Connection::handleBytes(void const* data, std::size_t n) {
  if (broken_) throw BrokenConnectionException(brokenReason_);
  in_.append(static_cast<char const*>(data), n);
  if (inLoop_) return;  // the loop below takes them after the record it handles
  Zyn::Ptr<Connection> self(this);
  inLoop_ = true;
  struct Compact {
    Connection& c;
    ~Compact() {
      // Handled bytes are removed once at the end of the loop rather than after each record.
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
    // With a wrong length there is no way to find the next frame, so this ends the connection,
    // unlike a bad record inside a good frame.
    if (len > maxFrameLength || len < minFrameLength) {
      brokenIs(format("frame length %" PRIu32 " outside %zu to %" PRIu32 ": the log lost its place", len, minFrameLength, maxFrameLength));
      break;
    }
    if (avail - lengthWordSize < len) break;
    // A copy, since a nested handleBytes may append to in_ and move its storage while the record
    // is handled.
    String8 frame(in_.data() + inPos_, lengthWordSize + len);
    // Moved on before the record is handled, so a record that throws is not read again.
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
  FrameView f = frameView(p, n);
  // The headers form a stack of the records being handled, which handlingFlowInFor searches. Pop
  // takes the entry off again on a throw as well.
  dispatch_.push_back(f.header);
  struct Pop {
    std::vector<MsgHeader>& v;
    ~Pop() { v.pop_back(); }
  } pop{dispatch_};
  In in(f.body, f.body + f.bodySize);
  MsgHeader const& h = f.header;
  // The reserved entity id together with orphanId marks an announcement, which names an entity
  // that has no adapter here yet.
  if (h.kind() == RecordKind::attribute && h.entityId == orphanEntityId && h.attributeId == orphanId) {
    handleOrphan(in);
    ++handled_;
    return;
  }
  // Holds the adapter for the whole call, as applying the record may detach it.
  Zyn::Ptr<Sa> sa(reactor(h.entityId));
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
  // Ids up to orphanEntityId are reserved, so an announcement cannot claim one.
  if (o.entityId <= orphanEntityId) throwRangeException(format("orphan announcement with entity id %" PRIu64, o.entityId));
  if (!orphan_) throwRangeException("announcement of " + o.typeName() + " '" + o.name + "' on a log that binds none");
  lastOrphan_ = o;
  orphan_(lastOrphan_.typeName(), lastOrphan_.name, lastOrphan_.entityId);
}

Connection::Sa* Connection::reactor(EntityId e) const {
  auto it = byId_.find(e);
  return it == byId_.end() ? nullptr : it->second;
}

// reactors_ owns the adapters and byId_ holds plain pointers to them, so the two must change
// together.
void Connection::reactorIs(Sa* sa) {
  if (byId_.count(sa->entityId())) throwRangeException(format("entity id %" PRIu64 " is already on this log", sa->entityId()));
  reactors_.push_back(Zyn::Ptr<Sa>(sa));
  byId_[sa->entityId()] = sa;
}

// Must run before the adapter's own id changes, because the old entry is found through entityId().
void Connection::reactorRebind(Sa* sa, EntityId to) {
  if (byId_.count(to)) throwRangeException(format("entity id %" PRIu64 " is already on this log", to));
  byId_.erase(sa->entityId());
  byId_[to] = sa;
}

void Connection::reactorDel(Sa* sa) {
  Zyn::Ptr<Sa> hold(sa);
  if (sa->conn_ == this) sa->conn_ = nullptr;
  auto it = std::find(reactors_.begin(), reactors_.end(), hold);
  // An adapter whose id was refused by reactorIs is not in the list. Going on would erase the
  // byId_ entry of the other adapter that has that id.
  if (it == reactors_.end()) return;
  byId_.erase(sa->entityId());
  reactors_.erase(it);
}

bool Connection::handlingFlowInFor(EntityId e, AttributeId id) const {
  for (auto const& h : dispatch_)
    if (h.entityId == e && (h.attributeId == id || h.attributeId == -id)) return true;
  return false;
}

void Connection::syncModeIs(SyncMode m) {
  // Only a change of mode starts or ends a receiving resync.
  if (m == syncMode_) return;
  syncMode_ = m;
  // An adapter may leave the list while it handles the change, hence the copy.
  auto adapters = reactors_;
  for (auto& sa : adapters) sa->syncModeIs(m);
}

// ---- two ends in one process -----------------------------------------------------------

void MemoryTransport::write(String8 const& bytes) {
  pending_ += bytes;
  ++writes_;
  // Stops at 0 when a write is larger than the room: 10 less a write of 25 leaves 0. Unlimited
  // room is not reduced.
  if (room_ != unlimited) room_ -= std::min(room_, bytes.size());
}

void MemoryTransport::roomIs(std::size_t n) {
  room_ = n;
  if (n > 0 && connection()) connection()->handleRoom();
}

String8 MemoryTransport::pendingDelAll() {
  String8 out;
  // The queue is empty before the peer handles these bytes, so whatever is written meanwhile waits
  // for the next delivery.
  out.swap(pending_);
  return out;
}

MemoryPair::MemoryPair()
    : aOut_(new MemoryTransport()), bOut_(new MemoryTransport()), a_(new Connection(aOut_)), b_(new Connection(bOut_)) {}

void MemoryPair::deliver() {
  // The bound stops two ends that keep answering each other; a round in which neither side had
  // bytes ends the loop normally.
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

void saDel(Entity const& e, Connection const* c) {
  if (auto sa = Entity::ZynNboAttrLogSa::saOf(e, c)) sa->detach();
}

}  // namespace NboAttrLog

// ---- the adapter base ---------------------------------------------------------------------

using namespace NboAttrLog;

Entity::ZynNboAttrLogSa::ZynNboAttrLogSa(Entity* e, std::uint32_t mask, Connection* c, ZynNboAttrLogSa* parent)
    : entity_(e), conn_(c), parent_(parent), entityId_(e->entityId()), mask_(mask) {}

Entity::ZynNboAttrLogSa::~ZynNboAttrLogSa() {
  if (notifieeBase_) notifieeBase_->saIs(nullptr);
  if (notifiee_) notifiee_->isRegisteredNotifieeIs(false);
}

// Attaches the notifiee to the entity first and joins the connection after that. If the entity id
// is already taken there, detach undoes the first step before the exception goes on.
void Entity::ZynNboAttrLogSa::start(Zyn::Ptr<PtrInterface::NotifieeConst> const& n, SaNotifieeBase* base) {
  notifiee_ = n;
  notifieeBase_ = base;
  base->saIs(this);
  n->notifierIs(Zyn::Ptr<PtrInterface const>(entity_.ptr()));
  n->isRegisteredNotifieeIs(true);
  if (!conn_) return;
  try {
    conn_->reactorIs(this);
  } catch (...) {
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
  // The rebind comes first: it needs the old id, and if the new one is taken it throws with
  // entityId_ unchanged.
  if (conn_) conn_->reactorRebind(this, id);
  entityId_ = id;
}

void Entity::ZynNboAttrLogSa::detach() {
  // The connection's reference may be the last one, so this one keeps the adapter alive to the
  // end. A second call finds the members null and does nothing.
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  if (notifiee_) {
    notifieeBase_->saIs(nullptr);
    notifiee_->isRegisteredNotifieeIs(false);
    notifiee_ = nullptr;
    notifieeBase_ = nullptr;
  }
  if (conn_) conn_->reactorDel(this);
}

// While active_ is set, outputBlocked keeps a change made by an incoming record from being sent
// back, and another record for the same adapter throws.
Entity::ZynNboAttrLogSa::ActiveScope::ActiveScope(ZynNboAttrLogSa& sa) : sa_(sa) { sa_.active_ = true; }

String8 Entity::ZynNboAttrLogSa::describe() const {
  auto names = zynOrphanTypeNames();
  return (names.empty() ? String8("entity") : names.front()) + " " + entity_->fullName();
}

std::vector<String8> Entity::ZynNboAttrLogSa::zynOrphanTypeNames() const {
  // The registered type name is used unless it is empty or that of Entity itself; then the dynamic
  // C++ type gives the name.
  if (auto* t = entity_->fwkType(); t && t != Entity::_fwkType() && !t->fullName().empty()) return {t->fullName()};
  Entity const& e = *entity_;
  return {demangle(typeid(e).name())};
}

std::unique_ptr<FlowOut> Entity::ZynNboAttrLogSa::zynFlowOutNew() const { return std::make_unique<FlowOut>(zynDirtyBits()); }

FlowOut& Entity::ZynNboAttrLogSa::flowOutIs() {
  // Marks the connection even if the caller sets no bit; flowOutOwed clears the mark when it finds
  // nothing pending. The FlowOut itself is made on first use.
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
  // A forwarded record skips the active and read-only checks and does not set active_, since it is
  // not applied to the entity here.
  if (forwarded) {
    if (!doZynNboAttrLogSaMsg(h, in, true)) doBaseZynNboAttrLogSaMsg(h, in, true);
    return;
  }
  if (active_) throwInternalException("entity reactor is already active");
  if (readOnly_ && !readOnlyRemoteOk_ && !convertedToWritable_)
    throwInternalException("write-update from readonly proxy: " + entity_->fullName());
  ActiveScope scope(*this);
  if (!doZynNboAttrLogSaMsg(h, in, false)) doBaseZynNboAttrLogSaMsg(h, in, false);
}

// Takes the attributes that the derived adapter did not recognize; an id unknown here too is an
// error.
void Entity::ZynNboAttrLogSa::doBaseZynNboAttrLogSaMsg(MsgHeader const& h, In& in, bool forwarded) {
  switch (h.attributeId) {
    case isNondestructingId: {
      bool v = in.nextbool();
      expectEnd(in, h.attributeId);
      // Forwarded, the change is passed on to this adapter's own log through the usual outgoing
      // path; otherwise it is set on the entity.
      if (forwarded)
        onIsNondestructing();
      else
        entity_->isNondestructingIs(v);
      return;
    }
    case syncModeId: {
      SyncMode m = SyncModeInstance(in.nextU32());
      expectEnd(in, h.attributeId);
      // The mode belongs to the whole connection, so it is set there. A forwarded record is still
      // read and checked to its end.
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
  if (!doZynNboAttrLogSaTransaction(id, type))
    throwRangeException(format("transaction marker for attribute %d, which the log of ", id) + describe() + " does not carry as a collection");
}

void Entity::ZynNboAttrLogSa::syncModeIs(SyncMode mode) {
  // The connection calls this on all its adapters, but one that is not applying a record returns
  // here.
  if (!active_ || !conn_ || conn_->demuxState() > 1) return;
  doZynReceivingResync(mode == SyncMode::resync ? TransactionType::begin : TransactionType::end);
}

// ---- outgoing ----

bool Entity::ZynNboAttrLogSa::outputBlocked(AttributeId id) const {
  // The test of conn_ must come first, as the later terms use it. A change caused by an incoming
  // record for the same attribute is held back so that it does not echo.
  return !conn_ || active_ || conn_->handlingFlowInFor(entityId_, id) || !conn_->outputAllowed();
}

void Entity::ZynNboAttrLogSa::checkWritable(char const* attrName) const {
  if (readOnly_ && !convertedToWritable_) doThrowReadOnly(attrName);
}

void Entity::ZynNboAttrLogSa::doThrowReadOnly(char const* attrName) const {
  throw ReadOnlyException(String8("attribute ") + attrName + " of " + entity_->fullName() + " is read-only on this log");
}

bool Entity::ZynNboAttrLogSa::deferred(AttributeId id) const {
  // Uses conn_ unchecked, so outputBlocked has to be asked first.
  return !conn_->hasSufficientBuffer() || !conn_->prepareImmediateTransmission(id);
}

// The order matters: a blocked change returns before the read-only check, so a change from the
// peer does not throw here.
void Entity::ZynNboAttrLogSa::onIsNondestructing() {
  if (outputBlocked(isNondestructingId)) return;
  checkWritable("isNondestructing");
  if (deferred(isNondestructingId)) {
    // Just a bit is kept, and the value is read when it is sent. Two changes before the next
    // flow-out go out as one record with the latest value.
    flowOutIs().zynIsIsNondestructingDirtyIs(true);
    return;
  }
  sendIsNondestructing();
}

void Entity::ZynNboAttrLogSa::sendIsNondestructing() {
  Connection::RecordWriter w(*conn_, MsgHeader(entityId_, isNondestructingId));
  w.out()->nextboolIs(entity_->isNondestructing());
  w.commit();
  // Cleared after the commit, so an oversized or failed record leaves the attribute dirty.
  if (flowOut_) flowOut_->zynIsIsNondestructingDirtyIs(false);
}

void Entity::ZynNboAttrLogSa::onNotificationException(AttributeId id, std::exception_ptr e) {
  lastExceptionId_ = id;
  lastException_ = e;
}

bool Entity::ZynNboAttrLogSa::flowOutPending() const { return flowOut_ && flowOut_->reportsDirty(); }

// Sends pending abort markers first, then isNondestructing, then the derived adapter's attributes.
// Room is checked before each step here, and an early return leaves the rest marked for the next
// call.
void Entity::ZynNboAttrLogSa::handleAttrFlowOut() {
  if (!conn_ || !flowOut_ || active_ || !conn_->outputAllowed()) return;
  Zyn::Ptr<ZynNboAttrLogSa> hold(this);
  Connection::Batch batch(*conn_);
  while (!flowOut_->aborted().empty()) {
    if (!conn_->continueFlowOut()) return;
    AttributeId id = flowOut_->aborted().front();
    flowOut_->abortedDelFront();
    sendTransactionMarker(id, TransactionType::abort);
  }
  // Bit 0 is the one for isNondestructing; the other bits are left to doZynFlowOut.
  if (flowOut_->dirty(0)) {
    if (!conn_->continueFlowOut()) return;
    sendIsNondestructing();
  }
  doZynFlowOut();
}

void Entity::ZynNboAttrLogSa::doFullStateSend() {
  auto& fo = flowOutIs();
  // Marking everything dirty sends the state through the normal flow-out, so whatever does not fit
  // now follows when there is room.
  for (std::size_t bit = 0; bit < fo.bits(); ++bit) fo.dirtyIs(bit, true);
  if (conn_) conn_->handleRoom();
}

void Entity::ZynNboAttrLogSa::sendTransactionMarker(AttributeId id, TransactionType type) {
  if (conn_) conn_->markerIs(entityId_, id, type);
}

// Announces the entity to the peer. It has to go out before the entity's other records, because
// handleFrame refuses an id that is not on its log. The header carries the reserved ids, and the
// real entity id travels in the body.
void Entity::ZynNboAttrLogSa::doSerializeOrphan() {
  if (!conn_) return;
  Orphan o;
  o.typeNames = zynOrphanTypeNames();
  o.name = entity_->name();
  Out values;
  zynOrphanConstructorValues(values);
  o.constructorValues = values.bytes();
  o.entityId = entityId_;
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

// Adapters are found through the entity's notifiees; those of other kinds fail the cast and are
// skipped.
Zyn::Ptr<Entity::ZynNboAttrLogSa> Entity::ZynNboAttrLogSa::saOf(Entity const& e, Connection const* c) {
  for (auto* n : e.notifiees())
    if (auto* b = dynamic_cast<SaNotifieeBase*>(n); b && b->sa() && b->sa()->connection() == c)
      return Zyn::Ptr<ZynNboAttrLogSa>(b->sa());
  return nullptr;
}

// Finds another adapter of the entity with active notification, on the same message channel as
// other.
Zyn::Ptr<Entity::ZynNboAttrLogSa> Entity::ZynNboAttrLogSa::forMsgChannel(Entity const& e, ZynNboAttrLogSa const* other) {
  if (!other || !other->connection()) return nullptr;
  std::uint32_t channel = other->connection()->channelId();
  for (auto* n : e.notifiees()) {
    auto* b = dynamic_cast<SaNotifieeBase*>(n);
    if (!b || !b->sa() || b->sa() == other || !n->hasNotificationActive()) continue;
    auto* sa = b->sa();
    if (!sa->connection()) continue;
    // Channel 0 does not identify a channel here, so the match falls back to an adapter that uses
    // the entity's own id.
    if (channel != 0 ? sa->connection()->channelId() == channel : sa->entityId() == e.entityId())
      return Zyn::Ptr<ZynNboAttrLogSa>(sa);
  }
  return nullptr;
}

}  // namespace Zyn
