#pragma once
// A window with a WebGPU device on it (Vulkan; lavapipe when PSQT_CPU_GPU is set),
// for the tests that need the real Dawn library and an X display.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library_config.h"
#include "kestrel/gfx/window.h"
#include "kestrel/log.h"
#include "tests/support/keep_modules_mapped.h"

namespace kestrel_test {

// Log lines "level module text" from any thread.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;

  static LogCapture& get() {
    static LogCapture capture;
    return capture;
  }
  static void record(uint32_t level, const char* module, const char* message, uint32_t length) {
    LogCapture& c = get();
    std::lock_guard lock(c.mutex);
    c.lines.push_back(std::to_string(level) + " " + module + " " + std::string(message, length));
  }
  void clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
  bool contains(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string dump() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }
};

// Keeps Mesa's shader cache and SDL's files out of the user's home. The shader
// cache lives in the build folder and is shared by every test process (Mesa's
// cache takes concurrent writers): hundreds of processes compile the same few
// pipelines. A test that needs cold compiles sets MESA_SHADER_CACHE_DISABLE itself.
inline void isolate_environment() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv_gfx_XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
#if defined(__SANITIZE_THREAD__)
  // The cache's writer threads meet at a barrier inside Mesa that the race
  // detector cannot see into, and it reports them.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
#else
  setenv("MESA_SHADER_CACHE_DIR", QV_BINARY_DIR "/mesa_shader_cache", 1);
#endif
  qvtest::keep_modules_mapped();
}

inline bool have_display() {
  const char* display = getenv("DISPLAY");
  return display && *display;
}

inline bool cpu_adapter_allowed() { return getenv("PSQT_CPU_GPU") != nullptr; }

inline KestrelConfig test_config() {
  KestrelConfig config{};
  config.appName = "Kestrel test";
  config.msaaSamples = 1;
  config.maxAnisotropy = 16;
  config.windowWidth = 640;
  config.windowHeight = 480;
  config.allowSoftwareAdapter = cpu_adapter_allowed();
  return config;
}

// One pixel of the X window as the X server holds it, read by ImageMagick.
// Other tests' windows share the display and may lie over this one, so it is
// raised first; callers look again for a while before they give up.
inline std::array<int, 3> window_pixel(int x, int y) {
  SDL_Window* window = kestrel::window::get_sdl_window();
  SDL_RaiseWindow(window);
  const auto id = SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
  const std::string command = "timeout -k 2 20 import -window " + std::to_string(id) +
                              " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                              " -depth 8 rgb:- 2>/dev/null";
  std::array<int, 3> rgb{-1, -1, -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return rgb;
  unsigned char bytes[3];
  if (fread(bytes, 1, 3, pipe) == 3) rgb = {bytes[0], bytes[1], bytes[2]};
  pclose(pipe);
  return rgb;
}

// The window system only: window::initialize, the user events, a window for `backend`.
class WindowFixture : public testing::Test {
 protected:
  void open_window(KestrelBackend backend = KestrelBackend_Vulkan) {
    isolate_environment();
    LogCapture::get().clear();
    kestrel::log_config() = {0, LogCapture::record};
    kestrel::library_config() = config_;
    ASSERT_TRUE(kestrel::window::initialize());
    kestrel::set_user_event_base(SDL_RegisterEvents(2));
    ASSERT_NE(kestrel::user_event_base(), 0u);
    ASSERT_TRUE(kestrel::window::add_event_watch());
    ASSERT_TRUE(kestrel::window::create_window(backend));
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) {
      kestrel::gpu::shutdown();
      kestrel::window::shutdown();
    }
    kestrel::log_config() = {};
  }
  // Pumps until an event of `type` arrives or `tries` pumps passed.
  bool pump_until(uint32_t type, int tries = 200, KestrelEvent* out = nullptr) {
    for (int i = 0; i < tries; ++i) {
      for (const KestrelEvent* e = kestrel::window::poll_events(); e->type != 0; ++e) {
        if (e->type == type) {
          if (out) *out = *e;
          return true;
        }
      }
      SDL_Delay(5);
    }
    return false;
  }

  KestrelConfig config_ = test_config();
  bool opened_ = false;
};

// A window on X with the device brought up on Vulkan.
class GpuFixture : public WindowFixture {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    if (!cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
    open_window();
    ASSERT_TRUE(kestrel::gpu::initialize_webgpu(KestrelBackend_Vulkan, config_.allowSoftwareAdapter))
        << LogCapture::get().dump();
    kestrel::window::show_window();
  }
};

}  // namespace kestrel_test
