// Shared by the attribute-log tests: two request tables on the two ends of an
// in-memory log, a watcher of a table, and record builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pellix/Config.h"

namespace logkit {

namespace L = Zyn::NboAttrLog;
using Pellix::Config;
using Pellix::Request;
using QuorlClient::Xid;
using Sa = Zyn::Entity::ZynNboAttrLogSa;

// Every onRequest(xid) of a table, in order; in events as "+xid" when the
// request is there at that moment and "-xid" when it has gone.
class RequestWatch : public Config::Notifiee {
public:
  using Config::Notifiee::onRequest;
  void onRequest(Xid const& xid) override {
    seen.push_back(xid);
    bool present = notifier() && notifier()->requestIteratorConst().isMemberOf(xid);
    events.push_back((present ? "+" : "-") + std::to_string(xid));
    if (onCall) onCall(xid);
  }
  std::vector<Xid> seen;
  std::vector<std::string> events;
  std::function<void(Xid)> onCall;
};

inline Zyn::Ptr<RequestWatch> watch(Config::Ptr const& c) {
  Zyn::Ptr<RequestWatch> w(new RequestWatch());
  w->notifierIs(c);
  w->isRegisteredNotifieeIs(true);
  return w;
}

inline Request request(Xid xid, Zyn::String8 const& data = "") {
  Request r(xid);
  r.dataIs(data);
  r.addressIs(static_cast<std::uint16_t>(xid * 3));
  return r;
}

inline Zyn::String8 bodyOf(Request const& r) {
  L::Out out;
  L::logWrite(out, r);
  return out.bytes();
}

inline Zyn::String8 xidBody(Xid xid) {
  L::Out out;
  out.nextU32Is(xid);
  return out.bytes();
}

inline std::vector<Xid> keys(Config const& c) {
  std::vector<Xid> out;
  for (auto it = c.requestIteratorConst(); it; ++it) out.push_back(it.key());
  return out;
}

// The records' attribute ids, with markers shown as "b258", "a258", "e258".
inline std::vector<std::string> shape(std::vector<L::Record> const& records) {
  std::vector<std::string> out;
  for (auto const& r : records) {
    if (r.header.kind() == L::RecordKind::marker)
      out.push_back(std::string(1, "bae"[std::uint8_t(r.body.at(0))]) + std::to_string(r.header.attributeId));
    else
      out.push_back(std::to_string(r.header.attributeId));
  }
  return out;
}

// The xids of the present-request records, in order.
inline std::vector<Xid> sentXids(std::vector<L::Record> const& records) {
  std::vector<Xid> out;
  for (auto const& r : records)
    if (r.header.kind() == L::RecordKind::attribute && r.header.attributeId == 258) {
      L::In in(r.body);
      out.push_back(in.nextU32());
    }
  return out;
}

// The records with the xid of each request record: "258:5" present, "-258:5"
// deleted, markers as in shape().
inline std::vector<std::string> xidShape(std::vector<L::Record> const& records) {
  std::vector<std::string> out = shape(records);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto const& r = records[i];
    if (r.header.kind() != L::RecordKind::attribute || (r.header.attributeId != 258 && r.header.attributeId != -258)) continue;
    L::In in(r.body);
    out[i] += ":" + std::to_string(in.nextU32());
  }
  return out;
}

// `local` writes the table, `remote` follows it on the other end; the remote
// adapter is bound through the local table's announcement.
class TablePair : public ::testing::Test {
protected:
  TablePair() {
    local = Config::ConfigIs("cfg");
    remote = Config::ConfigIs("cfg");
    localSa = local->zynNboAttrLogSaIs(0, pair.a().ptr());
    pair.b()->onOrphanIs([this](Zyn::String8 const& type, Zyn::Name const&, Zyn::EntityId id) {
      EXPECT_EQ(type, "Pellix::Config");
      remoteSa = remote->zynNboAttrLogSaIs(0, pair.b().ptr());
      remoteSa->entityIdIs(id);
    });
    localSa->doSerializeOrphan();
    pair.deliver();
  }

  // What the local end has written and not yet delivered.
  std::vector<L::Record> sent() const { return L::decodeFrames(pair.aOut().pending()); }
  std::vector<L::Record> takeSent() { return L::decodeFrames(pair.aOut().pendingDelAll()); }
  void deliver() { pair.deliver(); }
  // Feeds bytes to the remote end as if the peer had sent them.
  void receive(Zyn::String8 const& bytes) { pair.b()->handleBytes(bytes); }
  Zyn::String8 present(Request const& r) const { return L::frameOf(L::MsgHeader(remoteSa->entityId(), 258), bodyOf(r)); }
  Zyn::String8 deleted(Xid xid) const { return L::frameOf(L::MsgHeader(remoteSa->entityId(), -258), xidBody(xid)); }
  Zyn::String8 marker(L::TransactionType t) const { return L::markerFrameOf(remoteSa->entityId(), 258, t); }

  L::MemoryPair pair;
  Config::Ptr local, remote;
  Zyn::Ptr<Sa> localSa, remoteSa;
};

}  // namespace logkit
