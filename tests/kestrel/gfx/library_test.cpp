// The flat entry points: the configuration's defaults, the setters' clamping
// and deferred resizes, and start-up to shutdown presenting frames into a
// window under the virtual display.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/gfx/library.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/gfx/window.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/viewport_mode.h"
#include "tests/kestrel/gfx/gpu_fixture.h"

namespace {

namespace gpu = kestrel::gpu;
using kestrel_test::LogCapture;

// Catches a zero configuration that starts without a name, paths or usable
// sample count and anisotropy, or strings that still point at the host's.
TEST(LibraryConfig, ZeroConfigurationSettlesToTheDefaults) {
  kestrel_test::isolate_environment();
  kestrel::SettledStrings strings;
  const KestrelConfig config = kestrel::settle_config(KestrelConfig{}, strings);
  EXPECT_STREQ(config.appName, "Kestrel");
  char* pref = SDL_GetPrefPath(nullptr, "Kestrel");
  ASSERT_NE(pref, nullptr);
  EXPECT_STREQ(config.configPath, pref);
  EXPECT_STREQ(config.cachePath, pref);
  SDL_free(pref);
  EXPECT_STREQ(config.basePath, SDL_GetBasePath());
  EXPECT_EQ(config.msaaSamples, 1u);
  EXPECT_EQ(config.maxAnisotropy, 16u);
  EXPECT_EQ(config.windowWidth, 0);  // the window picks 1280 x 960

  std::string host = "/tmp/host-config";
  KestrelConfig given{};
  given.appName = "Game";
  given.configPath = host.c_str();
  given.msaaSamples = 4;
  const KestrelConfig settled = kestrel::settle_config(given, strings);
  host = "changed";
  EXPECT_STREQ(settled.configPath, "/tmp/host-config");
  EXPECT_EQ(settled.msaaSamples, 4u);
}

// Catches setters that store values out of range or restore wrong defaults,
// and getters that need a started library.
TEST(LibrarySetters, ClampAndRestoreDefaults) {
  kestrel_set_resample_mode(7);
  EXPECT_EQ(kestrel::resample_mode(), 0u);
  kestrel_set_resample_mode(2);
  EXPECT_EQ(kestrel::resample_mode(), 2u);
  kestrel_set_resample_mode(0);

  PostProcessSettings custom{1, 0.5f, 0.1f, 1.2f, 1.4f, 0.3f, 2, 0.5f};
  kestrel_set_post_process(&custom);
  EXPECT_EQ(gpu::snapshot_post_process().colorBlindMode, 2u);
  kestrel_set_post_process(nullptr);
  const PostProcessSettings s = gpu::snapshot_post_process();
  EXPECT_EQ((std::vector<float>{float(s.antiAlias), s.sharpness, s.brightness, s.contrast, s.gamma, s.saturation,
                                float(s.colorBlindMode), s.colorBlindStrength}),
            (std::vector<float>{0, 0, 0, 1, 1, 1, 0, 1}));

  const KestrelBackend* list = kestrel_get_available_backends(nullptr);
  size_t count = 0;
  EXPECT_EQ(kestrel_get_available_backends(&count), list);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ((std::vector<KestrelBackend>(list, list + 4)),
            (std::vector<KestrelBackend>{KestrelBackend_D3D12, KestrelBackend_Vulkan, KestrelBackend_D3D11,
                                         KestrelBackend_Null}));

  const KestrelWindowSize none = kestrel_get_window_size();
  EXPECT_EQ(std::vector<float>({float(none.width), float(none.height), float(none.fbWidth), float(none.fbHeight),
                                float(none.nativeFbWidth), float(none.nativeFbHeight), none.scale}),
            std::vector<float>(7, 0.0f));
  EXPECT_EQ(kestrel_get_sdl_window(), nullptr);
}

class LibraryWindow : public kestrel_test::WindowFixture {
 protected:
  void SetUp() override {
    if (!kestrel_test::have_display()) GTEST_SKIP() << "no DISPLAY";
    open_window();
  }
  // Deferred-resize requests queued since the last call.
  static int resizes() {
    const uint32_t type = kestrel::user_event_base();
    SDL_PumpEvents();
    const int n = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
    SDL_FlushEvent(type);
    return n;
  }
};

// Catches a render scale or render mode that resizes nothing when it changes
// the render size, or resizes again when set to what it already is.
TEST_F(LibraryWindow, ScaleAndModeChangesRequestOneResizeEach) {
  resizes();
  kestrel_set_render_scale(-2.0f);  // already 0
  EXPECT_EQ(resizes(), 0);
  kestrel_set_render_scale(2.0f);
  kestrel_set_render_scale(2.0f);
  EXPECT_EQ(resizes(), 1);
  kestrel_set_render_scale(-2.0f);
  EXPECT_EQ(kestrel::render_scale(), 0.0f);
  EXPECT_EQ(resizes(), 1);

  uint8_t mode[60] = {};
  const uint16_t width = 608, height = 448;
  std::memcpy(mode + 4, &width, 2);
  std::memcpy(mode + 6, &height, 2);
  kestrel_set_render_mode(mode);
  EXPECT_EQ(kestrel::get_efb_size().width, 608u);
  EXPECT_EQ(kestrel::get_efb_size().height, 448u);
  EXPECT_EQ(resizes(), 1);
  kestrel_set_render_mode(mode);
  EXPECT_EQ(resizes(), 0);
  kestrel_set_render_mode(nullptr);
  EXPECT_EQ(kestrel::get_efb_size().width, 640u);
  EXPECT_EQ(resizes(), 1);
}

// The column at which each frame from now on turns from red to blue (0: not
// painted). The frame's first pass clears to red (the clear colour set at the
// end of the frame before) and an EFB copy with clearing clears the rest to blue.
uint32_t g_split = 0;

void paint_split() {
  static uint8_t copyTarget[64];  // only names the copy
  GXInit(nullptr, 0);
  GXSetCopyClear({0, 0, 255, 255}, 0xFFFFFF);
  GXSetTexCopySrc(uint16_t(g_split), 0, uint16_t(640 - g_split), 480);
  GXSetTexCopyDst(uint16_t(640 - g_split), 480, GX_TF_RGBA8, false);
  GXCopyTex(copyTarget, true);
  GXSetCopyClear({255, 0, 0, 255}, 0xFFFFFF);
}

void run_frames(int frames) {
  for (int i = 0; i < frames; ++i) {
    for (const KestrelEvent* e = kestrel_update(); e->type != KestrelEvent_None; ++e) {
    }
    if (!kestrel_begin_frame()) continue;
    if (g_split != 0) paint_split();
    kestrel_end_frame();
  }
  kestrel::gfx::render_worker::flush();
}

// The X server shows a present a little after it was made, and another
// test's window may lie over this one for a while: look for up to ten seconds.
bool window_shows(int x, int y, std::array<int, 3> rgb) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (kestrel_test::window_pixel(x, y) == rgb) return true;
    run_frames(1);
    SDL_Delay(200);
  }
  return false;
}

