// Time from WebGPU instance creation to a configured surface with render targets
// (Vulkan; needs an X display and PSQT_CPU_GPU for lavapipe).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/bench_teardown.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/window.h"
#include "kestrel/log.h"

namespace {

namespace gpu = kestrel::gpu;
namespace win = kestrel::window;

void BM_InstanceToConfiguredSurface(benchmark::State& state) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // The library holds one device: the frame-cycle benchmarks' core gives it up.
  qvbench::releaseFrameCycleCore();
  const kestrel::LogConfig savedLog = kestrel::log_config();
  kestrel::log_config().logLevel = 3;
  KestrelConfig config{};
  config.appName = "Kestrel bench";
  config.msaaSamples = 1;
  config.windowWidth = 640;
  config.windowHeight = 480;
  kestrel::library_config() = config;
  if (!win::initialize() || !win::create_window(KestrelBackend_Vulkan)) {
    state.SkipWithError("no window");
    kestrel::log_config() = savedLog;
    return;
  }
  for (auto _ : state) {
    if (!gpu::initialize_webgpu(KestrelBackend_Vulkan, getenv("PSQT_CPU_GPU") != nullptr)) {
      state.SkipWithError("bring-up failed");
      break;
    }
    state.PauseTiming();
    gpu::shutdown();  // releases the instance too: every iteration starts from nothing
    state.ResumeTiming();
  }
  gpu::shutdown();
  win::shutdown();
  kestrel::log_config() = savedLog;
}
BENCHMARK(BM_InstanceToConfiguredSurface)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
