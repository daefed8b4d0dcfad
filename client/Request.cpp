/*
 * Makes Config, its request value and two enums known to the runtime in two ways: as type objects,
 * created while the library loads, and as reflection specs, handed over by registerPellixTypes.
 * Config objects come from ConfigIs, which passes the new object through validPtr; configFactory
 * wraps it as the constructor named in the reflection spec. The request collection appears in
 * attributeString, the generic-interface adapter and configSpec, so a change to it has to reach
 * all three.
 */
#include "pellix/Config.h"
#include "zyn/reflect/Reflect.h"

namespace Pellix {

// Enumerators in registration order (the text reader tries them in this order).
ZYN_ENUM_DEFINE(Clause, "Pellix::Clause", "Clause", {"clause22", clause22}, {"clause45", clause45})
ZYN_ENUM_DEFINE(Speed, "Pellix::Speed", "Speed", {"mhz10", mhz10}, {"mhz5", mhz5}, {"mhz25", mhz25}, {"mhz1", mhz1})

ZYN_VALUE_DEFINE(Request)

Config::Ptr Config::ConfigIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new Config(name))); }
Config::Ptr configFactory(Zyn::Name const& name) { return Config::ConfigIs(name); }

ZYN_ENTITY_TYPE_DEFINE(Config, Zyn::Entity, "Pellix::Config", "Config", &Config::ConfigIs)

Zyn::String8 Config::attributeString(Zyn::AttributeId id) const {
  // Only the attribute added here is answered; other ids go to the base class, so inherited
  // attributes keep their names.
  if (id == requestId) return "request";
  return Zyn::Entity::attributeString(id);
}

namespace {
// Loading the library creates every type object of the unit.
struct TypesAtLoad {
  TypesAtLoad() {
    _fwkType_Clause();
    _fwkType_Speed();
    Request::_fwkType();
    Config::_fwkType();
  }
} typesAtLoad;
}  // namespace

}  // namespace Pellix

// ---- reflection ------------------------------------------------------------------------------

ZYN_GENERIC_IF_CLASS(Pellix::Config, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Pellix::Config, ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                                           ZYN_FORWARD_COLLECTION(Request, QuorlClient::Xid, Pellix::Config::requestId))

namespace Pellix {

namespace {

using namespace Zyn::AttrKind;

ZYN_REFLECT_VALUE_COLLECTION_ACCESS(RequestAccess, Config, request, Request)


Zyn::TypeSpec const* requestSpec() {
  // Built on the first call and kept for the rest of the process, so the returned pointer stays
  // valid.
  static Zyn::TypeSpec const s = Zyn::valueSpec<Request>("Pellix", "QuorlClient::Xid");
  return &s;
}

Zyn::TypeSpec const* configSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Config>(Zyn::TypeKind::entity, "Pellix::Config", "Pellix", &Zyn::entitySpec)
          .ctorArgs({{"name", "Zyn::Name"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", nondestructing)
          .attrLogInterface()
          .collection<RequestAccess, QuorlClient::Xid>(Zyn::CollectionKind::valueMap, "request", Config::requestId,
                                                       "QuorlClient::Xid", "xid", valueCollection)
          .genericIf<Config::GenericIf_, Config::GenericIf_::GenericIf_Adapter_>()
          .constructWith<&configFactory>()
          .spec();
  return &s;
}

// One literal holds four names split by NUL bytes, in the same order as the specs passed to
// registerPellixTypes.
ZYN_TYPE_SECTION(pellixRequestUnit, "Pellix::Clause\0Pellix::Speed\0Pellix::Request\0Pellix::Config")

}  // namespace

ZYN_REFLECT_UNIT(registerPellixTypes, Zyn::EnumGenericIf<Clause>::spec(), Zyn::EnumGenericIf<Speed>::spec(),
                 requestSpec(), configSpec())

}  // namespace Pellix