// A screenshot requested now, taken within a bounded number of frames (each
// one flushed through the render worker); null when none arrived.
struct Shot {
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  ~Shot() { std::free(pixels); }
  std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = pixels + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};
bool take_shot(Shot& shot) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (kestrel_take_screenshot(&shot.pixels, &shot.width, &shot.height)) return true;
    run_frames(1);
  }
  return false;
}

// Catches a start-up that cannot present, or frames that reach the window
// stretched instead of letterboxed or uncropped: a 640 x 480 EFB in an
// 800 x 480 window sits between black bars 80 pixels wide; cropped to its
// right half it shows blue across the whole rectangle.
TEST(LibraryEndToEnd, FramesReachTheWindowLetterboxedAndCropped) {
  if (!kestrel_test::have_display()) GTEST_SKIP() << "no DISPLAY";
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  kestrel_test::isolate_environment();
  KestrelConfig config{};
  config.appName = "Kestrel end to end";
  config.desiredBackend = KestrelBackend_Vulkan;
  config.allowSoftwareAdapter = true;
  config.windowWidth = 800;
  config.windowHeight = 480;
  config.logCallback = LogCapture::record;
  const KestrelInfo info = kestrel_initialize(0, nullptr, &config);
  ASSERT_EQ(info.backend, KestrelBackend_Vulkan) << LogCapture::get().dump();
  ASSERT_NE(info.window, nullptr);
  EXPECT_EQ(kestrel_get_backend(), KestrelBackend_Vulkan);
  EXPECT_EQ(info.windowSize.nativeFbWidth, 800u);

  kestrel::gx::set_viewport_mode(kestrel::gx::Fit);  // applied by the next update
  run_frames(3);
  ASSERT_EQ(gpu::frame_texture().size.width, 640u);
  ASSERT_EQ(gpu::frame_texture().size.height, 480u);
  g_split = 320;
  run_frames(2);
  EXPECT_TRUE(window_shows(40, 240, {0, 0, 0}));
  EXPECT_TRUE(window_shows(200, 240, {255, 0, 0}));
  EXPECT_TRUE(window_shows(600, 240, {0, 0, 255}));
  EXPECT_TRUE(window_shows(780, 240, {0, 0, 0}));

  kestrel_set_crop_rect(0.5f, 0.0f, 1.0f, 1.0f);
  run_frames(2);
  EXPECT_TRUE(window_shows(200, 240, {0, 0, 255}));
  EXPECT_TRUE(window_shows(40, 240, {0, 0, 0}));

  // The screenshot is the whole frame at render size, before crop and
  // letterbox; two requests before a present give one capture.
  kestrel_request_screenshot();
  kestrel_request_screenshot();
  Shot shot;
  ASSERT_TRUE(take_shot(shot)) << LogCapture::get().dump();
  EXPECT_EQ(shot.width, 640u);
  EXPECT_EQ(shot.height, 480u);
  EXPECT_EQ(shot.at(100, 240), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(shot.at(500, 240), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  run_frames(3);
  Shot none;
  EXPECT_FALSE(kestrel_take_screenshot(&none.pixels, &none.width, &none.height));
  // Captures asked on consecutive frames all come back, in order, each of its own frame.
  const uint32_t splits[] = {160, 320, 480};
  for (const uint32_t split : splits) {
    g_split = split;
    EXPECT_TRUE(kestrel_request_screenshot());
    EXPECT_FALSE(kestrel_request_screenshot());  // joins the capture of this frame
    run_frames(1);
  }
  for (const uint32_t split : splits) {
    Shot each;
    ASSERT_TRUE(take_shot(each)) << split;
    EXPECT_EQ(each.at(split - 8, 240), (std::array<uint8_t, 4>{255, 0, 0, 255})) << split;
    EXPECT_EQ(each.at(split + 8, 240), (std::array<uint8_t, 4>{0, 0, 255, 255})) << split;
  }
  EXPECT_FALSE(LogCapture::get().contains("Skipping present")) << LogCapture::get().dump();
  EXPECT_FALSE(LogCapture::get().contains("WebGPU error"));

  kestrel_set_crop_rect(0, 0, 1, 1);
  g_split = 0;
  kestrel_shutdown();
  EXPECT_EQ(kestrel_get_sdl_window(), nullptr);
  kestrel::log_config() = {};
}

// Catches the window's visible flag and the current surface shared by the
// main thread and the render worker's present without synchronisation (the
// race detector's stage runs this suite): the window is hidden and shown
// between frames whose presents are still running, and frames still reach it.
TEST(LibraryEndToEnd, VisibilityChangesWhileFramesPresent) {
  if (!kestrel_test::have_display()) GTEST_SKIP() << "no DISPLAY";
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  kestrel_test::isolate_environment();
  KestrelConfig config = kestrel_test::test_config();
  config.desiredBackend = KestrelBackend_Vulkan;
  config.logCallback = LogCapture::record;
  const KestrelInfo info = kestrel_initialize(0, nullptr, &config);
  ASSERT_EQ(info.backend, KestrelBackend_Vulkan) << LogCapture::get().dump();

  // No flush and no event pump (a hidden window's pump waits for an event):
  // the last present may still run when the flag changes.
  for (int i = 0; i < 40; ++i) {
    kestrel::window::set_visible(i % 4 != 3);
    if (kestrel_begin_frame()) kestrel_end_frame();
  }
  kestrel::window::set_visible(true);
  g_split = 320;
  run_frames(2);
  EXPECT_TRUE(window_shows(100, 240, {255, 0, 0}));
  EXPECT_TRUE(window_shows(500, 240, {0, 0, 255}));
  EXPECT_FALSE(LogCapture::get().contains("WebGPU error")) << LogCapture::get().dump();

  g_split = 0;
  kestrel_shutdown();
  kestrel::log_config() = {};
}

}  // namespace
