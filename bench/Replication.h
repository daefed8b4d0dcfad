// What both replication benchmarks replicate.
#pragma once

#include <vector>

#include "pellix/Request.h"

namespace Bench {

constexpr std::uint32_t replicationTableSize = 65536;
// Changes made per turn of the producer (one write to the socket at most).
constexpr std::size_t replicationBatch = 1024;
// Write requests with xids 0 to 65535.
std::vector<Pellix::Request> replicationRecords();

}  // namespace Bench
