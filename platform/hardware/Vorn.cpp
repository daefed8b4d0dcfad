/*
 * Runs rounds of hardware operations. Operations are queued on a request, a new state hands the
 * request to its access method, and completions come back through that method to the request,
 * which settles first the operation and then its own status. Enqueueing stamps an operation with
 * its index and a queued mark, and completions are matched against both. State 0 empties the
 * queue, so a round's operations have to go in after it.
 */
#include "hardware/Vorn.h"

#include "zyn/runtime/Trace.h"

namespace Hardware {

namespace {

Zyn::TraceHandle const& hardwareTrace() {
  static Zyn::TraceHandle h("Hardware", false);
  return h;
}

}  // namespace

// ---- operations ----------------------------------------------------------------------

VornOp::Ptr VornOp::VornOpIs(Opcode op, U64 address, U32 count, Zyn::String8 const& data,
                             Zyn::String8 const& blobletPath) {
  return Zyn::validPtr(Ptr(new VornOp(op, address, count, data, blobletPath)));
}

// ---- the access method ---------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(Vorn, Zyn::Entity, "Hardware::Vorn", "Vorn", nullptr)

void Vorn::doPrepareRequest(Zyn::Ptr<VornRequest> const& req) {
  if (req) ++requestsPrepared_;
}

void Vorn::handleOpCompletion(VornOpStatus status, unsigned char const* data, Zyn::Ptr<VornRequest> const& req,
                              Zyn::Ptr<VornOp> const& op, unsigned int generation) {
  if (!req) {
    ZYN_TRACE(hardwareTrace(), 1, name(), "Vorn", "handleOpCompletion", "completion without a request ignored");
    return;
  }
  req->handleOpCompletion(status, data, op, generation);
}

Zyn::String8 Vorn::attributeString(Zyn::AttributeId id) const {
  if (id == handleStateId) return "handleState";
  return Zyn::Entity::attributeString(id);
}

// ---- the request ---------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(VornRequest, Zyn::Request, "Hardware::VornRequest", "VornRequest",
                       [](Zyn::Name const& name) { return VornRequest::VornRequestIs(name); })

VornRequest::Ptr VornRequest::VornRequestIs(Zyn::Name const& name, Zyn::Ptr<Vorn> const& vorn) {
  Ptr r = Zyn::validPtr(Ptr(new VornRequest(name)));
  r->vorn_ = vorn;
  return r;
}

VornRequest::~VornRequest() {
  // Others may still hold these operations, and with the mark left set opqEnq would refuse them in
  // another request. Unlike opqDel, this sends no onOpq.
  for (auto const& [index, op] : opq_) op->queued_ = false;
  opq_.clear();
}

void VornRequest::handleState() {
  // Hold ourselves: the access method and the notifiees may drop their references.
  Ptr self(this);
  // Setting an equal state does not get here, so a new round has to pass through 0. With states 1,
  // 0, 1 on a new request, the first round runs at generation 0 and the second at 1, and a late
  // completion carrying 0 is dropped.
  if (state() == 0) {
    statusIs(idle_);
    opqDelAll();
    ++generation_;
  } else if (state() == 1) {
    statusIs(running_);
  }
  // The access method may complete operations before this call returns, so state and status are
  // read again below.
  if (vorn_) vorn_->handleState(self);
  // A round without operations has nothing left to wait for.
  if (state() == 1 && status() == running_ && opq_.empty()) statusIs(succeeded_);
}

std::uint32_t VornRequest::opqEnq(Zyn::Ptr<VornOp> const& op) {
  if (!op) Zyn::throwRangeException("VornRequest: null operation");
  if (op->queued_) Zyn::throwRangeException("VornRequest: operation already queued");
  std::uint32_t index = opq_.enqIndex();
  opq_.enq(index, op);
  op->index_ = index;
  op->queued_ = true;
  // Notified last, because a notifiee may look the operation up or remove it at once and needs its
  // index and mark in place.
  opqNotify(index);
  return index;
}

Zyn::Ptr<VornOp> VornRequest::opqDel(std::uint32_t index) {
  Zyn::Ptr<VornOp> op = opq_.remove(index);
  if (!op) return op;
  op->queued_ = false;
  opqNotify(index);
  return op;
}

void VornRequest::opqDelAll() {
  while (!opq_.empty()) opqDel(opq_.begin()->first);
}

void VornRequest::opqNotify(std::uint32_t index) {
  Zyn::notifyEach<NotifieeConst>(notifiees(), opqId, [index](auto& n) { n.onOpq(index); });
}

Zyn::Ptr<VornOp> VornRequest::doMakeReadOp(U64 address, U32 count) {
  auto op = VornOp::VornOpIs(read_, address, count);
  opqEnq(op);
  return op;
}

Zyn::Ptr<VornOp> VornRequest::doMakeWriteOp(U64 address, U32 count, Zyn::String8 const& data) {
  auto op = VornOp::VornOpIs(write_, address, count, data);
  opqEnq(op);
  return op;
}

Zyn::Ptr<VornOp> VornRequest::doMakeBlobletOp(VornOp::Opcode opcode, unsigned long long const& address,
                                              Zyn::String8 path) {
  auto op = VornOp::VornOpIs(opcode, address, 0, Zyn::String8(), path);
  opqEnq(op);
  return op;
}

void VornRequest::handleOpCompletion(VornOpStatus opStatus, unsigned char const* data, Zyn::Ptr<VornOp> const& op,
                                     unsigned int generation) {
  if (generation != generation_) {
    ZYN_TRACE(hardwareTrace(), 1, name(), "Vorn", "handleOpCompletion",
              "completion of generation " << generation << " ignored, the request is at " << generation_);
    return;
  }
  // The mark alone is not enough: an operation queued at index 5 of another request is marked too,
  // so the entry at that index here must be this very operation.
  if (!op || !op->queued_ || opq_.find(op->index_) != op) {
    ZYN_TRACE(hardwareTrace(), 1, name(), "Vorn", "handleOpCompletion",
              "completion of an operation that is not in the request ignored");
    return;
  }
  // The access method has to set issued_ before it reports. A second completion finds the
  // operation succeeded or failed and stops here.
  if (op->state() != VornOp::issued_) {
    ZYN_TRACE(hardwareTrace(), 1, name(), "Vorn", "handleOpCompletion",
              "completion of operation " << op->index_ << " in state " << op->state() << " ignored");
    return;
  }
  if (op->op() == read_) {
    // A count of 3 gives 6 bytes. This runs for a failed read too, so the operation's state, not
    // its data, tells the outcome.
    std::size_t n = 2 * static_cast<std::size_t>(op->count());
    op->dataIs(data ? Zyn::String8(reinterpret_cast<char const*>(data), n) : Zyn::String8(n, '\0'));
  }
  op->stateIs(opStatus ? VornOp::succeeded_ : VornOp::failed_);

  Ptr self(this);
  // After one failure the status is failed_, so later completions still settle their own
  // operations but cannot turn the request to succeeded.
  if (status() != running_) return;
  if (!opStatus) {
    statusIs(failed_);
    return;
  }
  for (auto const& [index, o] : opq_)
    if (o->state() != VornOp::succeeded_) return;
  statusIs(succeeded_);
}

Zyn::String8 VornRequest::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case opqId: return "opq";
    case generationId: return "generation";
    case vornId: return "vorn";
    default: return Zyn::Request::attributeString(id);
  }
}

}  // namespace Hardware
