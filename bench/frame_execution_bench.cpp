// The render worker's encode time per frame: one EFB pass of 100, 1,000 and
// 2,000 recorded GX draws (one compiled pipeline, a uniform block each)
// encoded by the op executor, printed beside the 16.68 ms field period the
// whole frame has ("of_field" is the share the encoding takes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/field_share.h"
#include "bench/frame_cycle_core.h"
#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/recorder_services.h"
#include "kestrel/gx/draw_data.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;

using benchfield::kFieldMs;
constexpr uint32_t kWidth = 640, kHeight = 480;

// Adapts render_gx_draw to the signature of a recorded draw's function; the pass is not needed.
void draw_gx(const uint8_t* data, WGPURenderPassEncoder encoder, const gfx::RenderPass&) {
  gfx::render_gx_draw(data, encoder);
}

// A pass on its own targets holding `draws` GX draws of one compiled pipeline.
struct BenchPass {
  gpu::TextureWithSampler color, depth;
  gfx::RenderPass pass;

  // Fills the attachments before resolving the pipeline, since the pipeline's target layout is
  // read from the pass.
  explicit BenchPass(uint32_t draws) {
    color = gpu::create_render_texture(kWidth, kHeight, false);
    depth = gpu::create_depth_texture(kWidth, kHeight);
    gfx::ColorAttachment& a = pass.colorAttachments[0];
    a.kind = gfx::RenderTargetKind_Main;
    a.format = uint32_t(color.format);
    a.size = color.size;
    a.view = gfx::TextureViewRef::share(color.view);
    pass.colorCount = 1;
    pass.depthView = gfx::TextureViewRef::share(depth.view);
    pass.depthFormat = uint32_t(depth.format);
    pass.sealed = true;

    kestrel::gx::PipelineConfig config;
    config.shaderConfig = shader_corpus::base_config();
    config.depthTest = 1;
    config.depthFunc = 3;
    config.depthUpdate = config.colorUpdate = config.alphaUpdate = 1;
    config.dstAlpha = -1;
    kestrel::gx::GXDrawData d;
    // Resolved once with blocking priority, outside the timed loop; every draw below carries the
    // same pipeline.
    d.pipeline = gfx::resolve_pipeline(gfx::ShaderType::GX, config, gfx::render_target_layout(pass),
                                       gfx::PipelinePriority::Blocking);
    d.vertexCount = 3;
    gfx::Command command{gfx::CommandType_Draw, {}};
    command.payload.draw.function = draw_gx;
    for (uint32_t i = 0; i < draws; ++i) {
      // Uniform blocks come first, one per 256-byte step, and the immediate blocks follow them at
      // the same step. With 100 draws, draw 0 has its uniforms at 0 and immediates at 25600; draw
      // 99 has them at 25344 and 50944.
      d.uniformRange = {256 * i, 256};
      d.immediateRange = {256 * (draws + i), 64};
      // The payload holds the draw as raw bytes, so each command keeps its own copy and d can be
      // reused for the next one.
      std::memcpy(command.payload.draw.data, &d, sizeof(d));
      pass.commands.push_back(command);
    }
  }
  // Checks the first draw only, which is enough because all share one pipeline. The pass must hold
  // at least one draw, as front() on an empty list is undefined.
  bool compiled() const {
    gfx::CompiledPipeline p;
    kestrel::gx::GXDrawData d;
    std::memcpy(&d, pass.commands.front().payload.draw.data, sizeof(d));
    return gfx::find_compiled_pipeline(d.pipeline, p);
  }
};

void BM_FrameEncode(benchmark::State& state) {
  qvbench::Core* core = qvbench::Core::get();
  if (!core) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_RGBA8Unorm;
  const auto draws = uint32_t(state.range(0));
  BenchPass bench(draws);
  if (!bench.compiled()) {
    state.SkipWithError("the GX pipeline did not compile");
    return;
  }
  gfx::detail::FramePacket packet;
  gfx::detail::Op op;
  // The op only points at the pass, so bench has to outlive the loop.
  op.pass = &bench.pass;
  double totalMs = 0;
  for (auto _ : state) {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    // The clock covers execute_op alone; creating, finishing and releasing the encoder stay
    // outside the measured time.
    const auto start = std::chrono::steady_clock::now();
    gfx::execute_op(encoder, packet, op);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Manual iteration time is given in seconds, while totalMs gathers the same span in
    // milliseconds for the counters.
    state.SetIterationTime(took.count());
    totalMs += took.count() * 1e3;
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);  // encoded, never submitted
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
  }
  const double perFrameMs = totalMs / double(state.iterations());
  state.counters["draws"] = draws;
  state.counters["encode_ms"] = perFrameMs;
  state.counters["field_ms"] = kFieldMs;
  // A plain ratio of the mean to the field: a mean of 4.17 ms against 16.68 ms gives 0.25, and
  // above 1 encoding alone overruns the field.
  state.counters["of_field"] = perFrameMs / kFieldMs;
}
// UseManualTime makes the library report the times set in the loop instead of its own clock, which
// would include the encoder's creation and release.
BENCHMARK(BM_FrameEncode)->Arg(100)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
