/*
 * Makes the entities of the blob model and names their attributes: a directory holds groups, a
 * group holds blobs and a blob holds bloblets. Each maker passes the new object through validPtr
 * before a caller sees it. The destructors of the three containers detach the children rather than
 * destroy them, so a child referenced elsewhere lives on. Only the directory gives its type a
 * factory, since the other makers need more than a name. A static object at the end touches the
 * five type objects when the library loads.
 */
#include "mdio/MdioBlob.h"

namespace Mdio {

ZYN_VALUE_DEFINE(MdioOp)

// ---- bloblet ------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(Bloblet, Zyn::Entity, "Mdio::Bloblet", "Bloblet", nullptr)

Bloblet::Ptr Bloblet::BlobletIs(Zyn::Name const& name, U32 blobletKey) {
  return Zyn::validPtr(Ptr(new Bloblet(name, blobletKey)));
}

Zyn::String8 Bloblet::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case blobletKeyId: return "blobletKey";
    case opId: return "op";
    case settleTimeId: return "settleTime";
    // Ids not of this class go to the base, which knows the inherited attributes.
    default: return Zyn::Entity::attributeString(id);
  }
}

// ---- blob -----------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(Blob, Zyn::Entity, "Mdio::Blob", "Blob", nullptr)

Blob::Ptr Blob::BlobIs(Zyn::String8 blobKey, Zyn::String8 version) {
  return Zyn::validPtr(Ptr(new Blob(blobKey, version)));
}

// Bloblets held elsewhere live on without parent.
Blob::~Blob() { blobletDelAll(); }

Zyn::String8 Blob::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case blobKeyId: return "blobKey";
    case versionId: return "version";
    case blobletId: return "bloblet";
    default: return Zyn::Entity::attributeString(id);
  }
}

// ---- blob group -------------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(BlobGroup, Zyn::Entity, "Mdio::BlobGroup", "BlobGroup", nullptr)

BlobGroup::Ptr BlobGroup::BlobGroupIs(Zyn::String8 group, Zyn::String8 filename) {
  return Zyn::validPtr(Ptr(new BlobGroup(group, filename)));
}

// A blob that a writer still holds survives without parent.
BlobGroup::~BlobGroup() { blobDelAll(); }

Zyn::String8 BlobGroup::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case groupId: return "group";
    case filenameId: return "filename";
    case blobId: return "blob";
    default: return Zyn::Entity::attributeString(id);
  }
}

// ---- blob directory ---------------------------------------------------------------------

ZYN_ENTITY_TYPE_DEFINE(BlobDir, Zyn::Entity, "Mdio::BlobDir", "BlobDir", &BlobDir::BlobDirIs)

BlobDir::Ptr BlobDir::BlobDirIs(Zyn::Name const& name) { return Zyn::validPtr(Ptr(new BlobDir(name))); }

// A free function with the maker's signature, whose address the reflection of BlobDir gives to
// constructWith.
BlobDir::Ptr blobDirFactory(Zyn::Name name) { return BlobDir::BlobDirIs(name); }

// The groups are detached with notification; the load requests go silently with
// the map.
BlobDir::~BlobDir() { blobGroupDelAll(); }

Zyn::String8 BlobDir::attributeString(Zyn::AttributeId id) const {
  switch (id) {
    case blobLoadRequestId: return "blobLoadRequest";
    case blobGroupId: return "blobGroup";
    default: return Zyn::Entity::attributeString(id);
  }
}

namespace {
// Loading the library creates every type object of the unit.
struct MdioBlobTypesAtLoad {
  // The calls are made for their side effect alone; a type left out here would first be created
  // when something else asks for it.
  MdioBlobTypesAtLoad() {
    MdioOp::_fwkType();
    Bloblet::_fwkType();
    Blob::_fwkType();
    BlobGroup::_fwkType();
    BlobDir::_fwkType();
  }
} mdioBlobTypesAtLoad;
}  // namespace

}  // namespace Mdio
