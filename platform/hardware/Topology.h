// The MDIO topology of the hardware model: devices on buses, buses mastered by
// accelerator blocks (on nodes of a cell) or by muxes (which hang off upstream
// buses), and buses joined to other buses through connection endpoints.
//
// References are counted: a device holds its bus, a bus its masters and its
// endpoints, a mux its upstream buses, an endpoint its other end. A connection
// made from both sides is therefore a reference cycle; whoever builds a topology
// takes it apart (connectionEndpointDelAll, mdioIdDelAll, upstreamBusDelAll) when
// it is done with it.
#pragma once

#include <cstdint>

#include "hardware/Ids.h"
#include "zyn/pattern/EntityCollections.h"

namespace Cell {

// The cell on which this process runs; 0 until it is set.
std::uint16_t cellId();
void cellIdIs(std::uint16_t id);

}  // namespace Cell

namespace Fru {

// The 32-bit id under which a bus holds one of its connection endpoints.
class ConnectionEndpointId {
public:
  explicit ConnectionEndpointId(std::uint32_t v = 0) : v_(v) {}
  std::uint32_t value() const { return v_; }
  bool operator==(ConnectionEndpointId const& o) const { return v_ == o.v_; }

private:
  std::uint32_t v_;
};
// FNV-1a over the four bytes, most significant first.
inline std::uint32_t rhash(ConnectionEndpointId const& id) {
  unsigned char const b[4] = {static_cast<unsigned char>(id.value() >> 24), static_cast<unsigned char>(id.value() >> 16),
                              static_cast<unsigned char>(id.value() >> 8), static_cast<unsigned char>(id.value())};
  return Zyn::fnv1a(b, sizeof b);
}

// One end of a connection: its other end is an entity, or null while the
// endpoint is not connected. An endpoint of an MDIO bus leads to an MDIO bus.
class ConnectionEndpoint : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(ConnectionEndpoint)
  static Ptr ConnectionEndpointIs(Zyn::Name const& name);

  Zyn::Ptr<Zyn::Entity> const& otherEnd() const { return otherEnd_; }
  void otherEndIs(Zyn::Ptr<Zyn::Entity> const& e) { otherEnd_ = e; }

protected:
  explicit ConnectionEndpoint(Zyn::Name const& name) : Zyn::Entity(name) {}

private:
  Zyn::Ptr<Zyn::Entity> otherEnd_;
};

}  // namespace Fru

namespace Hardware {

// A node (a card) of the system, in one cell.
class Node : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Node)
  static Ptr NodeIs(Zyn::Name const& name, std::uint16_t cellId);

  std::uint16_t cellId() const { return cellId_; }

protected:
  Node(Zyn::Name const& name, std::uint16_t cellId) : Zyn::Entity(name), cellId_(cellId) {}

private:
  std::uint16_t cellId_;
};

namespace Mdio {

// What masters a bus. The kinds known are AccelBlock and Mux; a walk of the
// topology tells them apart by their dynamic type.
class Master : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Master)

protected:
  explicit Master(Zyn::Name const& name) : Zyn::Entity(name) {}
};

// The order of a bus's masters follows their names, so that it is the same in
// every run of a program that builds the same topology.
inline std::uint32_t rhash(Zyn::Ptr<Master> const& m) { return Zyn::rhash(m ? Zyn::String8(m->name()) : Zyn::String8()); }

