// Arbitrary bytes on the receiving end of a log that carries a request table and
// a descriptor directory. Every input must end in a clear exception or in records
// applied, never in a crash, a hang, a leak, a table holding a request that does
// not survive its own encoding, or a descriptor whose adapter the log does not
// name it by.
#include <cstddef>
#include <cstdint>

#include "FuzzSetup.h"

namespace {

namespace L = Zyn::NboAttrLog;
using Pellix::Config;

// Stored requests must read back as themselves.
void checkTable(Config const& table) {
  for (auto it = table.requestIteratorConst(); it; ++it) {
    L::Out out;
    L::logWrite(out, *it);
    L::In in(out.bytes());
    if (L::logRead<Pellix::Request>(in) != *it || !in.atEnd() || it.key() != it->xid()) __builtin_trap();
  }
}

// Every descriptor held is named on the log by its own adapter.
void checkDir(MdioVorn::VornDir const& dir, L::Connection const& conn) {
  for (auto it = dir.vornDescIteratorConst(); it; ++it) {
    auto sa = (*it)->zynNboAttrLogSa(&conn);
    if (!sa || conn.reactor(sa->entityId()) != sa.ptr() || (*it)->parent() != &dir) __builtin_trap();
  }
}

// Holds every descriptor the directory made, so that one the input marked
// non-destructing can be unmarked at the end.
class Made : public MdioVorn::VornDir::Notifiee {
public:
  void onVornDesc(Zyn::Name const& name) override {
    if (auto d = notifier()->vornDesc(name)) made.push_back(d);
  }
  std::vector<MdioVorn::VornDesc::Ptr> made;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Zyn::Ptr<L::Connection> conn(new L::Connection(Zyn::Ptr<L::Transport>(new L::MemoryTransport())));
  auto table = Config::ConfigIs("cfg");
  auto sa = table->zynNboAttrLogSaIs(0, conn.ptr());
  sa->entityIdIs(fuzzsetup::tableId);
  // An announcement binds one more table.
  Config::Ptr announced;
  conn->onOrphanIs([&](Zyn::String8 const& type, Zyn::Name const& name, Zyn::EntityId id) {
    if (type != "Pellix::Config" || announced) Zyn::throwRangeException("announcement not taken");
    announced = Config::ConfigIs(name);
    announced->zynNboAttrLogSaIs(0, conn.ptr(), nullptr, id);
  });
  auto dir = MdioVorn::vornDirFactory("descs");
  dir->zynNboAttrLogSaIs(0, conn.ptr(), nullptr, fuzzsetup::dirId);
  Zyn::Ptr<Made> made(new Made());
  made->notifierIs(dir);
  made->isRegisteredNotifieeIs(true);
  auto bus = Hardware::Mdio::Bus::BusIs("bus");
  auto device = Hardware::Mdio::Device::DeviceIs("dev", bus, Hardware::Mdio::PortAddr(1));
  L::saIs<fuzzsetup::PlainSa>(device.ptr(), 0, conn.ptr(), nullptr, fuzzsetup::deviceId);
  // Two pieces, so that a frame can straddle them.
  std::size_t cut = size / 2;
  for (auto [p, n] : {std::pair{data, cut}, std::pair{data + cut, size - cut}}) {
    try {
      conn->handleBytes(p, n);
    } catch (Zyn::Exception const&) {
    }
  }
  checkTable(*table);
  checkDir(*dir, *conn);
  // A table marked non-destructing by the input would outlive the run.
  table->isNondestructingIs(false);
  if (announced) {
    checkTable(*announced);
    announced->isNondestructingIs(false);
  }
  conn = nullptr;
  dir->isNondestructingIs(false);
  device->isNondestructingIs(false);
  for (auto& d : made->made) d->isNondestructingIs(false);
  made->isRegisteredNotifieeIs(false);
  return 0;
}
