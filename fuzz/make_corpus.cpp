// Writes the seed corpus of the request-table fuzz target: valid streams of
// records for the table that the target binds to fuzzsetup::tableId, one file
// each, into the directory given as the only argument.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSetup.h"

namespace {

namespace L = Zyn::NboAttrLog;
using Pellix::Request;
using fuzzsetup::tableId;

Zyn::String8 body(Request const& r) {
  L::Out out;
  L::logWrite(out, r);
  return out.bytes();
}
Zyn::String8 present(Request const& r) { return L::frameOf(L::MsgHeader(tableId, 258), body(r)); }
Zyn::String8 deleted(QuorlClient::Xid xid) {
  L::Out out;
  out.nextU32Is(xid);
  return L::frameOf(L::MsgHeader(tableId, -258), out.bytes());
}
Zyn::String8 marker(L::TransactionType t) { return L::markerFrameOf(tableId, 258, t); }
Zyn::String8 syncMode(L::SyncMode m) {
  L::Out out;
  out.nextU32Is(std::uint32_t(m));
  return L::frameOf(L::MsgHeader(tableId, 135), out.bytes());
}
Zyn::String8 nondestructing(bool b) { return L::frameOf(L::MsgHeader(tableId, 6), Zyn::String8(1, char(b))); }

Request read(QuorlClient::Xid xid) {
  Request r(xid);
  r.clauseIs(Pellix::clause22);
  r.accelIdIs(Hardware::QuorlAccelId(3));
  r.busIdIs(Hardware::Mdio::BusId(1));
  r.portAddrIs(Hardware::Mdio::PortAddr(0x11));
  r.devAddrIs(U5(0x1f));
  r.addressIs(0x0002);
  r.countIs(1);
  return r;
}
Request write(QuorlClient::Xid xid) {
  Request r = read(xid);
  r.clauseIs(Pellix::clause45);
  r.writeIs(true);
  r.dataIs(Zyn::String8("\x12\x34\x56\x78", 4));
  r.countIs(2);
  return r;
}
Request bloblet(QuorlClient::Xid xid) {
  Request r(xid);
  r.accelIdIs(Hardware::QuorlAccelId(0x7f));
  r.busIdIs(Hardware::Mdio::BusId(0xff));
  r.blobletPathIs("fw.bin:phy:b1:0");
  r.writeIs(true);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  L::Orphan o;
  o.typeNames = {"Pellix::Config"};
  o.name = "announced";
  o.entityId = 0x20;
  std::vector<std::pair<std::string, Zyn::String8>> seeds = {
      {"read", present(read(1))},
      {"write", present(write(0xffff))},
      {"bloblet", present(bloblet(0))},
      {"delete", present(read(5)) + deleted(5) + deleted(6)},
      {"resync", present(read(1)) + present(read(2)) + marker(L::TransactionType::begin) + present(write(2)) +
                     marker(L::TransactionType::end)},
      {"abort", marker(L::TransactionType::begin) + present(read(9)) + marker(L::TransactionType::abort)},
      {"sync-mode", present(read(1)) + syncMode(L::SyncMode::resync) + present(read(3)) + syncMode(L::SyncMode::synced)},
      {"nondestructing", nondestructing(true) + nondestructing(false)},
      {"orphan", L::frameOf(L::MsgHeader(L::orphanEntityId, L::orphanId), L::orphanBodyOf(o)) +
                     L::frameOf(L::MsgHeader(0x20, 258), body(write(4)))},
  };
  for (auto const& [name, bytes] : seeds) {
    std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
