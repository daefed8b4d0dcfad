// pellix-bench: every library side next to its baseline, in one run, then the
// ratios against their targets.
#include "Benchmarks.h"
#include "Report.h"

int main(int argc, char** argv) {
  Bench::registerCodecBenchmarks();
  Bench::registerIoctlBaseline();
  Bench::registerSocketBaselines();
  Bench::registerClientBenchmarks();
  Bench::registerReplicationBenchmarks();
  return Bench::runAndReport(argc, argv, {Bench::codecSummary, Bench::clientSummary, Bench::replicationSummary});
}
