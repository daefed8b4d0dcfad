// Writes the seed corpus of the fuzz target: valid streams of records for the
// table and the descriptor directory that the target binds to fuzzsetup::tableId
// and fuzzsetup::dirId, one file each, into the directory given as the only
// argument.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSetup.h"

namespace {

namespace L = Zyn::NboAttrLog;
using Pellix::Request;
using fuzzsetup::tableId;

// Encodes the bare request with no table id, so main can also frame it for the announced table at
// 0x20.
Zyn::String8 body(Request const& r) {
  L::Out out;
  L::logWrite(out, r);
  return out.bytes();
}
Zyn::String8 present(Request const& r) { return L::frameOf(L::MsgHeader(tableId, 258), body(r)); }
// The negated attribute id marks a removal, and the body is then just the 32-bit key instead of a
// whole request.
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
// Starts from read() and overrides the clause, direction and count; the four data bytes go with a
// count of 2, two bytes per unit.
Request write(QuorlClient::Xid xid) {
  Request r = read(xid);
  r.clauseIs(Pellix::clause45);
  r.writeIs(true);
  r.dataIs(Zyn::String8("\x12\x34\x56\x78", 4));
  r.countIs(2);
  return r;
}
// The path has the four parts filename:group:blobKey:blobletKey, here fw.bin, phy, b1 and 0.
// Clause, address and count keep what the constructor gave them.
Request bloblet(QuorlClient::Xid xid) {
  Request r(xid);
  r.accelIdIs(Hardware::QuorlAccelId(0x7f));
  r.busIdIs(Hardware::Mdio::BusId(0xff));
  r.blobletPathIs("fw.bin:phy:b1:0");
  r.writeIs(true);
  return r;
}

// ---- the descriptor directory ----

using fuzzsetup::dirId;

// Seeds fill this by position, so reordering members changes their meaning without an error.
// {"phy1", 0, 0x7f, 0xff, 0x1f, 1, 0xff, 0x51} is device 0, accelerator 0x7f, bus 0xff, port 0x1f,
// clause 1, agent 0xff and entity id 0x51.
struct Desc {
  char const* name;
  Zyn::EntityId device = 0;
  std::uint8_t accelId = 0, busId = 1, portAddr = 2;
  std::uint32_t clause = 0;
  std::uint8_t agentId = 3;
  Zyn::EntityId id = 0x50;
};
Zyn::String8 descBody(Desc const& d) {
  L::Out out;
  out.nextStringIs(d.name);
  out.nextU64Is(d.device);
  out.nextU8Is(d.accelId);
  out.nextU8Is(d.busId);
  out.nextU8Is(d.portAddr);
  out.nextU32Is(d.clause);
  out.nextU8Is(d.agentId);
  // The entity id must stay last and eight bytes wide: wrapped() cuts it off the end by size.
  out.nextU64Is(d.id);
  return out.bytes();
}
Zyn::String8 element(Desc const& d) {
  L::MsgHeader h(dirId, 258);
  h.word2 = L::instantiationWord2;
  return L::frameOf(h, descBody(d));
}
Zyn::String8 elementDeleted(char const* name) {
  L::Out out;
  out.nextStringIs(name);
  return L::frameOf(L::MsgHeader(dirId, -258), out.bytes());
}
// Addressed to the descriptor's own entity id, such as 0x50, not to the directory. Attribute 390
// takes four bytes; the others take one, so a larger value would lose its high bits.
Zyn::String8 route(Zyn::EntityId id, Zyn::AttributeId attr, std::uint32_t v) {
  L::Out out;
  if (attr == 390)
    out.nextU32Is(v);
  else
    out.nextU8Is(std::uint8_t(v));
  return L::frameOf(L::MsgHeader(id, attr), out.bytes());
}
Zyn::String8 wrapped(Desc const& d) {
  Zyn::String8 b = descBody(d);
  L::Out out;
  out.nextU16Is(2);
  // Counts the bytes from the attribute id to the end: 4 for that id, the body without its entity
  // id, 2 for the zero and 8 for the entity id. A 30-byte body gives 4 + 8 + 22 + 2 = 36.
  out.nextU16Is(std::uint16_t(4 + 8 + b.size() - 8 + 2));
  out.nextU32Is(0);
  out.nextI32Is(258);
  out.nextBytesIs(b.data(), b.size() - 8);
  out.nextU16Is(0);
  out.nextU64Is(d.id);
  return L::frameOf(L::MsgHeader(dirId, 144), out.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // The fuzz target's handler takes an announcement of this type name only, and binds the new
  // table to 0x20, the id that the second record of the orphan seed is addressed to.
  L::Orphan o;
  o.typeNames = {"Pellix::Config"};
  o.name = "announced";
  o.entityId = 0x20;
  // Several seeds pair a normal case with an odd one. "delete" removes key 5, which was sent, and
  // key 6, which was not. "resync" leaves request 1 out of the transaction, and "desc-resync"
  // leaves out "a". "desc-device" names a real device, then reuses the name phy0 with id 0x52,
  // then points phy1 at the table, which is no device.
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
      {"desc-element", element({"phy0"}) + element({"phy1", 0, 0x7f, 0xff, 0x1f, 1, 0xff, 0x51})},
      {"desc-update", element({"phy0"}) + route(0x50, 387, 5) + route(0x50, 388, 6) + route(0x50, 389, 7) +
                          route(0x50, 390, 1) + route(0x50, 391, 8)},
      {"desc-device", element({"phy0", fuzzsetup::deviceId}) + element({"phy0", 0, 1, 1, 1, 0, 0, 0x52}) +
                          element({"phy1", fuzzsetup::tableId, 0, 0, 0, 0, 0, 0x53})},
      {"desc-delete", element({"phy0"}) + elementDeleted("phy0") + elementDeleted("none")},
      {"desc-resync", element({"a", 0, 0, 0, 0, 0, 0, 0x50}) + element({"b", 0, 0, 0, 0, 0, 0, 0x51}) +
                          L::markerFrameOf(dirId, 258, L::TransactionType::begin) + element({"b", 0, 0, 0, 0, 0, 0, 0x51}) +
                          L::markerFrameOf(dirId, 258, L::TransactionType::end)},
      {"desc-wrapped", wrapped({"w"}) + route(0x50, 390, 7)},
  };
  for (auto const& [name, bytes] : seeds) {
    std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The close is checked too, because buffered bytes may reach the disk only then. The directory
    // must already exist; a file of the same name is overwritten.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
