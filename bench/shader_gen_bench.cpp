// The cost of a GX pipeline compile, in its two parts: WGSL generation per
// configuration (on the CPU, paid on a compile thread or inline when a draw
// cannot wait), and the time from WGSL text to a ready pipeline on the device
// (shader module and render pipeline over the GX layout). Both beside the
// field period a draw that waits for its pipeline would stall.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/field_share.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/binding_caches.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/log.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;


std::vector<shader_corpus::Case> corpus_sample() {
  std::vector<shader_corpus::Case> all = shader_corpus::build_corpus(), out;
  for (size_t i = 0; i < all.size(); i += 7)
    if (all[i].variant != gfx::PipelineVariant_DualSource) out.push_back(all[i]);
  return out;
}

// Every case of a sample of the test corpus in turn: one iteration, one configuration.
void BM_ShaderGenerationPerConfig(benchmark::State& state) {
  kestrel::log_config().logLevel = 3;
  const std::vector<shader_corpus::Case> cases = corpus_sample();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const shader_corpus::Case& c = cases[i++ % cases.size()];
    std::optional<std::string> text = gfx::build_shader_source(c.config, c.variant, c.sampleCount, c.normalTarget);
    bytes += text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel("limit: the field period");
  state.counters["wgsl_bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
  state.counters["field_period_us"] = benchfield::kFieldMs * 1000.0;
}
BENCHMARK(BM_ShaderGenerationPerConfig)->Unit(benchmark::kMicrosecond);

// The device, shared buffers and GX layout for one run.
class PipelineDevice {
 public:
  static std::unique_ptr<PipelineDevice> create() {
    std::unique_ptr<PipelineDevice> d(new PipelineDevice);
    return d->ready_ ? std::move(d) : nullptr;
  }
  ~PipelineDevice() {
    if (ready_) {
      gfx::release_gx_texture_state();
      gfx::clear_binding_caches();
      gfx::release_shared_resources();
    }
    gpu::g_device = nullptr;
  }

  // Module and pipeline from `wgsl`; true when the pipeline was made.
  bool compile(const std::string& wgsl) {
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    source.code = {wgsl.c_str(), WGPU_STRLEN};
    WGPUShaderModuleDescriptor md = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    md.nextInChain = &source.chain;
    gfx::ShaderModuleRef module = gfx::ShaderModuleRef::adopt(wgpuDeviceCreateShaderModule(gpu::g_device, &md));
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = WGPUTextureFormat_RGBA8Unorm;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module.get();
    fragment.entryPoint = qvtest::wgpu_string("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    desc.layout = gfx::gx_pipeline_layout();
    desc.vertex.module = module.get();
    desc.vertex.entryPoint = qvtest::wgpu_string("vs_main");
    desc.fragment = &fragment;
    gfx::RenderPipelineRef pipeline = gfx::RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(gpu::g_device, &desc));
    return pipeline && device_->uncaptured_errors().empty();
  }

 private:
  PipelineDevice() {
    kestrel::log_config().logLevel = 3;
    std::string why;
    device_ = qvtest::WebGpuTestDevice::create(why);
    if (!device_) return;
    gpu::g_device = device_->device();
    if (!gfx::create_shared_resources(device_->device())) return;
    gfx::initialize_gx_pipeline_layout();
    ready_ = true;
  }

  std::unique_ptr<qvtest::WebGpuTestDevice> device_;
  bool ready_ = false;
};

// Distinct configurations each time, so no device cache answers twice.
void BM_WgslToReadyPipeline(benchmark::State& state) {
  const std::unique_ptr<PipelineDevice> device = PipelineDevice::create();
  if (!device) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  std::vector<std::string> sources;
  for (const shader_corpus::Case& c : corpus_sample())
    if (c.sampleCount == 1)
      if (auto text = gfx::build_shader_source(c.config, c.variant, c.sampleCount, -1)) sources.push_back(*text);
  size_t i = 0;
  for (auto _ : state) {
    if (i >= sources.size() || !device->compile(sources[i++])) {
      state.SkipWithError("pipeline not made");
      break;
    }
  }
  state.SetLabel("lavapipe; limit: the field period");
  state.counters["field_period_ms"] = benchfield::kFieldMs;
}
BENCHMARK(BM_WgslToReadyPipeline)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
