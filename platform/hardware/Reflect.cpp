// The hardware model's types, its id types and the units library's numbers in
// the registry and the generic interface.
#include "hardware/Ids.h"
#include "hardware/Topology.h"
#include "hardware/Vorn.h"
#include "hardware/VornDesc.h"
#include "hardware/ZynRequest.h"
#include "units/Units.h"
#include "zyn/reflect/Reflect.h"

namespace Hardware {

namespace {


// Describes an entity type that is constructed from a name alone. The base is handed on as a
// function, so naming it here does not build its spec.
template <class X>
Zyn::TypeSpec entity(char const* fullName, char const* nameSpace, Zyn::TypeSpec const* (*base)()) {
  return Zyn::Describe<X>(Zyn::TypeKind::entity, fullName, nameSpace, base)
      .ctorArgs({{"name", "Zyn::Name"}})
      .template genericIf<Zyn::GenericIfEntity>()
      .spec();
}

Zyn::TypeSpec const* requestSpec() {
  // The static is built on the first call and keeps its address, so the returned pointer stays
  // valid; the other spec functions rely on the same pattern.
  static Zyn::TypeSpec const s = entity<Zyn::Request>("Zyn::Request", "Zyn", &Zyn::entitySpec);
  return &s;
}
Zyn::TypeSpec const* vornSpec() {
  static Zyn::TypeSpec const s = entity<Vorn>("Hardware::Vorn", "Hardware", &Zyn::entitySpec);
  return &s;
}
Zyn::TypeSpec const* vornDescSpec() {
  // Spelled out instead of calling entity(), which returns a finished spec and leaves no place to
  // add an attribute.
  static Zyn::TypeSpec const s = [] {
    auto d = Zyn::Describe<VornDesc>(Zyn::TypeKind::entity, "Hardware::VornDesc", "Hardware", &Zyn::entitySpec);
    d.ctorArgs({{"name", "Zyn::Name"}});
    // Its descriptors inherit isNondestructing from here.
    d.registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>",
                     Zyn::AttrKind::nondestructing);
    d.genericIf<Zyn::GenericIfEntity>();
    return d.spec();
  }();
  return &s;
}
Zyn::TypeSpec const* vornRequestSpec() {
  // The base is requestSpec, not Zyn::entitySpec, so the chain runs from VornRequest through
  // Zyn::Request to the entity.
  static Zyn::TypeSpec const s = entity<VornRequest>("Hardware::VornRequest", "Hardware", &requestSpec);
  return &s;
}
Zyn::TypeSpec const* deviceSpec() {
  static Zyn::TypeSpec const s = entity<Mdio::Device>("Hardware::Mdio::Device", "Hardware::Mdio", &Zyn::entitySpec);
  return &s;
}
Zyn::ZynType* vornOpType() {
  // Made once, so every caller gets the same type object.
  static Zyn::ZynType* t = Zyn::makeTypeObject<Zyn::ZynType>("Hardware::VornOp", nullptr, "VornOp", nullptr);
  return t;
}
Zyn::TypeSpec const* vornOpSpec() {
  // VornOp is described as a plain object behind the pointer interface: it has no name argument,
  // and its type object comes from vornOpType.
  static Zyn::TypeSpec const s =
      Zyn::Describe<VornOp>(Zyn::TypeKind::object, "Hardware::VornOp", "Hardware", &Zyn::ptrInterfaceSpec)
          .typeFn(&vornOpType)
          .genericIf<Zyn::GenericIfPtrInterface>()
          .spec();
  return &s;
}

}  // namespace

// The spec functions above are local to this file, so a new one takes effect only if it is listed
// here or serves as the base of a listed one.
ZYN_REFLECT_PLATFORM_UNIT(registerHardwareTypes, Zyn::describeBuiltin<QuorlAccelId>(),
                          Zyn::describeBuiltin<QuorlAgentId>(), Zyn::describeBuiltin<Mdio::BusId>(),
                          Zyn::describeBuiltin<Mdio::PortAddr>(), Zyn::describeBuiltin<Mdio::MuxBusId>(),
                          Zyn::describeBuiltin<U1>(), Zyn::describeBuiltin<U5>(), Zyn::describeBuiltin<U21>(),
                          requestSpec(), vornSpec(), vornDescSpec(), vornRequestSpec(), vornOpSpec(), deviceSpec())

}  // namespace Hardware
