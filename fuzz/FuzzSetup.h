// What the fuzz target and its seed corpus agree on.
#pragma once

#include "mdio/MdioVornDesc.h"
#include "pellix/Config.h"

namespace fuzzsetup {

// The id that names the fuzzed table on its log.
constexpr Zyn::EntityId tableId = 0x10;
// The id of the fuzzed descriptor directory, and of a device that descriptors
// may name (the table is an entity that is not a device).
constexpr Zyn::EntityId dirId = 0x30;
constexpr Zyn::EntityId deviceId = 0x40;

// An adapter that carries only isNondestructing: it puts the device on the log.
class PlainSa : public Zyn::NboAttrLog::SaOf<Zyn::Entity, Zyn::NboAttrLog::SaNotifieeOf<Zyn::Entity::Notifiee>> {
public:
  using SaOf::SaOf;
};

}  // namespace fuzzsetup
