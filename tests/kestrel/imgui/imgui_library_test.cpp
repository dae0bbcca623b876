// Dear ImGui through the library: frames begun and snapshotted on the main
// thread and drawn by the render worker while the next frame is built, with
// font sizes changing so the font texture is created, updated and replaced.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <filesystem>
#include <string>

#include "kestrel/gfx/library.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/imgui/imgui.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using kestrel_test::LogCapture;

ImTextureID g_picture = ImTextureID_Invalid;
// The probe square's colour: each test its own, so that a window of another
// test on the same display, read through `import`, cannot pass for this one.
std::array<int, 3> g_square{0, 255, 0};

// A window the test can find on the screen: a square of one colour, text in
// a size that changes each frame, and the host's own picture.
void draw_frame(int frame) {
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(200, 150));
  ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(120, 120), ImVec2(180, 180),
                                            IM_COL32(g_square[0], g_square[1], g_square[2], 255));
  ImGui::SetCursorScreenPos(ImVec2(190, 120));
  ImGui::PushFont(nullptr, 10.0f + static_cast<float>(frame % 40));
  ImGui::TextUnformatted("Quillon Vesper 0123456789");
  ImGui::PopFont();
  ImGui::End();
  if (g_picture == ImTextureID_Invalid) return;
  ImGui::SetNextWindowPos(ImVec2(400, 300));
  ImGui::Begin("Picture", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::Image(ImTextureRef(g_picture), ImVec2(64, 64));
  ImGui::End();
}

// 8 x 8 pixels, magenta on the left half and cyan on the right: a row pitch
// that is not a multiple of 256 and a layout that shows a transposed upload.
std::array<uint8_t, 8 * 8 * 4> picture_pixels() {
  std::array<uint8_t, 8 * 8 * 4> pixels{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &pixels[(y * 8 + x) * 4];
      p[0] = x < 4 ? 255 : 0;
      p[1] = x < 4 ? 0 : 255;
      p[2] = 255;
      p[3] = 255;
    }
  return pixels;
}

void run_frames(int first, int count) {
  for (int i = first; i < first + count; ++i) {
    for (const KestrelEvent* e = kestrel_update(); e->type != KestrelEvent_None; ++e) {
    }
    if (!kestrel_begin_frame()) continue;
    draw_frame(i);
    kestrel_end_frame();
  }
}

bool window_shows(int x, int y, std::array<int, 3> rgb, int& frame) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (kestrel_test::window_pixel(x, y) == rgb) return true;
    run_frames(frame++, 1);
    kestrel::gfx::render_worker::flush();
    SDL_Delay(200);
  }
  return false;
}

// Catches an overlay that never reaches the window, a font texture the render
// side misses or uses after freeing, a host picture that is not uploaded (or
// uploaded with the wrong row pitch), and ImGui's ini file not landing in the
// configuration folder.
TEST(ImGuiLibrary, OverlayReachesTheWindowWhileTheMainThreadMovesOn) {
  if (!kestrel_test::have_display()) GTEST_SKIP() << "no DISPLAY";
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  kestrel_test::isolate_environment();
  qvtest::TempDir config, cache;
  const std::string configPath = config.path().string(), cachePath = cache.path().string();
  KestrelConfig settings{};
  settings.appName = "ImGui overlay";
  settings.desiredBackend = KestrelBackend_Vulkan;
  settings.allowSoftwareAdapter = true;
  settings.windowWidth = 640;
  settings.windowHeight = 480;
  settings.configPath = configPath.c_str();
  settings.cachePath = cachePath.c_str();
  settings.logCallback = LogCapture::record;
  const KestrelInfo info = kestrel_initialize(0, nullptr, &settings);
  ASSERT_EQ(info.backend, KestrelBackend_Vulkan) << LogCapture::get().dump();
  EXPECT_STREQ(ImGui::GetIO().IniFilename, (configPath + "/imgui.ini").c_str());
  EXPECT_STREQ(ImGui::GetIO().LogFilename, (cachePath + "/imgui.log").c_str());

  const auto pixels = picture_pixels();
  g_picture = kestrel::imgui::add_texture(8, 8, pixels.data());
  ASSERT_NE(g_picture, ImTextureID_Invalid);
  int frame = 0;
  run_frames(frame, 120);  // sizes 10..49 px twice: new glyphs, a growing atlas
  frame += 120;
  EXPECT_TRUE(window_shows(150, 150, {0, 255, 0}, frame));
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const int left = 400 + static_cast<int>(padding.x), top = 300 + static_cast<int>(padding.y);
  EXPECT_TRUE(window_shows(left + 12, top + 32, {255, 0, 255}, frame));
  EXPECT_TRUE(window_shows(left + 52, top + 32, {0, 255, 255}, frame));
  kestrel::gfx::render_worker::flush();
  EXPECT_FALSE(LogCapture::get().contains("WebGPU error")) << LogCapture::get().dump();
  EXPECT_FALSE(LogCapture::get().contains("Validation")) << LogCapture::get().dump();

  kestrel_shutdown();
  g_picture = ImTextureID_Invalid;
  EXPECT_TRUE(std::filesystem::exists(config / "imgui.ini"));
  kestrel::log_config() = {};
}

// Catches an overlay that never shows on WebGPU's Null back end, where the
// window's SDL renderer draws it: a renderer made on the main thread and used
// from the render worker draws nothing.
TEST(ImGuiLibrary, OverlayReachesTheWindowOnTheNullBackEnd) {
  if (!kestrel_test::have_display()) GTEST_SKIP() << "no DISPLAY";
  kestrel_test::isolate_environment();
  qvtest::TempDir config;
  const std::string configPath = config.path().string();
  KestrelConfig settings = kestrel_test::test_config();
  settings.appName = "ImGui overlay without a GPU";
  settings.desiredBackend = KestrelBackend_Null;
  settings.configPath = configPath.c_str();
  settings.cachePath = configPath.c_str();
  settings.logCallback = LogCapture::record;
  const KestrelInfo info = kestrel_initialize(0, nullptr, &settings);
  ASSERT_EQ(info.backend, KestrelBackend_Null) << LogCapture::get().dump();
  int frame = 0;
  g_square = {255, 128, 0};
  EXPECT_TRUE(window_shows(150, 150, g_square, frame)) << LogCapture::get().dump();
  g_square = {0, 255, 0};
  kestrel_shutdown();
  kestrel::log_config() = {};
}

}  // namespace
