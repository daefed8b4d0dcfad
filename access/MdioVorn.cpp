/*
 * Carries a hardware request's queued MDIO operations to a Pellix client and brings the answers
 * back to the platform. Vorn::handleState prepares the request and walks its queue; doIssue adds
 * the operation's address to the base address, refuses what the client cannot carry, and sends the
 * rest with a VornOpCallback. That callback holds references to the access method, the request and
 * the operation, and hands the answer to handleMdioOpCompletion, which checks the length of read
 * data before the base class completes the operation. Fault points around these steps stay off
 * until handleInit, run by the constructor, registers their section.
 */
#include "mdio/MdioVorn.h"

#include <unistd.h>

#include <cstdlib>

#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"

// ---- fault points ----------------------------------------------------------------------
//
// One record per point in a section of its own, in this order; the fault-injection
// library fills in each record's point when the section is registered. no_reorder
// keeps the records in declaration order.

#if defined(__GNUC__) && !defined(__clang__)
#define MDIO_FAULT_RECORD_ATTRS \
  __attribute__((section("morvelFaultInjectionPellix"), used, no_reorder, aligned(FaultPt::recordAlign)))
#else
// no_reorder is a GCC attribute, so clang gets the same list without it. The section name here
// must stay the same as the one in the __start_ and __stop_ symbols below.
#define MDIO_FAULT_RECORD_ATTRS \
  __attribute__((section("morvelFaultInjectionPellix"), used, aligned(FaultPt::recordAlign)))
#endif

namespace {
// The null point means "not registered yet"; armed tests for it before it looks at the point.
FaultPt::FaultPointRecord mdioAfterDoNewRequest MDIO_FAULT_RECORD_ATTRS = {"MdioAfterDoNewRequest", nullptr};
FaultPt::FaultPointRecord mdioAfterDoPrepareRequest MDIO_FAULT_RECORD_ATTRS = {"MdioAfterDoPrepareRequest", nullptr};
FaultPt::FaultPointRecord mdioBeforeDoPrepareRequest MDIO_FAULT_RECORD_ATTRS = {"MdioBeforeDoPrepareRequest",
                                                                               nullptr};
FaultPt::FaultPointRecord mdioBeforeHandleOpCompletion MDIO_FAULT_RECORD_ATTRS = {"MdioBeforeHandleOpCompletion",
                                                                                 nullptr};
}  // namespace

// The linker defines these two symbols for a section whose name is a valid C identifier. They mark
// its first byte and the byte after its last.
extern "C" unsigned char __start_morvelFaultInjectionPellix[];
extern "C" unsigned char __stop_morvelFaultInjectionPellix[];

