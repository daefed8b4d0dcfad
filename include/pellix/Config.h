// The request table shared with one MDIO agent.
#pragma once

#include "pellix/Request.h"
// ---- attribute log (begin) ----
#include "zyn/AttrLog.h"
// ---- attribute log (end) ----

namespace Pellix {

class PELLIX_API Config : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Config)

  class NotifieeConst : public Zyn::NotifieeOf<Config, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Request, QuorlClient::Xid)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Config, NotifieeConst> {};

  static Ptr ConfigIs(Zyn::Name const& name);

  ZYN_VALUE_COLLECTION(Config, Pellix::Request, QuorlClient::Xid, xid, request, Request, 258)

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

  // ---- attribute log (begin): the adapter that carries the table over a log ----
  class ZynNboAttrLogSa;
  class ZynNboAttrLogSaAdapter_;
  struct ZynRequestLog;
  virtual bool zynHasAttrLogInterface() const { return true; }
  // The adapter serving that log connection, or null.
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSa(Zyn::NboAttrLog::Connection const* out) const;
  // Makes the adapter on the connection (or returns the one there, its mask merged).
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaIs(std::uint32_t mask, Zyn::NboAttrLog::Connection* out,
                                                           Zyn::Entity::ZynNboAttrLogSa* parent = nullptr);
  void zynNboAttrLogSaDel(Zyn::NboAttrLog::Connection const* out);
  // Another active adapter of the table on the same message channel, or null.
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> zynNboAttrLogSaForMsgChannel(Zyn::Entity::ZynNboAttrLogSa const* adapter) const;
  // ---- attribute log (end) ----

protected:
  explicit Config(Zyn::Name const& name) : Zyn::Entity(name) {}
};

PELLIX_API Config::Ptr configFactory(Zyn::Name const& name);

}  // namespace Pellix
