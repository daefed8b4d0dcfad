// The reflection of the access-method unit: the address and the access method
// in the type registry and the generic interface.
#include "mdio/MdioVorn.h"
#include "zyn/reflect/Reflect.h"

ZYN_GENERIC_IF_CLASS(Mdio::Vorn, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::Vorn, ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                                       ZYN_FORWARD_SCALAR(Initialized, Mdio::Vorn::initializedId))

namespace Mdio {

namespace {

using Zyn::TypeKind;

// Flag words of this unit's attributes that the kinds do not give.
constexpr Zyn::KindFlags wholeAddress{0x22010f, 0x400, Zyn::isIndependentDomainAttr};
constexpr Zyn::KindFlags addressField{0x220007, 0x400, Zyn::noIntrospectionFlags};

// The address's fields as the generic interface gives and takes them: the 8-bit
// ones as bytes, the 5-bit ones as U5, the clause bit as U1. A write keeps the
// low bits that fit.
U64 value(VornAddress const& a) { return a.value(); }
void valueSet(VornAddress& a, U64 v) { a.valueIs(v); }
void agentIdSet(VornAddress& a, std::uint8_t v) { a.agentIdIs(v); }
void txnTypeSet(VornAddress& a, U1 v) { a.txnTypeIs(v); }
void accelIdSet(VornAddress& a, std::uint8_t v) { a.accelIdIs(v); }
void busIdSet(VornAddress& a, std::uint8_t v) { a.busIdIs(v); }
void portAddrSet(VornAddress& a, U5 v) { a.portAddrIs(v); }
void devAddrSet(VornAddress& a, U5 v) { a.devAddrIs(v); }
void addressSet(VornAddress& a, std::uint16_t v) { a.addressIs(v); }
VornAddress addressOf(U64 v) { return VornAddress(v); }


Zyn::TypeSpec const* vornAddressSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<VornAddress>(TypeKind::value, VornAddress::zynFullName, "Mdio")
          .ctorArgs({{"value", "U64"}})
          .mutableAttr<&value, &valueSet>("value", VornAddress::valueId, wholeAddress)
          .mutableAttr<&VornAddress::agentId, &agentIdSet>("agentId", VornAddress::agentIdId, addressField)
          .mutableAttr<&VornAddress::txnType, &txnTypeSet>("txnType", VornAddress::txnTypeId, addressField)
          .mutableAttr<&VornAddress::accelId, &accelIdSet>("accelId", VornAddress::accelIdId, addressField)
          .mutableAttr<&VornAddress::busId, &busIdSet>("busId", VornAddress::busIdId, addressField)
          .mutableAttr<&VornAddress::portAddr, &portAddrSet>("portAddr", VornAddress::portAddrId, addressField)
          .mutableAttr<&VornAddress::devAddr, &devAddrSet>("devAddr", VornAddress::devAddrId, addressField)
          .mutableAttr<&VornAddress::address, &addressSet>("address", VornAddress::addressId, addressField)
          // An operand of another type is refused as no address.
          .valueOps(VornAddress::zynShortName)
          .valueAttr("value")
          // An empty list is the address 0, as for every value.
          .constructWith<&addressOf>(0)
          .spec();
  return &s;
}

Zyn::TypeSpec const* vornSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Vorn>(TypeKind::entity, "Mdio::Vorn", "Mdio", &Zyn::baseSpec<Hardware::Vorn>)
          .ctorArgs({{"name", "Zyn::Name"}, {"baseAddr", "Mdio::VornAddress"}})
          // Replaces the base's attribute of the same name.
          .function<&Vorn::handleState>("handleState", Hardware::Vorn::handleStateId,
                                        {{"req", "Hardware::VornRequest"}})
          .constructor<&Vorn::baseAddr>("baseAddr", Vorn::baseAddrId)
          .function<&Vorn::handleMdioOpCompletion>("handleMdioOpCompletion", Vorn::handleMdioOpCompletionId,
                                                   {{"status", "QuorlClient::QuorlStatus"},
                                                    {"data", "Zyn::String"},
                                                    {"req", "Hardware::VornRequest"},
                                                    {"op", "Hardware::VornOp"},
                                                    {"generation", "U32"}})
          .mutableAttr<&Vorn::initialized, &Vorn::initializedIs>("initialized", Vorn::initializedId)
          .function<&Vorn::handleInit>("handleInit", Vorn::handleInitId)
          .genericIf<Vorn::GenericIf_, Vorn::GenericIf_::GenericIf_Adapter_>()
          .noneRefused()
          .spec();
  return &s;
}

ZYN_TYPE_SECTION(mdioVornUnit, "Mdio::VornAddress\0Mdio::Vorn")

}  // namespace

ZYN_REFLECT_UNIT(registerMdioVornTypes, vornAddressSpec(), vornSpec())

}  // namespace Mdio
