#include "mdio/MdioVornDesc.h"

#include <unordered_set>

#include "zyn/mount/Mount.h"

namespace MdioVorn {

namespace {

using Hardware::Mdio::AccelBlock;
using Hardware::Mdio::Bus;
using Hardware::Mdio::Mux;

// Depth first from one bus: its masters (an accelerator block of this cell, or
// whatever lies above a mux) before its connection endpoints; the first hit in
// the collections' order wins. A bus met a second time is not walked again: its
// answer cannot differ from the first time, and a topology that leads back to
// a bus (a connection seen from both ends, a mux above its own bus) still ends.
bool findFrom(Hardware::QuorlAccelId* accelId, Hardware::Mdio::BusId* busId, Bus const* bus,
              std::unordered_set<Bus const*>& seen) {
  if (!bus || !seen.insert(bus).second) return false;
  for (auto m = bus->mdioIdIteratorConst(); m.nonNull(); ++m) {
    Hardware::Mdio::Master const* master = m.master().ptr();
    if (auto const* block = dynamic_cast<AccelBlock const*>(master)) {
      if (!block->node() || block->node()->cellId() != Cell::cellId()) continue;
      *accelId = Hardware::QuorlAccelId(block->accelId());
      *busId = m.busId();
      return true;
    }
    if (auto const* mux = dynamic_cast<Mux const*>(master)) {
      for (auto up = mux->upstreamBusIteratorConst(); up.nonNull(); ++up)
        if (findFrom(accelId, busId, (*up).ptr(), seen)) return true;
      continue;
    }
    Zyn::throwInternalException("Unknown master type");
  }
  for (auto e = bus->connectionEndpointIteratorConst(); e.nonNull(); ++e) {
    Zyn::Ptr<Zyn::Entity> const& other = e->otherEnd();
    if (!other) continue;
    auto const* otherBus = dynamic_cast<Bus const*>(other.ptr());
    if (!otherBus)
      Zyn::throwInternalException("Connection endpoint " + Zyn::valueToStrep(e->fullName()) + " leads to " +
                                  Zyn::entityRefStrep(other) + ", which is not an MDIO bus");
    if (findFrom(accelId, busId, otherBus, seen)) return true;
  }
  return false;
}

// The accelerator id and bus id of the accelerator block of this cell that
// masters the bus; false when none is reachable.
bool findBusMaster(Hardware::QuorlAccelId* accelId, Hardware::Mdio::BusId* busId, Bus::PtrConst bus) {
  if (!accelId || !busId) return false;
  std::unordered_set<Bus const*> seen;
  return findFrom(accelId, busId, bus.ptr(), seen);
}

}  // namespace

// ---- descriptor ------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(VornDesc, Hardware::VornDesc, "MdioVorn::VornDesc", "VornDesc", nullptr)

VornDesc::Ptr VornDesc::VornDescIs(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                                   Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                                   Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                                   Hardware::QuorlAgentId mdioAgentId) {
  return Zyn::validPtr(Ptr(new VornDesc(name, device, quorlAccelId, busId, portAddr, clause, mdioAgentId)));
}

VornDesc::VornDesc(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                   Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                   Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause, Hardware::QuorlAgentId mdioAgentId)
    : Hardware::VornDesc(name),
      quorlAccelId_(quorlAccelId),
      busId_(busId),
      portAddr_(portAddr),
      clause_(clause),
      mdioAgentId_(mdioAgentId),
      device_(device) {}

VornDesc::~VornDesc() = default;

void VornDesc::doMakeVorn() {
  // The log stores a clause as it was received; no frame can be made of another.
  Pellix::ClauseInstance(unsigned(clause_));
  Hardware::QuorlAccelId accelId;
  Hardware::Mdio::BusId busId;
  if (device_ && !findBusMaster(&accelId, &busId, device_->bus()))
    Zyn::throwInternalException("Could not find device master");

  Mdio::VornAddress address;
  address.accelIdIs(device_ ? accelId.value() : quorlAccelId_.value());
  address.busIdIs(device_ ? busId.value() : busId_.value());
  address.portAddrIs(U5(device_ ? device_->portAddr().value() : portAddr_.value()));
  address.agentIdIs(mdioAgentId_.value());
  address.txnTypeIs(std::uint64_t(clause_ == Pellix::clause22 ? 1 : 0));

  Ptr self(this);  // a notifiee of onVorn may drop the last other reference
  vornIs(Mdio::Vorn::VornIs(name(), address));
}

Zyn::String8 VornDesc::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case deviceId: return "device";
    case quorlAccelIdId: return "quorlAccelId";
    case busIdId: return "busId";
    case portAddrId: return "portAddr";
    case clauseId: return "clause";
    case mdioAgentIdId: return "mdioAgentId";
    default: return Hardware::VornDesc::attributeString(id);
  }
}

