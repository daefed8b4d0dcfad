// The request record's binary form on the attribute log: encode with the value
// pattern's writer, decode with the record's stream constructor.
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Report.h"
#include "Wire.h"
#include "zyn/core/Nbo.h"

namespace Bench {

// Times the binary codec on three sample requests and sets the result against Protocol Buffers.
// The case list is shared with the protobuf benchmarks, so both sides work on equal records.
// Registration builds each benchmark's name from a fixed prefix and the case name, and the summary
// looks the timings up by those same strings, so a prefix changed in one place must change in the
// other. The summary needs the benchmarks to have run first.
std::vector<CodecCase> const& codecCases() {
  static std::vector<CodecCase> cases = {
      {"read", readRequest(0x1234)},
      {"write", writeRequest(0x1234)},
      {"bloblet", blobletRequest(0x1234)},
  };
  return cases;
}

namespace {

void pellixEncode(benchmark::State& state, Pellix::Request const& r) {
  Zyn::Ptr<Zyn::NboAttrLog::Out> out(new Zyn::NboAttrLog::Out());
  for (auto _ : state) {
    // Emptied on each pass so that the buffer holds one record, which is also what the byte
    // counter after the loop reports.
    out->bytesDelAll();
    Zyn::valueWrite(*out, r);
    benchmark::DoNotOptimize(out->bytes().data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(out->bytes().size());
}

void pellixDecode(benchmark::State& state, Pellix::Request const& r) {
  Zyn::Ptr<Zyn::NboAttrLog::Out> out(new Zyn::NboAttrLog::Out());
  Zyn::valueWrite(*out, r);
  Zyn::String8 const bytes = out->bytes();
  for (auto _ : state) {
    Zyn::NboAttrLog::In in(bytes);
    Pellix::Request back(&in, Zyn::StreamBogon());
    benchmark::DoNotOptimize(back);
  }
  // Checked once, outside the timed loop, so the comparison adds nothing to the decode figure.
  Zyn::NboAttrLog::In in(bytes);
  if (Pellix::Request(&in, Zyn::StreamBogon()) != r) state.SkipWithError("the record does not read back equal");
}

}  // namespace

void registerCodecBenchmarks() {
  for (auto const& c : codecCases()) {
    // The lambdas capture this copy by value because the benchmarks run after this function has
    // returned.
    Pellix::Request r = c.request;
    benchmark::RegisterBenchmark(("Codec/Pellix/Encode/" + c.name).c_str(),
                                 [r](benchmark::State& s) { pellixEncode(s, r); });
    benchmark::RegisterBenchmark(("Codec/Pellix/Decode/" + c.name).c_str(),
                                 [r](benchmark::State& s) { pellixDecode(s, r); });
  }
  registerProtobufCodecBenchmarks();
}

void codecSummary() {
  double pellixAll = 0, protoAll = 0;
  bool complete = true;
  for (auto const& c : codecCases()) {
    double pe = nsPerIteration("Codec/Pellix/Encode/" + c.name), pd = nsPerIteration("Codec/Pellix/Decode/" + c.name);
    double qe = nsPerIteration("Codec/Protobuf/Encode/" + c.name), qd = nsPerIteration("Codec/Protobuf/Decode/" + c.name);
    // A case lacking any of its four timings stays out of both sums, which also keeps zero out of
    // the divisors.
    if (pe <= 0 || pd <= 0 || qe <= 0 || qd <= 0) {
      complete = false;
      continue;
    }
    pellixAll += pe + pd;
    protoAll += qe + qd;
    // With encode 100 and decode 150 ns against 300 and 300, the ratio is 250 / 600, about 0.42,
    // and meets the goal; the note shows 0.333 and 0.500.
    ratioIs("codec_vs_protobuf/" + c.name, (pe + pd) / (qe + qd), Goal::atMost, 0.5,
            "encode " + std::to_string(pe / qe).substr(0, 5) + ", decode " + std::to_string(pd / qd).substr(0, 5));
    figureIs("codec_pellix_encode_decode/" + c.name, pe + pd, "ns");
    figureIs("codec_protobuf_encode_decode/" + c.name, qe + qd, "ns");
  }
  if (!complete) {
    std::string why = protobufUnavailableReason();
    skipIs("codec_vs_protobuf", why.empty() ? "a codec benchmark did not run" : why);
    return;
  }
  // A ratio of sums, not a mean of the three ratios, so slower cases weigh more.
  ratioIs("codec_vs_protobuf", pellixAll / protoAll, Goal::atMost, 0.5, "encode+decode of the three records");
}

}  // namespace Bench
