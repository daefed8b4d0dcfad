// The MDIO request record and its enumerations.
#pragma once

#include <cstdint>

#include "hardware/Ids.h"
#include "pellix/Export.h"
#include "quorl/Xid.h"
#include "units/Units.h"
#include "zyn/pattern/Pattern.h"

namespace Pellix {

// MDIO frame format.
enum Clause : std::uint32_t { clause22 = 0, clause45 = 1 };
ZYN_ENUM_DECLARE(PELLIX_API, Clause)

// MDIO clock speeds.
enum Speed : std::uint32_t { mhz1 = 0, mhz25 = 1, mhz5 = 2, mhz10 = 3 };
ZYN_ENUM_DECLARE(PELLIX_API, Speed)

// One MDIO transaction as the agent sees it, keyed by its transaction id.
#define PELLIX_REQUEST_FIELDS(F)                 \
  F(Pellix::Clause, clause, 3)                   \
  F(std::uint8_t, agentId, 4)                    \
  F(Hardware::QuorlAccelId, accelId, 5)          \
  F(Hardware::Mdio::BusId, busId, 6)             \
  F(Hardware::Mdio::PortAddr, portAddr, 7)       \
  F(U5, devAddr, 8)                              \
  F(std::uint16_t, address, 9)                   \
  F(Zyn::String8, data, 10)                      \
  F(Zyn::String8, blobletPath, 11)               \
  F(bool, write, 12)                             \
  F(std::uint16_t, count, 13)

class PELLIX_API Request {
  ZYN_VALUE(Request, "Pellix::Request", "Request", QuorlClient::Xid, xid, 2, PELLIX_REQUEST_FIELDS)
  static constexpr auto zynKeyReader = &QuorlClient::fieldParseXid;
};
ZYN_VALUE_DECLARE(PELLIX_API, Request)

// Registers the unit's types with the type registry while introspection is active.
PELLIX_API void registerPellixTypes();

}  // namespace Pellix