namespace Mdio {

namespace {

char const unit[] = "MdioVorn";

// Fault-point notices of the access method; made on first use, gone at exit.
Zyn::TraceHandle const& mdioVornTrace() {
  static Zyn::TraceHandle const handle("Pellix", false);
  return handle;
}

// Safe to ask before registration: a record whose point is still null counts as off.
bool armed(FaultPt::FaultPointRecord const& rec) { return rec.point && rec.point->enabled(); }

// What handleState names itself with towards the directory of clients, fixed by
// the first operation of any access method (the client name first).
struct Identity {
  // Members are initialised in declaration order, so this one must stay ahead of sysname to keep
  // the order told above.
  Zyn::String8 clientName;
  Zyn::String8 sysname;
  Identity()
      : clientName(Zyn::format("%d", static_cast<int>(getpid()))),
        sysname(Zyn::activityManager()->config()->sysname()) {}
};
Identity const& identity() {
  static Identity const id;
  return id;
}

Zyn::Ptr<Pellix::MdioDir> mdioDir() { return Zyn::validPtr(Zyn::Entity::singleton<Pellix::MdioDir>()); }

}  // namespace

unsigned char* faultPointSectionBegin() { return __start_morvelFaultInjectionPellix; }
unsigned char* faultPointSectionEnd() { return __stop_morvelFaultInjectionPellix; }

// Fires the point unless its "interface" condition names another interface. Without that condition
// it fires for whichever interface is passed.
void clientTriggerFault(FaultPt::FaultPoint const*& fip, Zyn::String8 interfaceName) {
  Zyn::String8 intf = FaultPt::faultPointConditionVal(fip, "interface");
  if (!intf.empty() && !FaultPt::faultPointConditionIntfMatch(intf, interfaceName)) return;
  ZYN_TRACE(mdioVornTrace(), 1, "<unknown>", unit, "clientTriggerFault",
            "clientTriggerFault: fip " << fip->name() << " is enabled");
  FaultPt::triggerFault(fip);
}

// Narrows the point to one operation of a request before the shorter form decides. Both conditions
// must hold when both are set; an unset one does not restrict. With 5 operations, "first" is index
// 0, "middle" is 5 / 2 = 2 and "last" is 4. Other position texts skip nothing.
void clientTriggerFault(FaultPt::FaultPoint const*& fip, Zyn::String8 interfaceName,
                        Zyn::Ptr<Hardware::VornRequest> const& request, unsigned int index) {
  // A null request counts as one with no operations.
  unsigned int const numOps = request ? request->opqSize() : 0;

  Zyn::String8 position = FaultPt::faultPointConditionVal(fip, "mdio-position");
  if (!position.empty()) {
    bool skip = false;
    bool last = false;
    if (position == "first") {
      skip = index != 0;
    } else if (position == "middle") {
      skip = index != numOps / 2;
    } else if (position == "last") {
      last = true;
      skip = index != numOps - 1;
    }
    if (skip) {
      ZYN_TRACE(mdioVornTrace(), 1, "<unknown>", unit, "clientTriggerFault",
                "Skipping Action: condition=" << position << " index=" << index
                                              << (last ? Zyn::format(" numOps=%u", numOps) : Zyn::String8()));
      return;
    }
  }

  Zyn::String8 len = FaultPt::faultPointConditionVal(fip, "mdio-len");
  if (!len.empty()) {
    // Text that does not start with a number gives 0 here, and so matches only a request with no
    // operations.
    long n = std::strtol(len.c_str(), nullptr, 10);
    if (n != static_cast<long>(numOps)) {
      ZYN_TRACE(mdioVornTrace(), 1, "<unknown>", unit, "clientTriggerFault",
                "Skipping Action: condition=" << static_cast<unsigned long>(n) << " len=" << numOps);
      return;
    }
  }

  // The interface test and the trigger are the two-argument form's.
  clientTriggerFault(fip, interfaceName);
}

// ---- address ---------------------------------------------------------------------------

VornAddress::VornAddress(Zyn::TextIt& it, Zyn::TextIt const& end) {
  long long n = 0;
  try {
    Zyn::sequenceToValue(it, end, &n);
  } catch (Zyn::RangeException const& e) {
    // Rethrown with the attribute's name, so the error tells which attribute could not be read.
    Zyn::rethrowFromDeserializeAttr(e, "value");
  }
  value_ = static_cast<U64>(n);
}

Zyn::String8 valueToStrep(VornAddress const& v) { return Zyn::valueToStrep(static_cast<unsigned long long>(v.value())); }
std::ostream& operator<<(std::ostream& os, VornAddress const& v) { return os << valueToStrep(v); }
void operator<<(Zyn::Ptr<Zyn::NboAttrLog::Out> const& out, VornAddress const& v) { Zyn::valueWrite(*out, v); }

Zyn::ZynType* VornAddress::_fwkType() {
  static Zyn::ZynType* t = Zyn::makeTypeObject<Zyn::ZynType>(zynFullName, nullptr, zynShortName, nullptr);
  return t;
}

// ---- access method ---------------------------------------------------------------------

namespace {
// With only a name to go on, the access method gets a default-constructed base address; VornIs is
// the way to give a real one.
Vorn::Ptr vornFromName(Zyn::Name const& name) { return Vorn::VornIs(name, VornAddress()); }
}  // namespace

ZYN_ENTITY_TYPE_DEFINE(Vorn, Hardware::Vorn, "Mdio::Vorn", "Vorn", &vornFromName)

Vorn::Ptr Vorn::VornIs(Zyn::Name const& name, VornAddress const& baseAddr) {
  return Zyn::validPtr(Ptr(new Vorn(name, baseAddr)));
}

// baseAddr_ has to be set before handleInit runs, because handleInit takes the agent id from it.
Vorn::Vorn(Zyn::Name const& name, VornAddress const& baseAddr) : Hardware::Vorn(name), baseAddr_(baseAddr) {
  handleInit();
}

Vorn::~Vorn() = default;

// Sets the flag and tells notifiees through onInitialized; it does not run handleInit itself.
// handleInit writes the field directly, so its own change does not pass through here.
void Vorn::initializedIs(bool b) {
  Zyn::setAttr<NotifieeConst>(*this, initialized_, b, initializedId, [] {}, [](auto& n) { n.onInitialized(); });
}

// Announces this process's client for the base address's agent to the directory and registers the
// fault points. The flag is set last, so an exception on the way leaves the object uninitialised
// and a later call tries again.
void Vorn::handleInit() {
  if (initialized_) return;
  Zyn::String8 clientName = Zyn::format("%d", static_cast<int>(getpid()));
  Zyn::String8 sysname = Zyn::activityManager()->config()->sysname();
  mdioDir()->pellixIs(sysname, true, clientName, Hardware::QuorlAgentId(baseAddr_.agentId()));
  FaultPt::doAddFaultPointSection(__start_morvelFaultInjectionPellix, __stop_morvelFaultInjectionPellix);
  initialized_ = true;
}

// Acts only on a non-null request in state 1; other calls return without effect. The two fault
// points around doPrepareRequest use the short trigger form, so position and length conditions
// play no part there.
void Vorn::handleState(Zyn::Ptr<Hardware::VornRequest> const& req) {
  if (!req || req->state() != 1) return;
  if (armed(mdioBeforeDoPrepareRequest)) clientTriggerFault(mdioBeforeDoPrepareRequest.point, name());
  doPrepareRequest(req);
  if (armed(mdioAfterDoPrepareRequest)) clientTriggerFault(mdioAfterDoPrepareRequest.point, name());

  unsigned k = 0;
  for (auto it = req->opqIterator(); it.nonNull();) {
    std::uint32_t const index = it.index();
    // Taken before the issue, so that a change made to the queue during doIssue shows up as a
    // different count afterwards.
    std::uint32_t const changes = req->opqChanges();
    doIssue(req, it.op(), k);
    if (req->opqChanges() == changes) {
      // The iterator is advanced only if the queue did not change. Otherwise a new one is made:
      // after index 4 was handled, the walk resumes from index 5.
      ++it;
    } else if (index == UINT32_MAX) {
      // index + 1 would wrap to 0 here and start the queue over.
      break;
    } else {
      // The queue changed under us: go on after the operation just handled.
      it = req->opqIterator(index + 1);
    }
  }
}

// Sends one operation. The order matters: the checks stand before doNewRequest, so a refused
// operation throws without anything having reached the client.
void Vorn::doIssue(Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Hardware::VornOp> const& opRef,
                   unsigned& k) {
  using Hardware::VornOp;
  Zyn::Ptr<VornOp> op = opRef;  // the queue may drop it while it is issued
  // The request's generation is recorded at issue time and comes back with the completion. The
  // callback's references keep the request and the operation alive while the client holds it.
  VornOpCallback::Ptr callback = VornOpCallback::VornOpCallbackIs(Ptr(this), req, op, req->generation());
  op->stateIs(VornOp::issued_);

  VornAddress const a(op->address());
  VornAddress const& b = baseAddr_;
  // A non-zero transaction type in either address selects clause 22, so a base address set up for
  // clause 22 applies to each operation issued through it.
  Pellix::Clause const clause =
      (a.txnType().value() || b.txnType().value()) ? Pellix::clause22 : Pellix::clause45;
  Identity const& id = identity();
  // Agent ids add up modulo 256: 0xf0 and 0x20 give 0x110, kept as 0x10.
  auto client = mdioDir()->pellixIs(id.sysname, true, id.clientName,
                                    Hardware::QuorlAgentId((a.agentId() + b.agentId()) & 0xff));

  // What the client cannot carry is refused here, before anything is sent.
  if (op->op() != VornOp::read_ && op->op() != VornOp::write_)
    Zyn::throwRangeException(Zyn::format("Mdio::Vorn: operation opcode %u is neither read nor write",
                                         static_cast<unsigned>(op->op())));
  // count is narrowed to 16 bits below; without this test 0x10000 would be sent as 0.
  if (op->count() > 0xffff)
    Zyn::throwRangeException(Zyn::format("Mdio::Vorn: operation count %u does not fit 16 bits", op->count()));
  if (op->isBlobletOp() && (op->op() != VornOp::write_ || op->count() != 0 || a.address() != 0 ||
                            a.devAddr().value() != 0 || b.devAddr().value() != 0 || b.address() != 0))
    Zyn::throwRangeException(
        "Mdio::Vorn: bloblet operation refused: it must be a write with count 0 and register and device "
        "address 0 in both addresses");
  // Each counted unit is two bytes, so a count of 3 needs 6. A write with fewer bytes is refused,
  // one with more is cut to that length, and a read sends empty data.
  std::size_t const bytes = 2 * static_cast<std::size_t>(op->count());
  Zyn::String8 data;
  if (op->op() != VornOp::read_) {
    if (op->data().size() < bytes)
      Zyn::throwRangeException(Zyn::format("Mdio::Vorn: write of count %u holds %zu data bytes, needs %zu",
                                           op->count(), op->data().size(), bytes));
    data = op->data().substr(0, bytes);
  }

  // The remaining fields are sums too, so the base can fix the bus and port while the operation
  // supplies the device address and register. The register sum is cut to 16 bits: 0xfff0 plus 0x20
  // gives 0x0010.
  U5 const devAddr(a.devAddr().value() + b.devAddr().value());
  Hardware::QuorlAccelId const accelId((a.accelId() + b.accelId()) & 0xff);
  Hardware::Mdio::BusId const busId((a.busId() + b.busId()) & 0xff);
  Hardware::Mdio::PortAddr const portAddr(a.portAddr().value() + b.portAddr().value());
  U16 const address = static_cast<U16>(a.address() + b.address());
  U16 const count = static_cast<U16>(op->count());
  bool const write = op->op() == VornOp::write_;

  client->doNewRequest(clause, accelId, busId, portAddr, devAddr, address, data, count, op->blobletPath(), write,
                       callback);

  if (armed(mdioAfterDoNewRequest)) {
    clientTriggerFault(mdioAfterDoNewRequest.point, name(), req, k);
    // k moves on only while this point is armed, and serves as the index for its position
    // condition.
    ++k;
  }
}

// The fault point comes first: if its action throws, the base class has not seen the answer and
// VornOpCallback::call stays open for another delivery.
void Vorn::handleMdioOpCompletion(QuorlClient::QuorlStatus status, Zyn::String8 data,
                                  Zyn::Ptr<Hardware::VornRequest> const& req, Zyn::Ptr<Hardware::VornOp> const& op,
                                  unsigned int generation) {
  if (armed(mdioBeforeHandleOpCompletion)) clientTriggerFault(mdioBeforeHandleOpCompletion.point, name());

  // The platform reads 2 x count bytes of a read's data: short data never passes
  // for a result.
  if (op && op->op() == Hardware::VornOp::read_) {
    // The operation comes from the caller, so the limit from doIssue is tested again before the
    // length is worked out.
    if (op->count() > 0xffff)
      Zyn::throwRangeException(Zyn::format("Mdio::Vorn: operation count %u does not fit 16 bits", op->count()));
    std::size_t const bytes = 2 * static_cast<std::size_t>(op->count());
    if (data.size() < bytes) {
      if (status)
        ZYN_TRACE(mdioVornTrace(), 1, name(), unit, "handleMdioOpCompletion",
                  "read of count " << op->count() << " answered with " << data.size()
                                   << " data bytes: completed as failed");
      // Short data fails the read, and zeros replace it at full length. For a count of 4, an
      // answer of 6 bytes becomes a failure with 8 zero bytes. Longer data passes unchanged.
      status = false;
      data = Zyn::String8(bytes, '\0');
    }
  }
  Hardware::Vorn::handleOpCompletion(status, data.bytes(), req, op, generation);
}

Zyn::String8 Vorn::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case baseAddrId: return "baseAddr";
    case handleMdioOpCompletionId: return "handleMdioOpCompletion";
    case initializedId: return "initialized";
    case handleInitId: return "handleInit";
    default: return Hardware::Vorn::attributeString(id);
  }
}

