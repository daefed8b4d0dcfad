#include "pellix/Config.h"
#include "zyn/Mount.h"

namespace Pellix {

// ---- attribute log (begin) ----
// The table's attribute-log adapter: the table states only what it logs (the
// requests, keyed by xid, besides isNondestructing); the adapter is zyn/AttrLog.h's.

struct Config::ZynRequestLog
    : Zyn::NboAttrLog::OrderedCollectionLog<Config::ZynRequestLog, Config, QuorlClient::Xid, Request> {
  static constexpr Zyn::AttributeId id = requestId;
  static constexpr char const* name = "request";
  static auto const& map(Config const& c) { return c.zynRequestMap(); }
  static QuorlClient::Xid key(Request const& r) { return r.xid(); }
  static void set(Config& c, Request const& r) { c.requestIs(r); }
  static void del(Config& c, QuorlClient::Xid const& xid) { c.requestDel(xid); }
};

class Config::ZynNboAttrLogSaAdapter_ : public Zyn::NboAttrLog::SaNotifieeOf<Config::Notifiee> {
public:
  using Config::Notifiee::onRequest;
  void onRequest(QuorlClient::Xid const& xid) override { changed<ZynRequestLog>(xid); }
};

class Config::ZynNboAttrLogSa : public Zyn::NboAttrLog::SaOf<Config, Config::ZynNboAttrLogSaAdapter_, Config::ZynRequestLog> {
public:
  ZynNboAttrLogSa(Config* c, std::uint32_t mask, Connection* out, Zyn::Entity::ZynNboAttrLogSa* parent)
      : SaOf(c, mask, out, parent) {}
};

Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> Config::zynNboAttrLogSa(Zyn::NboAttrLog::Connection const* out) const {
  return Zyn::Entity::ZynNboAttrLogSa::saOf(*this, out);
}

Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> Config::zynNboAttrLogSaIs(std::uint32_t mask, Zyn::NboAttrLog::Connection* out,
                                                                 Zyn::Entity::ZynNboAttrLogSa* parent) {
  return Zyn::NboAttrLog::saIs<ZynNboAttrLogSa>(this, mask, out, parent);
}

void Config::zynNboAttrLogSaDel(Zyn::NboAttrLog::Connection const* out) { Zyn::NboAttrLog::saDel(*this, out); }

Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> Config::zynNboAttrLogSaForMsgChannel(Zyn::Entity::ZynNboAttrLogSa const* adapter) const {
  return Zyn::Entity::ZynNboAttrLogSa::forMsgChannel(*this, adapter);
}
// The table can be mounted over a socket.
ZYN_MOUNTABLE(Config)
// ---- attribute log (end) ----

}  // namespace Pellix
