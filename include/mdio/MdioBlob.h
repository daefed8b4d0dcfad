// The blob model: a blob directory holds blob groups by group name, a group (with
// its file name) holds blobs by blob key, a blob holds its bloblets by bloblet key,
// and a bloblet holds its MDIO operations and a settle time. The library only reads
// the model (the blob writer); the host fills it.
#pragma once

#include <cstdint>

#include "pellix/Export.h"
#include "units/Units.h"
#include "zyn/pattern/EntityCollections.h"
#include "zyn/pattern/HashedValues.h"

namespace Mdio {

// One MDIO operation of a bloblet: a 21-bit register address and a data word.
#define MDIO_MDIO_OP_FIELDS(F) \
  F(U21, addr, 3)              \
  F(std::uint16_t, data, 4)

class PELLIX_API MdioOp {
  ZYN_VALUE(MdioOp, "Mdio::MdioOp", "MdioOp", U32, opKey, 2, MDIO_MDIO_OP_FIELDS)
};
ZYN_VALUE_DECLARE(PELLIX_API, MdioOp)

// One step of a blob: its operations, in ascending key order, and the seconds the
// writer waits after writing it.
class PELLIX_API Bloblet : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Bloblet)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<Bloblet, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Op, U32)
    ZYN_ON_SCALAR(SettleTime)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Bloblet, NotifieeConst> {};

  static constexpr Zyn::AttributeId blobletKeyId = 258;

  static Ptr BlobletIs(Zyn::Name const& name, U32 blobletKey);

  U32 fwkKey() const { return blobletKey_; }
  U32 blobletKey() const { return blobletKey_; }

  ZYN_VALUE_COLLECTION(Bloblet, Mdio::MdioOp, U32, opKey, op, Op, 259)
  // No range check: the writer adds it to the clock's time as it is.
  ZYN_MUTABLE(double, settleTime, SettleTime, 260)

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  Bloblet(Zyn::Name const& name, U32 blobletKey) : Zyn::Entity(name), blobletKey_(blobletKey) {}

private:
  U32 blobletKey_;
};

// The bloblets of a blob are named by the decimal text of their key.
#define MDIO_BLOBLET_CTOR_PARAMS(P)

// A blob: its bloblets by key, written in ascending key order. Its entity name is
// empty; its group holds it under blobKey.
class PELLIX_API Blob : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Blob)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<Blob, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Bloblet, U32)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Blob, NotifieeConst> {};

  static constexpr Zyn::AttributeId blobKeyId = 258;
  static constexpr Zyn::AttributeId versionId = 259;

  static Ptr BlobIs(Zyn::String8 blobKey, Zyn::String8 version);

  Zyn::String8 const& fwkKey() const { return blobKey_; }
  Zyn::String8 const& blobKey() const { return blobKey_; }
  Zyn::String8 const& version() const { return version_; }

  ZYN_INSTANTIATING_COLLECTION(Blob, Mdio::Bloblet, U32, bloblet, Bloblet, 260, ::Zyn::RbTreeMap,
                               MDIO_BLOBLET_CTOR_PARAMS, ([](U32 key) {
                                 return Mdio::Bloblet::BlobletIs(Zyn::valueToStrep((unsigned long long)key), key);
                               }))

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  Blob(Zyn::String8 const& blobKey, Zyn::String8 const& version)
      : Zyn::Entity(Zyn::Name()), blobKey_(blobKey), version_(version) {}
  ~Blob() override;

private:
  Zyn::String8 blobKey_;
  Zyn::String8 version_;
};

#define MDIO_BLOB_CTOR_PARAMS(P) P(Zyn::String8, version)

// A blob group: the file name its blobs come from, and its blobs by key.
class PELLIX_API BlobGroup : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(BlobGroup)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<BlobGroup, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(Blob, Zyn::String8)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<BlobGroup, NotifieeConst> {};

  static constexpr Zyn::AttributeId groupId = 258;
  static constexpr Zyn::AttributeId filenameId = 259;

  static Ptr BlobGroupIs(Zyn::String8 group, Zyn::String8 filename);

  Zyn::String8 const& fwkKey() const { return group_; }
  Zyn::String8 const& group() const { return group_; }
  Zyn::String8 const& filename() const { return filename_; }

  ZYN_INSTANTIATING_COLLECTION(BlobGroup, Mdio::Blob, Zyn::String8, blob, Blob, 260, ::Zyn::HashMap,
                               MDIO_BLOB_CTOR_PARAMS, &Mdio::Blob::BlobIs)

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  BlobGroup(Zyn::String8 const& group, Zyn::String8 const& filename)
      : Zyn::Entity(Zyn::Name()), group_(group), filename_(filename) {}
  ~BlobGroup() override;

private:
  Zyn::String8 group_;
  Zyn::String8 filename_;
};

#define MDIO_BLOB_GROUP_CTOR_PARAMS(P) P(Zyn::String8, filename)

// The root of the model: blob groups by name, and load requests that the library
// only stores.
class PELLIX_API BlobDir : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(BlobDir)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<BlobDir, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(BlobLoadRequest, Zyn::String8)
    ZYN_ON_COLLECTION(BlobGroup, Zyn::String8)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<BlobDir, NotifieeConst> {};

  static Ptr BlobDirIs(Zyn::Name const& name);

  ZYN_HASHED_VALUE_COLLECTION(BlobDir, Zyn::String8, bool, blobLoadRequest, BlobLoadRequest, 258)
  ZYN_INSTANTIATING_COLLECTION(BlobDir, Mdio::BlobGroup, Zyn::String8, blobGroup, BlobGroup, 259, ::Zyn::HashMap,
                               MDIO_BLOB_GROUP_CTOR_PARAMS, &Mdio::BlobGroup::BlobGroupIs)

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

protected:
  explicit BlobDir(Zyn::Name const& name) : Zyn::Entity(name) {}
  ~BlobDir() override;
};

// A new root blob directory.
PELLIX_API BlobDir::Ptr blobDirFactory(Zyn::Name name);

// Registers the model's five types with the type registry: once per process,
// and only while the introspection reactor is active.
PELLIX_API void registerMdioBlobTypes();

}  // namespace Mdio