// ---- operation callback ----------------------------------------------------------------

VornOpCallback::Ptr VornOpCallback::VornOpCallbackIs(Zyn::Ptr<Vorn> const& vorn,
                                                     Zyn::Ptr<Hardware::VornRequest> const& request,
                                                     Zyn::Ptr<Hardware::VornOp> const& op, unsigned int generation) {
  return Zyn::validPtr(Ptr(new VornOpCallback(vorn, request, op, generation)));
}

VornOpCallback::VornOpCallback(Zyn::Ptr<Vorn> const& vorn, Zyn::Ptr<Hardware::VornRequest> const& request,
                               Zyn::Ptr<Hardware::VornOp> const& op, unsigned int generation)
    : QuorlClient::Callback("Mdio::VornOp"), vorn_(vorn), request_(request), op_(op), generation_(generation) {}

// Dropped explicitly in this order, the operation before its request and the access method last,
// whatever the order of the member declarations.
VornOpCallback::~VornOpCallback() {
  op_ = nullptr;
  request_ = nullptr;
  vorn_ = nullptr;
}

// Lets one completion through. inCall_ turns away a nested call while the first is still running,
// and completed_ turns away later ones once it has returned normally.
void VornOpCallback::call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) {
  if (completed_ || inCall_) {
    ZYN_TRACE(mdioVornTrace(), 1, "<unknown>", unit, "call",
              "Mdio::VornOp: operation already completed; call ignored");
    return;
  }
  // A completion that ends in an exception (a fault point's action) has not
  // reached the platform; a later delivery may still complete the operation.
  inCall_ = true;
  // Completion may drop the last other reference to this callback; without self, the flag writes
  // below could touch a destroyed object.
  Ptr self(this);
  try {
    vorn_->handleMdioOpCompletion(status, data, request_, op_, generation_);
  } catch (...) {
    inCall_ = false;
    throw;
  }
  inCall_ = false;
  completed_ = true;
}

}  // namespace Mdio

namespace {
// Loading the library creates the unit's type objects.
struct MdioVornTypesAtLoad {
  // Each _fwkType call creates its type object on first use, so calling them here moves that work
  // to load time.
  MdioVornTypesAtLoad() {
    Mdio::VornAddress::_fwkType();
    Mdio::Vorn::_fwkType();
  }
} mdioVornTypesAtLoad;
}  // namespace
