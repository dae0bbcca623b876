// The overlay's cost per present with the menu open: on the main thread its
// ImGui frame, the windows and the deep copy of the draw data; on the render
// worker the copy drawn into a 1280 x 720 target and waited for on the GPU.
// Both beside the 60 Hz field period the whole present must fit in.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_wgpu.h>

#include <memory>
#include <string>

#include "app/settings.h"
#include "bench/field_share.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/imgui/imgui_state.h"
#include "kestrel/log.h"
#include "bench/bench_device.h"
#include "tests/support/webgpu_test_device.h"
#include "ui/menu.h"
#include "ui/menu_state.h"
#include "ui/notice.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;
namespace imgui = kestrel::imgui;

constexpr uint32_t kWidth = 1280, kHeight = 720;

// An ImGui context with the WebGPU back end on a test device, the menu's
// fonts and style, and a target to draw into; all gone with the object.
class Overlay {
 public:
  static std::unique_ptr<Overlay> create() {
    std::unique_ptr<Overlay> o(new Overlay);
    return o->ready_ ? std::move(o) : nullptr;
  }
  ~Overlay() {
    if (!ready_) return;
    gfx::render_worker::flush();
    gfx::render_worker::stop();
    imgui::detail::destroy_mirrored_textures();
    for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
    }
    ImGui_ImplWGPU_Shutdown();
    ImGui::DestroyContext();
    imgui::detail::state() = {};
    ui::detail::resetMenu();
    target_.release();
    gpu::g_graphicsConfig = {};
    gpu::g_instance = nullptr;
    gpu::g_device = nullptr;
    gpu::g_queue = nullptr;
  }

  // One present's main-thread part: the frame, the overlay, the copy.
  imgui::DrawData build() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ui::drawOverlay(60.0f, 1234);
    return imgui::snapshot_draw_data();
  }

  // One present's render-side part, waited for on the GPU.
  bool draw(const imgui::DrawData& data) {
    bool done = false;
    gfx::render_worker::post_task([&] {
      WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
      {
        const gfx::RenderPassEncoderRef pass =
            gfx::begin_single_target_pass(encoder, "ImGui render pass", target_.view, WGPULoadOp_Clear);
        imgui::render(pass.get(), data);
        wgpuRenderPassEncoderEnd(pass.get());
      }
      done = device_->submit(encoder);
      wgpuCommandEncoderRelease(encoder);
    });
    gfx::render_worker::flush();
    return done;
  }

 private:
  Overlay() {
    device_ = qvbench::makeCurrentDevice();
    if (!device_) return;
    gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_BGRA8Unorm;
    target_ = gpu::create_render_texture(kWidth, kHeight, false);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplWGPU_InitInfo info;
    info.Device = gpu::g_device;
    info.RenderTargetFormat = WGPUTextureFormat_BGRA8Unorm;
    if (!ImGui_ImplWGPU_Init(&info)) return;
    imgui::detail::make_pipeline();  // not in the figures: the library makes it at its first draw
    imgui::detail::state().backendsStarted = true;
    ui::initMenu({});
    ui::toggleMenu();
    ui::showNotice("Screenshot saved: frame_5.png (1280x720)", 1e9);
    gfx::render_worker::start();
    ready_ = true;
  }

  std::unique_ptr<qvtest::WebGpuTestDevice> device_;
  gpu::TextureWithSampler target_;
  bool ready_ = false;
};

// range(0): 0 times the main thread's part, 1 the render worker's, 2 the
// render worker's pass without the overlay (the clear and the wait alone);
// range(1): 1 the menu open, 0 closed with the frame counter and a notice.
void BM_OverlayPerPresent(benchmark::State& state) {
  const std::unique_ptr<Overlay> overlay = Overlay::create();
  if (!overlay) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  if (state.range(1) == 0) ui::toggleMenu();
  settings().show_fps = state.range(1) == 0;
  // The first frames build the font texture and warm the driver.
  for (int i = 0; i < 3; ++i) overlay->draw(overlay->build());
  const bool renderSide = state.range(0) != 0;
  int vertices = 0;
  for (auto _ : state) {
    if (!renderSide) {
      const imgui::DrawData data = overlay->build();
      vertices = ImGui::GetDrawData()->TotalVtxCount;
      benchmark::DoNotOptimize(data);
      continue;
    }
    state.PauseTiming();
    imgui::DrawData data = overlay->build();
    if (state.range(0) == 2) data = {};
    state.ResumeTiming();
    if (!overlay->draw(data)) {
      state.SkipWithError("draw did not complete");
      break;
    }
  }
  static const char* const kParts[] = {"main thread", "render worker", "render worker, pass alone"};
  state.SetLabel(std::string(kParts[state.range(0)]) + (state.range(1) ? ", menu open" : ", counter and notice") +
                 "; limit: the field period");
  settings().show_fps = false;
  state.counters["field_period_ms"] = benchfield::kFieldMs;
  if (!renderSide) state.counters["vertices"] = vertices;
}
BENCHMARK(BM_OverlayPerPresent)->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
