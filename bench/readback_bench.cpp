// An EFB readback round trip on a real device (lavapipe here): points peeked
// while a frame is recorded, gathered and mapped by the render worker, and
// read back by frames that follow, beside the field period.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/field_share.h"
#include "bench/bench_teardown.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/readback_commands.h"
#include "kestrel/gfx/readback_store.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gx/reader.h"
#include "kestrel/gx/readback_requests.h"
#include "kestrel/log.h"
#include "tests/support/gx_stream_builder.h"
#include "bench/bench_device.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;


// The graphics core with readback on a 640 x 480 EFB, for one benchmark.
class ReadbackCore {
 public:
  static std::unique_ptr<ReadbackCore> create() {
    qvbench::releaseFrameCycleCore();  // the core is one per process
    std::unique_ptr<ReadbackCore> core(new ReadbackCore);
    return core->ready_ ? std::move(core) : nullptr;
  }
  ~ReadbackCore() {
    if (ready_) gfx::shutdown();
    gpu::g_renderTexture.release();
    gpu::g_resolveTexture.release();
    gpu::g_depthTexture.release();
    gpu::g_graphicsConfig = {};
    gpu::g_features = {};
    gpu::g_instance = nullptr;
    gpu::g_device = nullptr;
    gpu::g_queue = nullptr;
  }

  // Peeks `count` points in one frame and runs frames until their words are read.
  bool round_trip(uint32_t count) {
    std::vector<gxtest::StreamBuilder::PeekItem> points(count);
    std::vector<GXKestrelReadItem> items(count);
    std::vector<uint32_t> words(count);
    for (uint32_t i = 0; i < count; ++i) {
      points[i] = {i, uint8_t(i % 2), uint16_t(i % 640), uint16_t(i / 640 % 480)};
      items[i] = {i, &words[i], 4, false};
    }
    gxtest::StreamBuilder b;
    b.peek_efb(handle_, ++sequence_, 1, points);
    if (!gfx::begin_frame()) return false;
    kestrel::gx::Reader reader{b.bytes.data(), b.bytes.size(), 3};
    gfx::readback::execute_efb_capture(reader);
    end_frame();
    for (int frame = 0; frame < 1000; ++frame) {
      const auto packet = gfx::readback::latest_packet(handle_);
      if (packet && packet->sequence == sequence_) return kestrel::gx::readback::read(handle_, items.data(), count);
      if (!gfx::begin_frame()) return false;
      end_frame();
    }
    return false;
  }

 private:
  ReadbackCore() {
    device_ = qvbench::makeCurrentDevice();
    if (!device_) return;
    gpu::g_features.coreFeaturesAndLimits = true;
    gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_RGBA8Unorm;
    gpu::g_renderTexture = gpu::create_render_texture(640, 480, true);
    gpu::g_resolveTexture = gpu::create_render_texture(640, 480, false);
    gpu::g_depthTexture = gpu::create_depth_texture(640, 480);
    ready_ = gfx::initialize() && gfx::readback::is_available();
    handle_ = gfx::readback::allocate_handle();
  }

  void end_frame() {
    gfx::finish();
    gfx::end_frame([queue = device_->queue()](WGPUCommandEncoder encoder, std::vector<std::function<void()>> done) {
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
      wgpuQueueSubmit(queue, 1, &commands);
      wgpuCommandBufferRelease(commands);
      for (auto& callback : done) callback();
    });
  }

  std::unique_ptr<qvtest::WebGpuTestDevice> device_;
  bool ready_ = false;
  uint64_t handle_ = 0;
  uint64_t sequence_ = 0;
};

// Points peeked in one frame until their words are readable.
void BM_EfbPeekRoundTrip(benchmark::State& state) {
  const std::unique_ptr<ReadbackCore> core = ReadbackCore::create();
  if (!core) {
    state.SkipWithError("no WebGPU device with readback (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  const auto count = uint32_t(state.range(0));
  core->round_trip(count);
  for (auto _ : state) {
    if (!core->round_trip(count)) {
      state.SkipWithError("readback did not arrive");
      break;
    }
  }
  state.SetLabel("limit: a few field periods");
  state.counters["field_period_ms"] = benchfield::kFieldMs;
}
BENCHMARK(BM_EfbPeekRoundTrip)->Arg(1)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
