// The benchmark groups of pellix-bench; each registers its benchmarks and adds its
// ratios and figures to the report after the run.
#pragma once

#include <string>
#include <vector>

#include "pellix/Request.h"

namespace Bench {

// The request records of the codec comparison.
struct CodecCase {
  std::string name;
  Pellix::Request request;
};
std::vector<CodecCase> const& codecCases();

void registerCodecBenchmarks();
void registerProtobufCodecBenchmarks();
// Empty when the protobuf side is built.
std::string protobufUnavailableReason();
void codecSummary();

void registerSocketBaselines();
// The numbers of transactions kept outstanding by the pipelined runs and their
// plain-socket baselines.
std::vector<std::size_t> const& pipelineWindows();
void registerIoctlBaseline();

// Socket mode against the simulated agent (round trip, pipelined throughput).
void registerClientBenchmarks();
void clientSummary();

// Table replication: the attribute log over a Unix socket, and Redis.
void registerReplicationBenchmarks();
void registerRedisBenchmarks();
std::string redisUnavailableReason();
void replicationSummary();

}  // namespace Bench
