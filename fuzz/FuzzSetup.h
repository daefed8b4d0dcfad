// What the fuzz target and its seed corpus agree on.
#pragma once

#include "pellix/Config.h"

namespace fuzzsetup {

// The id that names the fuzzed table on its log.
constexpr Zyn::EntityId tableId = 0x10;

}  // namespace fuzzsetup