VornDesc::Ptr vornDescFactory(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                              Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                              Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                              Hardware::QuorlAgentId mdioAgentId) {
  return VornDesc::VornDescIs(name, device, quorlAccelId, busId, portAddr, clause, mdioAgentId);
}

// ---- directory -------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(VornDir, Zyn::Entity, "MdioVorn::VornDir", "VornDir", &VornDir::VornDirIs)

VornDir::Ptr VornDir::VornDirIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new VornDir(name))); }

VornDir::Ptr vornDirFactory(Zyn::Name const& name) { return VornDir::VornDirIs(name); }

VornDir::~VornDir() { vornDescDelAll(); }

VornDesc::Ptr VornDir::vornDescIs(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                                  Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                                  Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                                  Hardware::QuorlAgentId mdioAgentId) {
  if (VornDesc::Ptr existing = vornDesc(name)) {
    if (existing->device() != device)
      Zyn::throwNameInUseException(Zyn::nameInUseText(existing->name(), "device", Zyn::entityRefStrep(device),
                                                      Zyn::entityRefStrep(existing->device())));
    existing->quorlAccelIdIs(quorlAccelId);
    existing->busIdIs(busId);
    existing->portAddrIs(portAddr);
    existing->clauseIs(clause);
    existing->mdioAgentIdIs(mdioAgentId);
    return existing;
  }
  VornDesc::Ptr desc = newVornDesc(name, device, quorlAccelId, busId, portAddr, clause, mdioAgentId);
  vornDescNotify(name);
  return desc;
}

VornDesc::Ptr VornDir::newVornDesc(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                                   Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                                   Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                                   Hardware::QuorlAgentId mdioAgentId) {
  VornDesc::Ptr desc = VornDesc::VornDescIs(name, device, quorlAccelId, busId, portAddr, clause, mdioAgentId);
  zynVornDescInsert(name, desc);
  return desc;
}

Zyn::String8 VornDir::attributeString(Zyn::AttributeId id) const {
  if (id == vornDescId) return "vornDesc";
  return Zyn::Entity::attributeString(id);
}

// ---- attribute log ----------------------------------------------------------------------

// The route attributes that the descriptor's update records carry, in id order.
#define MDIOVORN_VORNDESC_ROUTE(S, X)                     \
  S(X, Hardware::QuorlAccelId, quorlAccelId, QuorlAccelId) \
  S(X, Hardware::Mdio::BusId, busId, BusId)                \
  S(X, Hardware::Mdio::PortAddr, portAddr, PortAddr)       \
  S(X, Pellix::Clause, clause, Clause)                     \
  S(X, Hardware::QuorlAgentId, mdioAgentId, MdioAgentId)
// The constructor values after the name, in the constructor's order.
#define MDIOVORN_VORNDESC_CTOR(P)                   \
  P(Zyn::Ptr<Hardware::Mdio::Device>, device)       \
  P(Hardware::QuorlAccelId, quorlAccelId)           \
  P(Hardware::Mdio::BusId, busId)                   \
  P(Hardware::Mdio::PortAddr, portAddr)             \
  P(Pellix::Clause, clause)                         \
  P(Hardware::QuorlAgentId, mdioAgentId)

ZYN_ATTR_LOG_DERIVED(VornDesc, Hardware::VornDesc, MDIOVORN_VORNDESC_ROUTE, MDIOVORN_VORNDESC_CTOR)
ZYN_ATTR_LOG_ENTITY_COLLECTION(VornDir, VornDesc, Zyn::Name, vornDesc, VornDesc)
ZYN_MOUNTABLE(VornDir)

}  // namespace MdioVorn

namespace {
// Loading the library creates the unit's type objects.
struct MdioVornDescTypesAtLoad {
  MdioVornDescTypesAtLoad() {
    MdioVorn::VornDesc::_fwkType();
    MdioVorn::VornDir::_fwkType();
  }
} mdioVornDescTypesAtLoad;
}  // namespace
