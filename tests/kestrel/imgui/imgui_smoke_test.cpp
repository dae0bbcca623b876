// End-to-end check of Dear ImGui with its SDL3 platform back end and its WebGPU (Dawn)
// renderer, drawn offscreen into a texture and read back.
#include "tests/support/webgpu_test_device.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_wgpu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Where the test puts its ImGui window, in pixels.
constexpr int kWinX = 40, kWinY = 30, kWinW = 200, kWinH = 120;

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl) || std::getenv("SDL_VIDEO_DRIVER");
}

WGPUTexture make_target(WGPUDevice device) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {uint32_t(kWidth), uint32_t(kHeight), 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  return wgpuDeviceCreateTexture(device, &desc);
}

void build_frame() {
  ImGui_ImplWGPU_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(kWinX, kWinY));
  ImGui::SetNextWindowSize(ImVec2(kWinW, kWinH));
  ImGui::Begin("Smoke", nullptr, ImGuiWindowFlags_NoCollapse);
  ImGui::TextUnformatted("Quillon Vesper");
  ImGui::Button("A button");
  ImGui::End();
  ImGui::Render();
}

// Catches a broken ImGui integration: the font atlas upload (1.92's texture-update
// protocol), the renderer's pipeline against the project's WebGPU declarations, or the SDL3
// back end. The window must draw lit pixels (white text) inside its rectangle and leave
// everything outside it at the clear colour.
TEST(ImGuiSmoke, OneFrameWithSdl3AndWebGpuBackEnds) {
  // Without a display the offscreen video driver still gives the SDL back end a window.
  if (!has_display()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("imgui smoke", kWidth, kHeight, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  std::string why;
  auto gpu = qvtest::WebGpuTestDevice::create(why);
  ASSERT_TRUE(gpu) << why;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // never write imgui.ini into the working folder
  io.LogFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOther(window));
  ImGui_ImplWGPU_InitInfo init;
  init.Device = gpu->device();
  init.NumFramesInFlight = 1;
  init.RenderTargetFormat = WGPUTextureFormat_RGBA8Unorm;
  ASSERT_TRUE(ImGui_ImplWGPU_Init(&init));

  build_frame();
  ImDrawData* draw = ImGui::GetDrawData();
  ASSERT_NE(draw, nullptr);
  EXPECT_GT(draw->TotalVtxCount, 0);
  EXPECT_EQ(int(draw->DisplaySize.x), kWidth);

  WGPUTexture target = make_target(gpu->device());
  WGPUTextureView view = wgpuTextureCreateView(target, nullptr);
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &color;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu->device(), nullptr);
  WGPURenderPassEncoder rp = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  ImGui_ImplWGPU_RenderDrawData(draw, rp);
  wgpuRenderPassEncoderEnd(rp);
  wgpuRenderPassEncoderRelease(rp);
  ASSERT_TRUE(gpu->submit(encoder));
  wgpuCommandEncoderRelease(encoder);

  std::vector<uint8_t> px = gpu->read_rgba8(target, kWidth, kHeight);
  ASSERT_EQ(px.size(), size_t(kWidth) * kHeight * 4);
  int lit = 0, whiteInside = 0, touchedOutside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
      const int peak = std::max({p[0], p[1], p[2]});
      const int low = std::min({p[0], p[1], p[2]});
      const bool inside = x >= kWinX && x < kWinX + kWinW && y >= kWinY && y < kWinY + kWinH;
      if (inside) {
        lit += peak > 0;
        whiteInside += low > 200;  // text is white
      } else {
        touchedOutside += peak > 0;
      }
    }
  }
  EXPECT_GT(lit, kWinW * kWinH / 2) << "the window background was not drawn";
  EXPECT_GT(whiteInside, 20) << "no text: the font atlas did not reach the GPU";
  EXPECT_EQ(touchedOutside, 0);
  EXPECT_TRUE(gpu->uncaptured_errors().empty()) << gpu->uncaptured_errors().front();

  wgpuTextureViewRelease(view);
  wgpuTextureRelease(target);
  ImGui_ImplWGPU_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  gpu.reset();
  SDL_DestroyWindow(window);
  // Video stays up: quitting it unloads the X11 libraries, after which LeakSanitizer can no
  // longer attribute their one-time allocations to them and reports them as ours.
}

}  // namespace
