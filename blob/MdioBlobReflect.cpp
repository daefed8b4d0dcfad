// The reflection of the blob model: the operation, the bloblet, the blob, the
// blob group and the blob directory in the type registry and the generic
// interface.
#include "mdio/MdioBlob.h"
#include "zyn/reflect/Reflect.h"

// The adapters stand outside the namespace, so they name their classes in full. Each forwards
// isNondestructing and its collections by key: op and bloblet by U32, blob, blobLoadRequest and
// blobGroup by string. Attributes fixed at construction, such as blobKey and version, have no
// entry here and appear only in the specs below.
ZYN_GENERIC_IF_CLASS(Mdio::Bloblet, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::Bloblet, ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                                          ZYN_FORWARD_COLLECTION(Op, U32, Mdio::Bloblet::opId)
                                              ZYN_FORWARD_SCALAR(SettleTime, Mdio::Bloblet::settleTimeId))
ZYN_GENERIC_IF_CLASS(Mdio::Blob, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::Blob, ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                                       ZYN_FORWARD_COLLECTION(Bloblet, U32, Mdio::Blob::blobletId))
ZYN_GENERIC_IF_CLASS(Mdio::BlobGroup, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::BlobGroup, ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                                            ZYN_FORWARD_COLLECTION(Blob, Zyn::String8, Mdio::BlobGroup::blobId))
ZYN_GENERIC_IF_CLASS(Mdio::BlobDir, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::BlobDir,
                       ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                           ZYN_FORWARD_COLLECTION(BlobLoadRequest, Zyn::String8, Mdio::BlobDir::blobLoadRequestId)
                               ZYN_FORWARD_COLLECTION(BlobGroup, Zyn::String8, Mdio::BlobDir::blobGroupId))

