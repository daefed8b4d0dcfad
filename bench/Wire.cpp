/*
 * Builds the sample records of a transaction, encodes them as whole frames and reads the length
 * and attribute id back from raw frame bytes. txnFrames gives each record to frameOfValue and each
 * xid to frameOfRemoval; both encode a body and let the log's own frameOf put the header before
 * it. The two readers work on big-endian bytes alone, so a benchmark peer needs no decoder to
 * split a stream and tell a record from its removal.
 */
#include "Wire.h"

#include "pellix/Config.h"
#include "zyn/log/Adapter.h"

namespace Bench {

Pellix::Request readRequest(QuorlClient::Xid xid) {
  Pellix::Request r(xid);
  r.clauseIs(Pellix::clause45);
  r.accelIdIs(Hardware::QuorlAccelId(3));
  r.busIdIs(Hardware::Mdio::BusId(2));
  r.portAddrIs(Hardware::Mdio::PortAddr(5));
  r.devAddrIs(U5(1));
  r.addressIs(0x1a);
  r.countIs(1);
  return r;
}

// Starts from the read request, so both address the same register and differ in data and direction
// alone.
Pellix::Request writeRequest(QuorlClient::Xid xid) {
  Pellix::Request r = readRequest(xid);
  r.dataIs(Zyn::String8("\x12\x34", 2));
  r.writeIs(true);
  return r;
}

Pellix::Request blobletRequest(QuorlClient::Xid xid) {
  Pellix::Request r(xid);
  r.clauseIs(Pellix::clause45);
  r.accelIdIs(Hardware::QuorlAccelId(3));
  r.busIdIs(Hardware::Mdio::BusId(2));
  r.portAddrIs(Hardware::Mdio::PortAddr(5));
  r.blobletPathIs("phy-firmware.blob:serdes:lane-init:3");
  r.writeIs(true);
  return r;
}

QuorlClient::Response readResponse(QuorlClient::Xid xid) {
  QuorlClient::Response r(xid);
  r.codeIs(0);
  r.dataIs(Zyn::String8("\xbe\xef", 2));
  return r;
}

namespace {
// Entity ids of the two mounted tables as they would appear in the headers; any
// value above the announcement's id will do.
constexpr Zyn::EntityId configId = 0x1000;
constexpr Zyn::EntityId statusId = 0x1001;

template <class V>
std::string frameOfValue(Zyn::EntityId e, Zyn::AttributeId id, V const& v) {
  Zyn::Ptr<Zyn::NboAttrLog::Out> body(new Zyn::NboAttrLog::Out());
  Zyn::valueWrite(*body, v);
  return Zyn::NboAttrLog::frameOf(Zyn::NboAttrLog::MsgHeader(e, id), body->bytes());
}
// The body is the xid alone and the header carries the negated attribute id: the removal of
// attribute 7 goes out under -7.
std::string frameOfRemoval(Zyn::EntityId e, Zyn::AttributeId id, QuorlClient::Xid xid) {
  Zyn::Ptr<Zyn::NboAttrLog::Out> body(new Zyn::NboAttrLog::Out());
  body->nextU32Is(xid);
  return Zyn::NboAttrLog::frameOf(Zyn::NboAttrLog::MsgHeader(e, -id), body->bytes());
}
}  // namespace

TxnFrames txnFrames(Pellix::Request const& request, QuorlClient::Response const& response) {
  TxnFrames f;
  f.request = frameOfValue(configId, Pellix::Config::requestId, request);
  f.requestDel = frameOfRemoval(configId, Pellix::Config::requestId, request.xid());
  f.response = frameOfValue(statusId, QuorlClient::Status::responseId, response);
  f.responseDel = frameOfRemoval(statusId, QuorlClient::Status::responseId, response.xid());
  return f;
}

std::int32_t frameAttributeId(char const* frame, std::size_t size) {
  // length word (4), entity id (8), then the signed 32-bit attribute id
  if (size < 16) return 0;
  // Unsigned bytes keep values from 0x80 on from sign-extending into the higher ones: ff ff ff fe
  // reads as 0xfffffffe, that is -2.
  auto const* p = reinterpret_cast<unsigned char const*>(frame) + 12;
  return std::int32_t(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
}

std::size_t frameLength(char const* p, std::size_t avail) {
  if (avail < 4) return 0;
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  // The length word does not count itself: bytes 00 00 00 10 give 4 + 16 = 20.
  return 4 + (std::size_t(u[0]) << 24 | std::size_t(u[1]) << 16 | std::size_t(u[2]) << 8 | u[3]);
}

}  // namespace Bench
