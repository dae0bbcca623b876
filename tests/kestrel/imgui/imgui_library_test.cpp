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
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using kestrel_test::LogCapture;

// A window the test can find on the screen: a square of one colour and text
// in a size that changes each frame.
void draw_frame(int frame) {
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(200, 150));
  ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(120, 120), ImVec2(180, 180), IM_COL32(0, 255, 0, 255));
  ImGui::SetCursorScreenPos(ImVec2(190, 120));
  ImGui::PushFont(nullptr, 10.0f + static_cast<float>(frame % 40));
  ImGui::TextUnformatted("Quillon Vesper 0123456789");
  ImGui::PopFont();
  ImGui::End();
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
// side misses or uses after freeing, and ImGui's ini file not landing in the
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

  int frame = 0;
  run_frames(frame, 120);  // sizes 10..49 px twice: new glyphs, a growing atlas
  frame += 120;
  EXPECT_TRUE(window_shows(150, 150, {0, 255, 0}, frame));
  kestrel::gfx::render_worker::flush();
  EXPECT_FALSE(LogCapture::get().contains("WebGPU error")) << LogCapture::get().dump();
  EXPECT_FALSE(LogCapture::get().contains("Validation")) << LogCapture::get().dump();

  kestrel_shutdown();
  EXPECT_TRUE(std::filesystem::exists(config / "imgui.ini"));
  kestrel::log_config() = {};
}

}  // namespace
