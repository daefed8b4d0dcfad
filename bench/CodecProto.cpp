// The same twelve fields through Protocol Buffers (built only when CMake finds
// protobuf): serialize into a reused string, parse into a reused message.
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "request.pb.h"

namespace Bench {
namespace {

// Measures protobuf on the shared codec cases, as the counterpart of the library's own encode and
// decode. Each request is converted field by field at registration, so the conversion is never
// timed, and the benchmarks then work on the finished message. The benchmark names must keep the
// form that the codec summary looks up.
pellixbench::Request toProto(Pellix::Request const& r) {
  pellixbench::Request p;
  p.set_xid(r.xid());
  // Any clause other than clause45 is sent as CLAUSE22.
  p.set_clause(r.clause() == Pellix::clause45 ? pellixbench::CLAUSE45 : pellixbench::CLAUSE22);
  p.set_agent_id(r.agentId());
  p.set_accel_id(r.accelId().value());
  p.set_bus_id(r.busId().value());
  p.set_port_addr(r.portAddr().value());
  p.set_dev_addr(r.devAddr().value());
  p.set_address(r.address());
  p.set_data(r.data());
  p.set_bloblet_path(r.blobletPath());
  p.set_write(r.write());
  p.set_count(r.count());
  return p;
}

void protoEncode(benchmark::State& state, pellixbench::Request const& p) {
  std::string out;
  for (auto _ : state) {
    // Replaces the string's contents on each pass, so its size after the loop is that of one
    // message.
    p.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(out.size());
}

void protoDecode(benchmark::State& state, pellixbench::Request const& p) {
  std::string const bytes = p.SerializeAsString();
  pellixbench::Request back;
  for (auto _ : state) {
    // Parsing clears the message first, so nothing carries over from the pass before.
    bool ok = back.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(back);
  }
  // Generated messages have no equality operator, so the parsed message is serialized again and
  // the bytes compared.
  if (back.SerializeAsString() != bytes) state.SkipWithError("the message does not read back equal");
}

}  // namespace

void registerProtobufCodecBenchmarks() {
  for (auto const& c : codecCases()) {
    pellixbench::Request p = toProto(c.request);
    benchmark::RegisterBenchmark(("Codec/Protobuf/Encode/" + c.name).c_str(),
                                 [p](benchmark::State& s) { protoEncode(s, p); });
    benchmark::RegisterBenchmark(("Codec/Protobuf/Decode/" + c.name).c_str(),
                                 [p](benchmark::State& s) { protoDecode(s, p); });
  }
}

std::string protobufUnavailableReason() { return ""; }

}  // namespace Bench
