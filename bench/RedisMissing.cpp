// Built in place of Redis.cpp when CMake finds no hiredis.
#include "Benchmarks.h"

namespace Bench {
void registerRedisBenchmarks() {}
std::string redisUnavailableReason() {
  return "hiredis not found at configure time (install libhiredis-dev redis-server; bench/run.sh does)";
}
}  // namespace Bench
