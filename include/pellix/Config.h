// The request table shared with one MDIO agent.
#pragma once

#include "pellix/Request.h"
#include "zyn/log/Adapter.h"

namespace Pellix {

// Holds requests by value under their transaction id: the client adds one per issued operation and
// removes it once answered, while a removal by the agent fails its callback.
class PELLIX_API Config : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Config)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<Config, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Request, QuorlClient::Xid)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Config, NotifieeConst> {};

  static Ptr ConfigIs(Zyn::Name const& name);

  // The xid is the key, so the table holds at most 65536 requests.
  ZYN_VALUE_COLLECTION(Config, Pellix::Request, QuorlClient::Xid, xid, request, Request, 258)

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

  ZYN_ATTR_LOG_DECLARE(Config)

protected:
  explicit Config(Zyn::Name const& name) : Zyn::Entity(name) {}
};

PELLIX_API Config::Ptr configFactory(Zyn::Name const& name);

}  // namespace Pellix
