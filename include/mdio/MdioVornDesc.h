// The descriptor of an MDIO access method and the directory of descriptors.
//
// A descriptor holds a route: either a device of the MDIO topology, whose bus
// master gives the accelerator id and bus id and which gives the port address,
// or an explicit accelerator id, bus id and port address; in both cases the
// clause and the MDIO agent id. doMakeVorn packs the route into the base address
// of a new Mdio::Vorn and stores it in the descriptor. Route values are stored
// unchecked; a route that cannot be used is refused when the access method is
// made.
#pragma once

#include "hardware/Ids.h"
#include "hardware/Topology.h"
#include "hardware/VornDesc.h"
#include "mdio/MdioVorn.h"
#include "pellix/Export.h"
#include "pellix/Request.h"
#include "zyn/pattern/EntityCollections.h"
#include "zyn/pattern/Setters.h"

namespace MdioVorn {

class PELLIX_API VornDesc : public Hardware::VornDesc {
public:
  ZYN_ENTITY_TYPE(VornDesc)
  class GenericIf_;

  // Route callbacks reach only notifiees of this interface.
  class NotifieeConst : public Zyn::NotifieeOf<VornDesc, Hardware::VornDesc::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(QuorlAccelId)
    ZYN_ON_SCALAR(BusId)
    ZYN_ON_SCALAR(PortAddr)
    ZYN_ON_SCALAR(Clause)
    ZYN_ON_SCALAR(MdioAgentId)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<VornDesc, NotifieeConst> {};

  static constexpr Zyn::AttributeId deviceId = 386;

  // "null ValidPtr" when no object results.
  static Ptr VornDescIs(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                        Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                        Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause, Hardware::QuorlAgentId mdioAgentId);

  // The key under which a directory holds the descriptor: its name.
  Zyn::Name const& fwkKey() const { return name(); }

  // Null: the explicit route is used.
  Zyn::Ptr<Hardware::Mdio::Device> const& device() const { return device_; }

  // The route. The setters are virtual operations: the directory's update in
  // place calls them as such.
  ZYN_MUTABLE_VIRTUAL(Hardware::QuorlAccelId, quorlAccelId, QuorlAccelId, 387)
  ZYN_MUTABLE_VIRTUAL(Hardware::Mdio::BusId, busId, BusId, 388)
  // Stored as given; a port address above 0x1f is refused by doMakeVorn.
  ZYN_MUTABLE_VIRTUAL(Hardware::Mdio::PortAddr, portAddr, PortAddr, 389)
  // Any value is stored; doMakeVorn refuses one other than clause22 and clause45.
  ZYN_MUTABLE_VIRTUAL(Pellix::Clause, clause, Clause, 390)
  ZYN_MUTABLE_VIRTUAL(Hardware::QuorlAgentId, mdioAgentId, MdioAgentId, 391)

  // Makes a new access method named like the descriptor, with the route read
  // now, and stores it with vornIs. For a device, the accelerator id and bus id
  // come from the first accelerator block of this cell found above the device's
  // bus (through muxes and connections to other buses), the port address from
  // the device. Raises, leaving the stored access method as it was:
  //   RangeException "Clause": a clause other than clause22 and clause45, before
  //     any other check;
  //   InternalException "Could not find device master": no such block;
  //   InternalException "Unknown master type": a master that is neither an
  //     accelerator block nor a mux, or an entry without a master, on the way;
  //   InternalException naming the endpoint: a connection endpoint of a bus that
  //     leads to something other than an MDIO bus;
  //   RangeException "QuorlAccelId::value > 0x7f not allowed": the block found;
  //   RangeException "U5::value < 0 or > 0x1f not allowed": the port address;
  //   whatever making the access method raises (the directory of clients).
  void doMakeVorn() override;

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

  // On the attribute log: the route attributes 387 to 391 as update records, over
  // the base's records; the constructor values travel in the directory's element
  // record and in the descriptor's announcement.
  ZYN_ATTR_LOG_DECLARE_OVER(VornDesc)

protected:
  VornDesc(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
           Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId, Hardware::Mdio::PortAddr portAddr,
           Pellix::Clause clause, Hardware::QuorlAgentId mdioAgentId);
  ~VornDesc() override;

private:
  Zyn::Ptr<Hardware::Mdio::Device> device_;
};

// A root directory of descriptors, held by name.
class PELLIX_API VornDir : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(VornDir)
  class GenericIf_;

  class NotifieeConst : public Zyn::NotifieeOf<VornDir, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_COLLECTION(VornDesc, Zyn::Name)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<VornDir, NotifieeConst> {};

  // "null ValidPtr" when no object results.
  static Ptr VornDirIs(Zyn::Name const& name);

  // vornDesc(name), vornDescDel(name) (null and no notification when absent),
  // vornDescDelAll(), vornDescs(), the iterators VornDescIterator and
  // VornDescIteratorConst (in the hash map's order).
  ZYN_ENTITY_HASH_COLLECTION(VornDir, MdioVorn::VornDesc, Zyn::Name, vornDesc, VornDesc, 258)

  // The descriptor of that name. Absent: made with these values, parented to the
  // directory, and onVornDesc(name) notified. Present with the same device (the
  // same entity, or none for both): updated in place through its route setters,
  // the directory notifying nobody. Present with another device: a
  // NameInUseException naming _device, and nothing changes.
  VornDesc::Ptr vornDescIs(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                           Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                           Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                           Hardware::QuorlAgentId mdioAgentId);

  Zyn::String8 attributeString(Zyn::AttributeId id) const override;

  // On the attribute log: isNondestructing and the descriptors, each announced
  // by an element record with its constructor values and then carried by an
  // adapter of its own; mountable.
  ZYN_ATTR_LOG_DECLARE(VornDir)

protected:
  explicit VornDir(Zyn::Name const& name) : Zyn::Entity(name) {}
  // Removes every descriptor first, each with its notification.
  ~VornDir() override;

private:
  VornDesc::Ptr newVornDesc(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                            Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                            Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                            Hardware::QuorlAgentId mdioAgentId);
};

// A new root directory.
PELLIX_API VornDir::Ptr vornDirFactory(Zyn::Name const& name);
// A new descriptor without a directory.
PELLIX_API VornDesc::Ptr vornDescFactory(Zyn::Name const& name, Zyn::Ptr<Hardware::Mdio::Device> const& device,
                                         Hardware::QuorlAccelId quorlAccelId, Hardware::Mdio::BusId busId,
                                         Hardware::Mdio::PortAddr portAddr, Pellix::Clause clause,
                                         Hardware::QuorlAgentId mdioAgentId);

// Registers the unit's types with the type registry while introspection is
// active; once per process.
PELLIX_API void registerMdioVornDescTypes();

}  // namespace MdioVorn
