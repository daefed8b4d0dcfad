// Arbitrary bytes on the receiving end of a request table's log. Every input
// must end in a clear exception or in records applied, never in a crash, a hang,
// a leak or a table holding a request that does not survive its own encoding.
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
    announced->zynNboAttrLogSaIs(0, conn.ptr())->entityIdIs(id);
  });
  // Two pieces, so that a frame can straddle them.
  std::size_t cut = size / 2;
  for (auto [p, n] : {std::pair{data, cut}, std::pair{data + cut, size - cut}}) {
    try {
      conn->handleBytes(p, n);
    } catch (Zyn::Exception const&) {
    }
  }
  checkTable(*table);
  // A table marked non-destructing by the input would outlive the run.
  table->isNondestructingIs(false);
  if (announced) {
    checkTable(*announced);
    announced->isNondestructingIs(false);
  }
  return 0;
}
