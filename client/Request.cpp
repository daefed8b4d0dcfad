#include "pellix/Config.h"

namespace Pellix {

// Enumerators in registration order (the text reader tries them in this order).
ZYN_ENUM_DEFINE(Clause, "Pellix::Clause", "Clause", {"clause22", clause22}, {"clause45", clause45})
ZYN_ENUM_DEFINE(Speed, "Pellix::Speed", "Speed", {"mhz10", mhz10}, {"mhz5", mhz5}, {"mhz25", mhz25}, {"mhz1", mhz1})

ZYN_VALUE_DEFINE(Request)

Config::Ptr Config::ConfigIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new Config(name))); }
Config::Ptr configFactory(Zyn::Name const& name) { return Config::ConfigIs(name); }

ZYN_ENTITY_TYPE_DEFINE(Config, Zyn::Entity, "Pellix::Config", "Config", &Config::ConfigIs)

Zyn::String8 Config::attributeString(Zyn::AttributeId id) const {
  if (id == requestId) return "request";
  return Zyn::Entity::attributeString(id);
}

void registerPellixTypes() {
  // The reflective registry is not part of this build; the type tree is filled
  // at load below whether or not introspection is active.
}

namespace {
// Loading the library creates every type object of the unit.
struct TypesAtLoad {
  TypesAtLoad() {
    _fwkType_Clause();
    _fwkType_Speed();
    Request::_fwkType();
    Config::_fwkType();
    registerPellixTypes();
  }
} typesAtLoad;
}  // namespace

}  // namespace Pellix
