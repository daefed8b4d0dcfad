/*
 * Makes the entities of the MDIO topology and maintains the links between them. Each maker passes
 * its new object through Zyn::validPtr before handing it out. Masters and upstream buses are made
 * elsewhere and merely entered in a map, while a bus makes its own connection endpoints and adds
 * and removes them through the entity collection functions, which are given the bus as owner.
 */
#include "hardware/Topology.h"

namespace Cell {

namespace {
std::uint16_t cellId_ = 0;
}

std::uint16_t cellId() { return cellId_; }
void cellIdIs(std::uint16_t id) { cellId_ = id; }

}  // namespace Cell

namespace Fru {

ZYN_ENTITY_TYPE_DEFINE(ConnectionEndpoint, Zyn::Entity, "Fru::ConnectionEndpoint", "ConnectionEndpoint",
                       &ConnectionEndpoint::ConnectionEndpointIs)

ConnectionEndpoint::Ptr ConnectionEndpoint::ConnectionEndpointIs(Zyn::Name const& name) {
  return Zyn::validPtr(Ptr(new ConnectionEndpoint(name)));
}

}  // namespace Fru

namespace Hardware {

ZYN_ENTITY_TYPE_DEFINE(Node, Zyn::Entity, "Hardware::Node", "Node", nullptr)

Node::Ptr Node::NodeIs(Zyn::Name const& name, std::uint16_t cellId) {
  return Zyn::validPtr(Ptr(new Node(name, cellId)));
}

namespace Mdio {

// The last argument is a maker that needs only a name. Master has no maker, and those of
// AccelBlock and Device need more than a name, so these three pass nullptr.
ZYN_ENTITY_TYPE_DEFINE(Master, Zyn::Entity, "Hardware::Mdio::Master", "Master", nullptr)
ZYN_ENTITY_TYPE_DEFINE(AccelBlock, Master, "Hardware::Mdio::AccelBlock", "AccelBlock", nullptr)
ZYN_ENTITY_TYPE_DEFINE(Mux, Master, "Hardware::Mdio::Mux", "Mux", &Mux::MuxIs)
ZYN_ENTITY_TYPE_DEFINE(Bus, Zyn::Entity, "Hardware::Mdio::Bus", "Bus", &Bus::BusIs)
ZYN_ENTITY_TYPE_DEFINE(Device, Zyn::Entity, "Hardware::Mdio::Device", "Device", nullptr)

AccelBlock::Ptr AccelBlock::AccelBlockIs(Zyn::Name const& name, Zyn::Ptr<Node> const& node, std::uint8_t accelId) {
  // Refused before anything is allocated, with the block's name in the text.
  if (!node) Zyn::throwRangeException("AccelBlock " + Zyn::valueToStrep(name) + ": null node");
  return Zyn::validPtr(Ptr(new AccelBlock(name, node, accelId)));
}

Mux::Ptr Mux::MuxIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new Mux(name))); }

void Mux::upstreamBusIs(MuxBusId id, Zyn::Ptr<Bus> const& bus) {
  // A null bus is never stored, so upstreamBuses() counts real buses only.
  if (bus)
    upstreamBus_.newMember(id, bus);
  else
    upstreamBus_.remove(id);
}

void Mux::upstreamBusDelAll() {
  for (auto const& id : upstreamBus_.keys()) upstreamBus_.remove(id);
}

Bus::Ptr Bus::BusIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new Bus(name))); }

// Endpoints leave through the collection function here rather than simply vanishing with the map.
Bus::~Bus() { connectionEndpointDelAll(); }

BusId Bus::mdioId(Zyn::Ptr<Master> const& master) const {
  auto n = mdioId_.find(master);
  // An id that really is 0 looks the same as an absent master; the iterator tells them apart.
  return n ? n->value : BusId();
}

void Bus::mdioIdIs(Zyn::Ptr<Master> const& master, BusId id) {
  // A known master keeps its node and only the id changes, so mdioIds() does not grow. A null
  // master is also a possible key, hashed like an empty name.
  if (auto n = mdioId_.find(master)) {
    n->value = id;
    return;
  }
  mdioId_.newMember(master, Zyn::Ptr<Zyn::ValueNode<BusId>>(new Zyn::ValueNode<BusId>(id)));
}

void Bus::mdioIdDelAll() {
  for (auto const& master : mdioId_.keys()) mdioId_.remove(master);
}

Zyn::Ptr<Fru::ConnectionEndpoint> Bus::connectionEndpointIs(std::uint32_t id) {
  Fru::ConnectionEndpointId const key(id);
  // Asking again for an id returns the existing endpoint with its other end intact. A new one for
  // id 12 is named "12" and is not connected.
  if (auto e = connectionEndpoint_.find(key)) return e;
  auto e = Fru::ConnectionEndpoint::ConnectionEndpointIs(Zyn::format("%u", id));
  Zyn::entityCollectionInsert(*this, connectionEndpoint_, key, e, connectionEndpointId);
  return e;
}

Zyn::Ptr<Fru::ConnectionEndpoint> Bus::connectionEndpointDel(std::uint32_t id) {
  return Zyn::entityCollectionRemove(*this, connectionEndpoint_, Fru::ConnectionEndpointId(id));
}

void Bus::connectionEndpointDelAll() {
  for (auto const& key : connectionEndpoint_.keys()) Zyn::entityCollectionRemove(*this, connectionEndpoint_, key);
}

// Unlike AccelBlockIs, this accepts a null bus.
Device::Ptr Device::DeviceIs(Zyn::Name const& name, Zyn::Ptr<Bus> const& bus, PortAddr portAddr) {
  return Zyn::validPtr(Ptr(new Device(name, bus, portAddr)));
}

}  // namespace Mdio
}  // namespace Hardware
