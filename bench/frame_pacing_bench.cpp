// The main loop's pacing wait (sleep until 1.2 ms before the target, then
// spin) against its targets: how late each present would be, p50 and p99,
// beside the 0.5 ms limit. The targets fall a field apart divided by four
// presents (4.17 ms), as at the highest interpolation, with random phase.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/main/frame_pacing.h"
#include "runtime/time_base.h"

namespace {

void BM_PacingWaitError(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> phase(0, kPacingPeriodNs / 4);
  std::vector<double> lateMs;
  for (auto _ : state) {
    const int64_t target = guest::steadyNowNs() + kPacingPeriodNs / 4 + phase(random) / 4;
    const int64_t woke = waitUntil(target);
    lateMs.push_back(static_cast<double>(woke - target) / 1e6);
  }
  std::sort(lateMs.begin(), lateMs.end());
  const auto at = [&](double q) { return lateMs[std::min(lateMs.size() - 1, static_cast<size_t>(q * lateMs.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["limit_p99_ms"] = 0.5;
}
BENCHMARK(BM_PacingWaitError)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
