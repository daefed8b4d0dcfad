// The hardware model's access methods and their requests.
//
// A hardware-access request (VornRequest) is a queue of operations (VornOp)
// served by one access method (Vorn). Its state drives it: state 0 begins a new
// round (status idle, the previous round's operations dropped, the generation
// word advanced), state 1 sets the status to running and hands the request to
// its access method's handleState. Every change of the state reaches
// handleState; an access method acts on 1 only. Completions come back through
// Vorn::handleOpCompletion with the generation of their issue: a completion of
// an older round is ignored. The status becomes succeeded once every operation
// of the round has succeeded, failed at the first failure.
#pragma once

#include <cstdint>

#include "hardware/ZynRequest.h"
#include "units/Units.h"

namespace Hardware {

class Vorn;
class VornRequest;

// An operation's outcome as the access method reports it: true for success.
using VornOpStatus = bool;

enum VornOpOpcode : std::uint32_t { read_ = 0, write_ = 1 };

// One operation of a request. A read of count 16-bit words gets 2 x count bytes
// of data on success; a write sends its first 2 x count data bytes; a bloblet
// operation names a bloblet by its path and carries no data.
class VornOp : public Zyn::PtrInterface {
public:
  using Ptr = Zyn::Ptr<VornOp>;
  using PtrConst = Zyn::Ptr<VornOp const>;
  using Opcode = VornOpOpcode;
  static constexpr Opcode read_ = Hardware::read_;
  static constexpr Opcode write_ = Hardware::write_;

  // Same numbering as the request's status, with "issued" in place of "running".
  enum OpState : std::uint32_t { idle_ = 0, issued_ = 1, failed_ = 2, succeeded_ = 3 };

  // Any opcode and any count can be made; the access method decides what it serves.
  static Ptr VornOpIs(Opcode op, U64 address, U32 count, Zyn::String8 const& data = Zyn::String8(),
                      Zyn::String8 const& blobletPath = Zyn::String8());

  Opcode op() const { return op_; }
  // In the layout of the access method's address.
  U64 address() const { return address_; }
  // In 16-bit words.
  U32 count() const { return count_; }
  Zyn::String8 const& blobletPath() const { return blobletPath_; }
  bool isBlobletOp() const { return !blobletPath_.empty(); }
  // A write's bytes to send; a read's bytes once it has completed.
  Zyn::String8 const& data() const { return data_; }
  void dataIs(Zyn::String8 const& d) { data_ = d; }

  OpState state() const { return state_; }
  void stateIs(OpState s) { state_ = s; }

  // Its index in the request's queue while it is queued.
  std::uint32_t index() const { return index_; }
  bool queued() const { return queued_; }

private:
  friend class VornRequest;
  VornOp(Opcode op, U64 address, U32 count, Zyn::String8 const& data, Zyn::String8 const& blobletPath)
      : op_(op), address_(address), count_(count), blobletPath_(blobletPath), data_(data) {}

  Opcode op_;
  U64 address_;
  U32 count_;
  Zyn::String8 blobletPath_;
  Zyn::String8 data_;
  OpState state_ = idle_;
  std::uint32_t index_ = 0;
  bool queued_ = false;
};

// The abstract access method.
class Vorn : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Vorn)

  class NotifieeConst : public Zyn::NotifieeOf<Vorn, Zyn::Entity::NotifieeConst> {};
  class Notifiee : public Zyn::MutableNotifieeOf<Vorn, NotifieeConst> {};

  static constexpr Zyn::AttributeId handleStateId = 259;

  // Called for every change of the state of a request that this method serves.
  virtual void handleState(Zyn::Ptr<VornRequest> const& req) {}

  // Once per handled request, before its operations are issued.
  void doPrepareRequest(Zyn::Ptr<VornRequest> const& req);
  // How many requests this method has prepared.
  std::uint64_t requestsPrepared() const { return requestsPrepared_; }

  // Completes one operation. For a read, data must point at 2 x count() bytes
  // (null counts as that many zero bytes); for other operations it is not read.
  void handleOpCompletion(VornOpStatus status, unsigned char const* data, Zyn::Ptr<VornRequest> const& req,
                          Zyn::Ptr<VornOp> const& op, unsigned int generation);

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  explicit Vorn(Zyn::Name const& name) : Zyn::Entity(name) {}

