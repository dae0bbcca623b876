// The bench program: Google Benchmark's run, then an explicit shutdown of what
// the benchmarks left running.
#include <benchmark/benchmark.h>

#include "bench/bench_teardown.h"
#include "bench/sample_guest.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvbench::stopSampleGuest();
  qvbench::releaseFrameCycleCore();
  return 0;
}