namespace Mdio {

namespace {

using namespace Zyn::AttrKind;
using Zyn::CollectionKind;
using Zyn::TypeKind;

// Flag words of this unit that the kinds do not give.
constexpr Zyn::KindFlags opCollection{0x1a20143, 0x400, Zyn::hasInternalIndex | Zyn::isIndependentDomainAttr};
// Differs from opCollection by the missing hasInternalIndex alone.
constexpr Zyn::KindFlags loadRequests{0x1a20143, 0x400, Zyn::isIndependentDomainAttr};

// The registry's spelling of the builtin types, used for attribute and key types; the argument
// lists write the short forms such as "U32" and "Zyn::String".
char const* const u32Type = "Zyn::Builtin<unsigned int>";
char const* const stringType = "Zyn::Builtin<Zyn::String8>";

ZYN_REFLECT_VALUE_COLLECTION_ACCESS(OpAccess, Bloblet, op, Op)

ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(BlobletAccess, Blob, bloblet, Bloblet)
ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(BlobAccess, BlobGroup, blob, Blob)
ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(BlobGroupAccess, BlobDir, blobGroup, BlobGroup)

struct BlobLoadRequestAccess {
  // Static forwards that let the generic collection code reach the load requests without knowing
  // the member names. The element is a plain bool, not an entity, so nothing is instantiated:
  // insert passes on the caller's flag for the key.
  static auto const& map(BlobDir const& d) { return d.zynBlobLoadRequestMap(); }
  static bool get(BlobDir const& d, Zyn::String8 const& k) { return d.blobLoadRequest(k); }
  static void insert(BlobDir& d, Zyn::String8 const& k, bool v) { d.blobLoadRequestIs(k, v); }
  static bool remove(BlobDir& d, Zyn::String8 const& k) { return d.blobLoadRequestDel(k); }
  static auto begin(BlobDir const& d) { return d.blobLoadRequestIteratorConst(); }
};


// The static is built once, on the first call, and lives until the program ends, so the returned
// pointer can be kept. The lambda is there because the spec has to be changed before it becomes
// const.
Zyn::TypeSpec const* mdioOpSpec() {
  static Zyn::TypeSpec const s = [] {
    Zyn::TypeSpec v = Zyn::valueSpec<MdioOp>("Mdio", "U32");
    // The key is registered as the builtin it is; "U32" names the argument.
    v.attrs.front().typeName = u32Type;
    return v;
  }();
  return &s;
}

// settleTime is given a getter and a setter, blobletKey a getter only, as it is fixed at
// construction. fwkKey has the type of the U32 key under which a blob files the bloblet.
Zyn::TypeSpec const* blobletSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Bloblet>(TypeKind::entity, "Mdio::Bloblet", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .ctorArgs({{"name", "Zyn::Name"}, {"blobletKey", "U32"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", plainNondestructing)
          .constructor<&Bloblet::blobletKey>("blobletKey", Bloblet::blobletKeyId)
          .collection<OpAccess, U32>(CollectionKind::valueMap, "op", Bloblet::opId, u32Type, "opKey", opCollection)
          .mutableAttr<&Bloblet::settleTime, &Bloblet::settleTimeIs>("settleTime", Bloblet::settleTimeId)
          .registeredOnly("fwkKey", Zyn::Entity::fwkKeyId, u32Type, fwkKey)
          .genericIf<Bloblet::GenericIf_, Bloblet::GenericIf_::GenericIf_Adapter_>()
          .spec();
  return &s;
}

// A bloblet is created through this collection from its key alone, so the argument list has one
// entry although Bloblet's own list also has a name. fwkKey is a string here, since a group files
// its blobs by blobKey.
Zyn::TypeSpec const* blobSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Blob>(TypeKind::entity, "Mdio::Blob", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .ctorArgs({{"blobKey", "Zyn::String"}, {"version", "Zyn::String"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", plainNondestructing)
          .constructor<&Blob::blobKey>("blobKey", Blob::blobKeyId)
          .constructor<&Blob::version>("version", Blob::versionId)
          .collection<BlobletAccess, U32>(CollectionKind::instantiating, "bloblet", Blob::blobletId, u32Type,
                                          "blobletKey", instantiatingCollection, {{"blobletKey", "U32"}})
          .registeredOnly("fwkKey", Zyn::Entity::fwkKeyId, stringType, fwkKey)
          .genericIf<Blob::GenericIf_, Blob::GenericIf_::GenericIf_Adapter_>()
          .spec();
  return &s;
}

// Creating a blob takes two arguments, of which the first is also the key of the collection; the
// version is data of the new blob and plays no part in finding it.
Zyn::TypeSpec const* blobGroupSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<BlobGroup>(TypeKind::entity, "Mdio::BlobGroup", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .ctorArgs({{"group", "Zyn::String"}, {"filename", "Zyn::String"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", plainNondestructing)
          .constructor<&BlobGroup::group>("group", BlobGroup::groupId)
          .constructor<&BlobGroup::filename>("filename", BlobGroup::filenameId)
          .collection<BlobAccess, Zyn::String8>(CollectionKind::instantiating, "blob", BlobGroup::blobId, stringType,
                                                "blobKey", instantiatingCollection,
                                                {{"blobKey", "Zyn::String"}, {"version", "Zyn::String"}})
          .registeredOnly("fwkKey", Zyn::Entity::fwkKeyId, stringType, fwkKey)
          .genericIf<BlobGroup::GenericIf_, BlobGroup::GenericIf_::GenericIf_Adapter_>()
          .spec();
  return &s;
}

// The top of the model: it registers no fwkKey, unlike the three types below it, and it is the one
// spec here with constructWith, which makes a directory from a name.
Zyn::TypeSpec const* blobDirSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<BlobDir>(TypeKind::entity, "Mdio::BlobDir", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .ctorArgs({{"name", "Zyn::Name"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>", plainNondestructing)
          .collection<BlobLoadRequestAccess, Zyn::String8>(CollectionKind::keyedMap, "blobLoadRequest",
                                                           BlobDir::blobLoadRequestId, stringType, "zyn_index",
                                                           loadRequests)
          .keyAttrName("")
          .collection<BlobGroupAccess, Zyn::String8>(CollectionKind::instantiating, "blobGroup", BlobDir::blobGroupId,
                                                     stringType, "group", instantiatingCollection,
                                                     {{"group", "Zyn::String"}, {"filename", "Zyn::String"}})
          .genericIf<BlobDir::GenericIf_, BlobDir::GenericIf_::GenericIf_Adapter_>()
          .constructWith<&blobDirFactory>()
          .spec();
  return &s;
}

// One literal holding five names separated by NUL bytes; a plain C string function would stop
// after the first. Each name begins with a letter, which matters: a digit from 0 to 7 right after
// \0 would be read as part of the octal escape.
ZYN_TYPE_SECTION(mdioBlobUnit, "Mdio::MdioOp\0Mdio::Bloblet\0Mdio::Blob\0Mdio::BlobGroup\0Mdio::BlobDir")

}  // namespace

// Lists the specs in the order of the names in the type section above; a type added to the unit
// belongs in both.
ZYN_REFLECT_UNIT(registerMdioBlobTypes, mdioOpSpec(), blobletSpec(), blobSpec(), blobGroupSpec(), blobDirSpec())

}  // namespace Mdio