private:
  std::uint64_t requestsPrepared_ = 0;
};

class VornRequest : public Zyn::Request {
public:
  ZYN_ENTITY_TYPE(VornRequest)

  class NotifieeConst : public Zyn::NotifieeOf<VornRequest, Zyn::Request::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(OpqMetadata)
    virtual void onOpq(unsigned int) {}
    virtual void onOpqzynImmediate() {}
    virtual void onOpq() {}
    ZYN_ON_SCALAR(Done)
    ZYN_ON_SCALAR(Size)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<VornRequest, NotifieeConst> {};

  static constexpr Zyn::AttributeId opqId = 261;
  static constexpr Zyn::AttributeId generationId = 264;
  static constexpr Zyn::AttributeId vornId = 265;

  // The queue walked in ascending index order.
  class OpqIterator {
  public:
    OpqIterator() = default;
    bool nonNull() const { return q_ && it_ != q_->end(); }
    explicit operator bool() const { return nonNull(); }
    std::uint32_t index() const { return it_->first; }
    Zyn::Ptr<VornOp> const& op() const { return it_->second; }
    VornOp* operator->() const { return it_->second.ptr(); }
    OpqIterator& operator++() {
      ++it_;
      return *this;
    }

  private:
    friend class VornRequest;
    using Queue = Zyn::LinkQueue<VornOp>;
    OpqIterator(Queue const& q, Queue::const_iterator it) : q_(&q), it_(it) {}
    Queue const* q_ = nullptr;
    Queue::const_iterator it_;
  };

  static Ptr VornRequestIs(Zyn::Name const& name, Zyn::Ptr<Vorn> const& vorn = Zyn::Ptr<Vorn>());

  Zyn::Ptr<Vorn> const& vorn() const { return vorn_; }
  void vornIs(Zyn::Ptr<Vorn> const& v) { vorn_ = v; }

  // Advanced at the start of every round; a completion must carry the current one.
  std::uint32_t generation() const { return generation_; }
  void generationIs(std::uint32_t g) { generation_ = g; }

  // The queue. Every insertion and removal notifies onOpq(index).
  OpqIterator opqIterator() const { return OpqIterator(opq_, opq_.begin()); }
  // Positioned on index, or on the next greater one when index is absent.
  OpqIterator opqIterator(std::uint32_t index) const { return OpqIterator(opq_, opq_.lowerBound(index)); }
  Zyn::Ptr<VornOp> opq(std::uint32_t index) const { return opq_.find(index); }
  std::uint32_t opqSize() const { return opq_.size(); }
  // Changes with every insertion and removal.
  std::uint32_t opqChanges() const { return opq_.changeCount(); }
  // Appends; an operation already in a queue is refused (RangeException).
  std::uint32_t opqEnq(Zyn::Ptr<VornOp> const& op);
  Zyn::Ptr<VornOp> opqDel(std::uint32_t index);
  void opqDelAll();

  Zyn::Ptr<VornOp> doMakeReadOp(U64 address, U32 count);
  Zyn::Ptr<VornOp> doMakeWriteOp(U64 address, U32 count, Zyn::String8 const& data);
  // A bloblet operation: count 0, no data, the path.
  Zyn::Ptr<VornOp> doMakeBlobletOp(VornOp::Opcode opcode, unsigned long long const& address, Zyn::String8 path);

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  explicit VornRequest(Zyn::Name const& name) : Zyn::Request(name) {}
  ~VornRequest() override;
  void handleState() override;

private:
  friend class Vorn;
  void handleOpCompletion(VornOpStatus status, unsigned char const* data, Zyn::Ptr<VornOp> const& op,
                          unsigned int generation);
  void opqNotify(std::uint32_t index);

  Zyn::Ptr<Vorn> vorn_;
  std::uint32_t generation_ = 0;
  Zyn::LinkQueue<VornOp> opq_;
};

}  // namespace Hardware
