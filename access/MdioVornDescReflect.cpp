// The reflection of the descriptor unit: the descriptor and the descriptor
// directory in the type registry and the generic interface.
#include "mdio/MdioVornDesc.h"
#include "zyn/reflect/Reflect.h"

// Each forwarded scalar ties a name to an attribute id, so the two must be kept in step. The five
// route attributes are forwarded; device is not, though the type specification below does list it.
ZYN_GENERIC_IF_CLASS(MdioVorn::VornDesc, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(MdioVorn::VornDesc,
                       ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                       ZYN_FORWARD_SCALAR(QuorlAccelId, MdioVorn::VornDesc::quorlAccelIdId)
                       ZYN_FORWARD_SCALAR(BusId, MdioVorn::VornDesc::busIdId)
                       ZYN_FORWARD_SCALAR(PortAddr, MdioVorn::VornDesc::portAddrId)
                       ZYN_FORWARD_SCALAR(Clause, MdioVorn::VornDesc::clauseId)
                       ZYN_FORWARD_SCALAR(MdioAgentId, MdioVorn::VornDesc::mdioAgentIdId))
ZYN_GENERIC_IF_CLASS(MdioVorn::VornDir, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(MdioVorn::VornDir,
                       ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                       ZYN_FORWARD_COLLECTION(VornDesc, Zyn::Name, MdioVorn::VornDir::vornDescId))

namespace MdioVorn {

namespace {

using namespace Zyn::AttrKind;
using Zyn::TypeKind;

// Flag words of this unit's attributes that the kinds do not give.
constexpr Zyn::KindFlags makeVorn{0x22000, 0x400, Zyn::isFunction};
// Shared by the five mutable attributes from quorlAccelId to mdioAgentId, so a change here affects
// them together.
constexpr Zyn::KindFlags route{0x22214b, 0x1000400, Zyn::isIndependentDomainAttr};
// Used for the directory's vornDesc collection alone.
constexpr Zyn::KindFlags descriptors{0x9a20143, 0x11000400, Zyn::hasInternalIndex | Zyn::isIndependentDomainAttr};

// A descriptor's constructor values: its generic constructor's and those of an
// element of the directory.
std::vector<Zyn::ArgDecl> const& descArgs() {
  // The order must follow the parameters of vornDescFactory, which constructs a descriptor from
  // these values. A parameter added there needs its entry here at the same place.
  static std::vector<Zyn::ArgDecl> const v = {{"name", "Zyn::Name"},
                                              {"device", "Hardware::Mdio::Device"},
                                              {"quorlAccelId", "Hardware::QuorlAccelId"},
                                              {"busId", "Hardware::Mdio::BusId"},
                                              {"portAddr", "Hardware::Mdio::PortAddr"},
                                              {"clause", "Pellix::Clause"},
                                              {"mdioAgentId", "Hardware::QuorlAgentId"}};
  return v;
}

// Gives the directory's specification its access to the collection. Elements are made from
// constructor values, as VornDir::vornDescIs does, and not handed in ready-made.
ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(VornDescAccess, VornDir, vornDesc, VornDesc)


Zyn::TypeSpec const* vornDescSpec() {
  // Built once, on the first call. device is registered with a getter only, in line with
  // vornDescIs, which refuses a different device for an existing name. The route attributes have
  // setters, because the same method updates them in place on an existing descriptor.
  static Zyn::TypeSpec const s =
      Zyn::Describe<VornDesc>(TypeKind::entity, "MdioVorn::VornDesc", "MdioVorn", &Zyn::baseSpec<Hardware::VornDesc>)
          .ctorArgs(descArgs())
          .attrLogInterface()
          // Declared by the base, below the descriptor's own range.
          .function<&VornDesc::doMakeVorn>("doMakeVorn", Hardware::VornDesc::doMakeVornId, {}, 0, makeVorn)
          .constructor<&VornDesc::device>("device", VornDesc::deviceId, Zyn::AttrKind::ctorReference)
          .mutableAttr<&VornDesc::quorlAccelId, &VornDesc::quorlAccelIdIs>("quorlAccelId", VornDesc::quorlAccelIdId,
                                                                           route)
          .mutableAttr<&VornDesc::busId, &VornDesc::busIdIs>("busId", VornDesc::busIdId, route)
          .mutableAttr<&VornDesc::portAddr, &VornDesc::portAddrIs>("portAddr", VornDesc::portAddrId, route)
          .mutableAttr<&VornDesc::clause, &VornDesc::clauseIs>("clause", VornDesc::clauseId, route)
          .mutableAttr<&VornDesc::mdioAgentId, &VornDesc::mdioAgentIdIs>("mdioAgentId", VornDesc::mdioAgentIdId, route)
          .registeredOnly("fwkKey", Zyn::Entity::fwkKeyId, "Zyn::Name", fwkKey)
          .genericIf<VornDesc::GenericIf_, VornDesc::GenericIf_::GenericIf_Adapter_>()
          .constructWith<&vornDescFactory>()
          .spec();
  // The static outlives the call, so the pointer stays valid after registration.
  return &s;
}

// Describes the directory, which is constructed from its name alone. Its collection is keyed by
// name and reuses descArgs, so the descriptor's own constructor and the directory's elements
// cannot drift apart.
Zyn::TypeSpec const* vornDirSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<VornDir>(TypeKind::entity, "MdioVorn::VornDir", "MdioVorn", &Zyn::entitySpec)
          .ctorArgs({{"name", "Zyn::Name"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", nondestructing)
          .attrLogInterface()
          .collection<VornDescAccess, Zyn::Name>(Zyn::CollectionKind::instantiating, "vornDesc", VornDir::vornDescId,
                                                 "Zyn::Name", "name", descriptors, descArgs())
          .genericIf<VornDir::GenericIf_, VornDir::GenericIf_::GenericIf_Adapter_>()
          .constructWith<&vornDirFactory>()
          .spec();
  return &s;
}

// One literal holds both names, parted by an embedded null; code that treats it as a plain C
// string sees just the first. The names must match those given to Describe above.
ZYN_TYPE_SECTION(mdioVornDescUnit, "MdioVorn::VornDesc\0MdioVorn::VornDir")

}  // namespace

// The arguments are calls, so evaluating them builds both specifications. They stand in the same
// order as the names in the type section.
ZYN_REFLECT_UNIT(registerMdioVornDescTypes, vornDescSpec(), vornDirSpec())

}  // namespace MdioVorn
