// Test support for descriptors: notifiees that record what they hear, a
// topology builder that takes its reference cycles apart again, and a fixture
// that runs the access method in local mode on a cell of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mdio/MdioVornDesc.h"

namespace desckit {

using Hardware::QuorlAccelId;
using Hardware::QuorlAgentId;
using Hardware::Mdio::AccelBlock;
using Hardware::Mdio::Bus;
using Hardware::Mdio::BusId;
using Hardware::Mdio::Device;
using Hardware::Mdio::Mux;
using Hardware::Mdio::MuxBusId;
using Hardware::Mdio::PortAddr;

// The route of a descriptor.
struct Route {
  unsigned accelId = 5, busId = 2, portAddr = 3;
  Pellix::Clause clause = Pellix::clause45;
  unsigned agentId = 1;
};

inline MdioVorn::VornDesc::Ptr descOf(char const* name, Device::Ptr const& device = nullptr, Route r = {}) {
  return MdioVorn::vornDescFactory(name, device, QuorlAccelId(r.accelId), BusId(r.busId), PortAddr(r.portAddr),
                                   r.clause, QuorlAgentId(r.agentId));
}
inline MdioVorn::VornDesc::Ptr descIn(MdioVorn::VornDir::Ptr const& dir, char const* name,
                                      Device::Ptr const& device = nullptr, Route r = {}) {
  return dir->vornDescIs(name, device, QuorlAccelId(r.accelId), BusId(r.busId), PortAddr(r.portAddr), r.clause,
                         QuorlAgentId(r.agentId));
}

// Records the callbacks it gets; a failing one throws after recording.
template <class Base>
class Recorder : public Base {
public:
  std::vector<std::string> seen;
  bool fail = false;

  void attach(Zyn::Ptr<Zyn::PtrInterface const> const& notifier) {
    this->notifierIs(notifier);
    this->isRegisteredNotifieeIs(true);
  }

protected:
  void note(std::string const& what) {
    seen.push_back(what);
    if (fail) throw Zyn::RangeException("recorder");
  }
};

class BaseWatcher : public Recorder<Hardware::VornDesc::NotifieeConst> {
public:
  void onVorn() override { note("vorn"); }
};

class DescWatcher : public Recorder<MdioVorn::VornDesc::NotifieeConst> {
public:
  void onVorn() override { note("vorn"); }
  void onQuorlAccelId() override { note("quorlAccelId"); }
  void onBusId() override { note("busId"); }
  void onPortAddr() override { note("portAddr"); }
  void onClause() override { note("clause"); }
  void onMdioAgentId() override { note("mdioAgentId"); }
};

class DirWatcher : public Recorder<MdioVorn::VornDir::NotifieeConst> {
public:
  void onVornDesc(Zyn::Name const& name) override { note(name); }
};

// A master of a kind that the lookup does not know.
class Bridge : public Hardware::Mdio::Master {
public:
  explicit Bridge(Zyn::Name const& name) : Master(name) {}
};

// Builds a topology on the cell of the process ("here") and on another one
// ("away"); takes every link apart when it goes.
class Topo {
public:
  Hardware::Node::Ptr here = Hardware::Node::NodeIs("here", Cell::cellId());
  Hardware::Node::Ptr away = Hardware::Node::NodeIs("away", static_cast<std::uint16_t>(Cell::cellId() + 1));

  ~Topo() {
    for (auto const& b : buses_) {
      b->connectionEndpointDelAll();
      b->mdioIdDelAll();
    }
    for (auto const& m : muxes_) m->upstreamBusDelAll();
  }

  Bus::Ptr bus(char const* name) {
    buses_.push_back(Bus::BusIs(name));
    return buses_.back();
  }
  Device::Ptr device(Bus::Ptr const& on, unsigned portAddr = 4) { return Device::DeviceIs("dev", on, PortAddr(portAddr)); }

  // A block on the node that masters `on`, where `on` has the id busId.
  AccelBlock::Ptr block(Bus::Ptr const& on, unsigned busId, Hardware::Node::Ptr const& node, unsigned accelId,
                        char const* name = "block") {
    auto b = AccelBlock::AccelBlockIs(name, node, static_cast<std::uint8_t>(accelId));
    on->mdioIdIs(b, BusId(busId));
    return b;
  }
  // A mux that masters `on` and hangs off `upstream`.
  Mux::Ptr mux(Bus::Ptr const& on, unsigned busId, Bus::Ptr const& upstream, char const* name = "mux") {
    auto m = Mux::MuxIs(name);
    muxes_.push_back(m);
    on->mdioIdIs(m, BusId(busId));
    m->upstreamBusIs(MuxBusId(1), upstream);
    return m;
  }
  void connect(Bus::Ptr const& from, Zyn::Ptr<Zyn::Entity> const& to, std::uint32_t endpointId = 1) {
    from->connectionEndpointIs(endpointId)->otherEndIs(to);
  }

private:
  std::vector<Bus::Ptr> buses_;
  std::vector<Mux::Ptr> muxes_;
};

// Access methods made here find their client in local mode; the cell is one
// of the fixture's own.
class DescFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("MDIO_AGENT_LOCAL", "1", 1);
    savedCell_ = Cell::cellId();
    Cell::cellIdIs(12);
  }
  void TearDown() override { Cell::cellIdIs(savedCell_); }

  static Mdio::Vorn::Ptr vornOf(MdioVorn::VornDesc::Ptr const& desc) {
    return Zyn::ptr_cast<Mdio::Vorn>(desc->vorn());
  }

private:
  std::uint16_t savedCell_ = 0;
};

// What a call raised: the kind of framework exception and its text.
struct Raised {
  std::string kind;  // "", "internal", "range", "name in use"
  std::string text;
};
inline Raised raised(std::function<void()> const& f) {
  try {
    f();
  } catch (Zyn::InternalException const& e) {
    return {"internal", e.text()};
  } catch (Zyn::RangeException const& e) {
    return {"range", e.text()};
  } catch (Zyn::NameInUseException const& e) {
    return {"name in use", e.text()};
  }
  return {};
}

}  // namespace desckit
