// Jobs per second through the render worker's queue (post + run on the worker).
#include <benchmark/benchmark.h>

#include "kestrel/gfx/render_worker.h"

namespace {

namespace rw = kestrel::gfx::render_worker;

void BM_RenderWorkerJobs(benchmark::State& state) {
  rw::start();
  uint64_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) rw::post_op(1, uint32_t(i), [&counter] { ++counter; });
    rw::flush();
  }
  rw::stop();
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_RenderWorkerJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
