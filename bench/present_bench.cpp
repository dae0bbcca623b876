// Presentation of a 640 x 480 EFB into a 1280 x 960 target with each resampler
// (and once with FXAA and the final pass), encoded on the render worker and
// waited for on the GPU, beside the 60 Hz field period it must fit in.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/field_share.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/log.h"
#include "bench/bench_device.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;

constexpr uint32_t kEfbWidth = 640, kEfbHeight = 480;
constexpr uint32_t kWindowWidth = 1280, kWindowHeight = 960;

// One device, the present pipelines, a frame texture and a window-sized target,
// owned by one benchmark run (no GPU object or worker outlives it).
class Presenter {
 public:
  static std::unique_ptr<Presenter> create() {
    std::unique_ptr<Presenter> p(new Presenter);
    return p->ready_ ? std::move(p) : nullptr;
  }

  ~Presenter() {
    if (ready_) {
      gfx::render_worker::flush();
      gfx::render_worker::stop();
    }
    target_.release();
    gpu::g_renderTexture.release();
    gpu::release_present_pipelines();
    gpu::release_screenshot();
    gpu::g_graphicsConfig = {};
    gpu::g_instance = nullptr;
    gpu::g_device = nullptr;
    gpu::g_queue = nullptr;
  }

  // One present, encoded on the worker as the present job does, and its GPU work.
  bool present(const gpu::PresentFrame& frame) {
    bool done = false;
    gfx::render_worker::post_task([&] {
      WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
      gpu::encode_present(encoder, frame, target_.view, kWindowWidth, kWindowHeight);
      done = device_->submit(encoder);
      wgpuCommandEncoderRelease(encoder);
    });
    gfx::render_worker::flush();
    return done;
  }

  // One screenshot: the capture pass, its copy and map, and the hand-over.
  bool screenshot(const gpu::PresentFrame& frame, std::vector<uint8_t>& pixels) {
    bool done = false;
    gfx::render_worker::post_task([&] {
      WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
      gpu::screenshot_pass(encoder, frame.settings);
      done = device_->submit(encoder);
      gpu::map_screenshot();
      wgpuCommandEncoderRelease(encoder);
    });
    gfx::render_worker::flush();
    uint32_t width = 0, height = 0;
    for (int i = 0; done && i < 100000; ++i) {
      wgpuInstanceProcessEvents(device_->instance());
      if (gpu::take_screenshot_pixels(pixels, width, height)) return true;
    }
    return false;
  }

 private:
  Presenter() {
    device_ = qvbench::makeCurrentDevice();
    if (!device_) return;
    gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_BGRA8Unorm;
    gpu::create_xfb_copy_pipelines();
    gpu::create_present_resample_pipeline();
    gpu::create_post_process_pipelines();
    gpu::g_renderTexture = gpu::create_render_texture(kEfbWidth, kEfbHeight, false);
    target_ = gpu::create_render_texture(kWindowWidth, kWindowHeight, false);
    std::vector<uint8_t> texels(size_t(kEfbWidth) * kEfbHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 2654435761u >> 13);
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = gpu::g_renderTexture.texture;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = kEfbWidth * 4;
    layout.rowsPerImage = kEfbHeight;
    const WGPUExtent3D size{kEfbWidth, kEfbHeight, 1};
    wgpuQueueWriteTexture(gpu::g_queue, &destination, texels.data(), texels.size(), &layout, &size);
    gfx::render_worker::start();
    ready_ = true;
  }

  std::unique_ptr<qvtest::WebGpuTestDevice> device_;
  gpu::TextureWithSampler target_;
  bool ready_ = false;
};

// range(0): resample mode (0 bilinear, 1 area, 2 bicubic); range(1): 1 adds FXAA
// and the final pass (sharpening and colour).
void BM_Present640x480Into1280x960(benchmark::State& state) {
  const std::unique_ptr<Presenter> presenter = Presenter::create();
  if (!presenter) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  kestrel_set_resample_mode(uint32_t(state.range(0)));
  gpu::PresentFrame frame;
  frame.rect = gpu::letterbox_rect(kWindowWidth, kWindowHeight, kEfbWidth, kEfbHeight);
  if (state.range(1) != 0) {
    frame.settings.antiAlias = 1;
    frame.settings.sharpness = 0.5f;
    frame.settings.saturation = 1.2f;
  }
  // The first presents create the intermediate targets and warm the driver.
  for (int i = 0; i < 2; ++i) presenter->present(frame);
  for (auto _ : state) {
    if (!presenter->present(frame)) {
      state.SkipWithError("present did not complete");
      break;
    }
  }
  static const char* const kModes[] = {"bilinear", "area", "bicubic"};
  state.SetLabel(std::string(kModes[state.range(0)]) + (state.range(1) ? " + FXAA + final" : "") +
                 "; limit: the field period");
  state.counters["field_period_ms"] = benchfield::kFieldMs;
  kestrel_set_resample_mode(0);
}
BENCHMARK(BM_Present640x480Into1280x960)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A screenshot of the 640 x 480 frame read back to RGBA8 rows, beside the
// field period (a capture should cost about one frame).
void BM_Screenshot640x480(benchmark::State& state) {
  const std::unique_ptr<Presenter> presenter = Presenter::create();
  if (!presenter) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  gpu::PresentFrame frame;
  std::vector<uint8_t> pixels;
  presenter->screenshot(frame, pixels);
  for (auto _ : state) {
    if (!presenter->screenshot(frame, pixels)) {
      state.SkipWithError("screenshot did not arrive");
      break;
    }
  }
  state.SetLabel("limit: the field period");
  state.counters["field_period_ms"] = benchfield::kFieldMs;
}
BENCHMARK(BM_Screenshot640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
