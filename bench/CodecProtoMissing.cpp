// Built in place of CodecProto.cpp when CMake finds no protobuf.
#include "Benchmarks.h"

namespace Bench {
void registerProtobufCodecBenchmarks() {}
std::string protobufUnavailableReason() {
  return "protobuf not found at configure time (install libprotobuf-dev protobuf-compiler; bench/run.sh does)";
}
}  // namespace Bench