// An MDIO bus: its masters, each with the bus's id on that master, and its
// connection endpoints.
class Bus : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Bus)
  static Ptr BusIs(Zyn::Name const& name);

  static constexpr Zyn::AttributeId mdioIdId = 258;
  static constexpr Zyn::AttributeId connectionEndpointId = 259;

  // Masters. An entry may hold no master (a topology that names one it lacks).
  using MdioIdMap = Zyn::HashMap<Zyn::Ptr<Master>, Zyn::ValueNode<BusId>>;
  class MdioIdIteratorConst : public Zyn::HashIteratorConst<Zyn::Ptr<Master>, Zyn::ValueNode<BusId>> {
  public:
    using Zyn::HashIteratorConst<Zyn::Ptr<Master>, Zyn::ValueNode<BusId>>::HashIteratorConst;
    Zyn::Ptr<Master> const& master() const { return key(); }
    BusId busId() const { return node()->value; }
    BusId operator*() const { return busId(); }
  };
  // The bus's id on that master; 0 when the master is not one of the bus's.
  BusId mdioId(Zyn::Ptr<Master> const& master) const;
  void mdioIdIs(Zyn::Ptr<Master> const& master, BusId id);
  void mdioIdDel(Zyn::Ptr<Master> const& master) { mdioId_.remove(master); }
  void mdioIdDelAll();
  std::uint32_t mdioIds() const { return mdioId_.size(); }
  MdioIdIteratorConst mdioIdIteratorConst() const { return MdioIdIteratorConst(mdioId_); }

  // Connection endpoints, made by the bus (named by their id in decimal) and
  // parented to it.
  using ConnectionEndpointMap = Zyn::HashMap<Fru::ConnectionEndpointId, Fru::ConnectionEndpoint>;
  class ConnectionEndpointIteratorConst
      : public Zyn::HashIteratorConst<Fru::ConnectionEndpointId, Fru::ConnectionEndpoint> {
  public:
    using Zyn::HashIteratorConst<Fru::ConnectionEndpointId, Fru::ConnectionEndpoint>::HashIteratorConst;
    Zyn::Ptr<Fru::ConnectionEndpoint> operator*() const { return node(); }
    Zyn::Ptr<Fru::ConnectionEndpoint> operator->() const { return node(); }
  };
  Zyn::Ptr<Fru::ConnectionEndpoint> connectionEndpoint(std::uint32_t id) const {
    return connectionEndpoint_.find(Fru::ConnectionEndpointId(id));
  }
  // The endpoint of that id, made when absent.
  Zyn::Ptr<Fru::ConnectionEndpoint> connectionEndpointIs(std::uint32_t id);
  Zyn::Ptr<Fru::ConnectionEndpoint> connectionEndpointDel(std::uint32_t id);
  void connectionEndpointDelAll();
  std::uint32_t connectionEndpoints() const { return connectionEndpoint_.size(); }
  ConnectionEndpointIteratorConst connectionEndpointIteratorConst() const {
    return ConnectionEndpointIteratorConst(connectionEndpoint_);
  }

protected:
  explicit Bus(Zyn::Name const& name) : Zyn::Entity(name) {}
  ~Bus() override;

private:
  MdioIdMap mdioId_;
  ConnectionEndpointMap connectionEndpoint_;
};

// An accelerator block on a node: it masters buses directly. Its accelerator id
// is a plain byte (whoever makes a route of it checks it).
class AccelBlock : public Master {
public:
  ZYN_ENTITY_TYPE(AccelBlock)
  // A null node is refused with a RangeException: a block is always on a node.
  static Ptr AccelBlockIs(Zyn::Name const& name, Zyn::Ptr<Node> const& node, std::uint8_t accelId);

  Zyn::Ptr<Node> const& node() const { return node_; }
  std::uint8_t accelId() const { return accelId_; }

protected:
  AccelBlock(Zyn::Name const& name, Zyn::Ptr<Node> const& node, std::uint8_t accelId)
      : Master(name), node_(node), accelId_(accelId) {}

private:
  Zyn::Ptr<Node> node_;
  std::uint8_t accelId_;
};

// A mux: it masters its downstream buses and is reached through its upstream
// buses, held by mux bus id.
class Mux : public Master {
public:
  ZYN_ENTITY_TYPE(Mux)
  static Ptr MuxIs(Zyn::Name const& name);

  using UpstreamBusMap = Zyn::HashMap<MuxBusId, Bus>;
  class UpstreamBusIteratorConst : public Zyn::HashIteratorConst<MuxBusId, Bus> {
  public:
    using Zyn::HashIteratorConst<MuxBusId, Bus>::HashIteratorConst;
    Zyn::Ptr<Bus> operator*() const { return node(); }
  };

  Zyn::Ptr<Bus> upstreamBus(MuxBusId id) const { return upstreamBus_.find(id); }
  // A null bus removes the entry.
  void upstreamBusIs(MuxBusId id, Zyn::Ptr<Bus> const& bus);
  Zyn::Ptr<Bus> upstreamBusDel(MuxBusId id) { return upstreamBus_.remove(id); }
  void upstreamBusDelAll();
  std::uint32_t upstreamBuses() const { return upstreamBus_.size(); }
  UpstreamBusIteratorConst upstreamBusIteratorConst() const { return UpstreamBusIteratorConst(upstreamBus_); }

protected:
  explicit Mux(Zyn::Name const& name) : Master(name) {}

private:
  UpstreamBusMap upstreamBus_;
};

// A device on a bus at a port address. The port address field is 8 bits; only
// addresses up to 0x1f can be reached, which whoever makes a route of it checks.
class Device : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Device)
  static Ptr DeviceIs(Zyn::Name const& name, Zyn::Ptr<Bus> const& bus, PortAddr portAddr);

  // Null for a device that is on no bus.
  Zyn::Ptr<Bus> const& bus() const { return bus_; }
  PortAddr portAddr() const { return portAddr_; }

protected:
  Device(Zyn::Name const& name, Zyn::Ptr<Bus> const& bus, PortAddr portAddr)
      : Zyn::Entity(name), bus_(bus), portAddr_(portAddr) {}

private:
  Zyn::Ptr<Bus> bus_;
  PortAddr portAddr_;
};

}  // namespace Mdio
}  // namespace Hardware
