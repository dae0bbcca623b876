// Start-up, shutdown, the event pump and the frame calls of the flat interface.
#include "kestrel/gfx/library.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/gfx/backend_choice.h"
#include "kestrel/gfx/driver_warm_up.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library_services.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/window.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/viewport_mode.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/log.h"
#include "kestrel/system_info.h"
#include "kestrel/thread.h"

namespace kestrel {

namespace {

constexpr LogModule LibraryLog{"kestrel"};

// Main thread. The settled strings live as long as the process: the
// configuration copy and KestrelInfo point into them.
struct LibraryState {
  SettledStrings strings;
  bool firstUpdate = false;
};

LibraryState& library() {
  static LibraryState state;
  return state;
}

// A given path is returned as it stands, even an empty one. The string from SDL is allocated for
// the caller, so it is copied and then freed here; if SDL fails and returns null, the result is an
// empty string.
std::string pref_path(const char* given, const std::string& appName) {
  if (given != nullptr) return given;
  char* path = SDL_GetPrefPath(nullptr, appName.c_str());
  std::string result = path != nullptr ? path : "";
  SDL_free(path);
  return result;
}

}  // namespace

// The name is settled first because pref_path derives both default directories from it. The
// pointers are taken only once the strings hold their final values: assigning to `storage` later
// would leave the configuration dangling.
KestrelConfig settle_config(const KestrelConfig& host, SettledStrings& storage) {
  KestrelConfig config = host;
  storage.appName = host.appName != nullptr ? host.appName : "Kestrel";
  storage.configPath = pref_path(host.configPath, storage.appName);
  storage.cachePath = pref_path(host.cachePath, storage.appName);
  const char* base = host.basePath != nullptr ? host.basePath : SDL_GetBasePath();
  storage.basePath = base != nullptr ? base : "";
  config.appName = storage.appName.c_str();
  config.configPath = storage.configPath.c_str();
  config.cachePath = storage.cachePath.c_str();
  config.basePath = storage.basePath.c_str();
  // Zero counts as unset: 0 samples become 1, while a request for 4 stays 4.
  if (config.msaaSamples == 0) config.msaaSamples = 1;
  if (config.maxAnisotropy == 0) config.maxAnisotropy = 16;
  return config;
}

}  // namespace kestrel

using namespace kestrel;

KestrelInfo kestrel_initialize(int, char**, const KestrelConfig* config) {
  gpu::g_ending = false;
  KestrelConfig& copy = library_config();
  copy = config != nullptr ? *config : KestrelConfig{};
  // Set before the first message, so that it already goes to the host's callback at the host's
  // level.
  log_config() = {copy.logLevel, copy.logCallback};
  LibraryLog.info("Kestrel initializing");
  system_info::log_system_info();
  copy = settle_config(copy, library().strings);

  if (!window::initialize()) LibraryLog.fatal("Error initializing window");
  // SDL hands out consecutive event numbers and returns the first, or 0 on failure: a base of
  // 0x8000 means 0x8000 for the resize and 0x8001 for the reconfigure. The base is stored before
  // the event watch is added.
  const uint32_t userEvents = SDL_RegisterEvents(2);
  if (userEvents == 0) LibraryLog.fatal("Failed to allocate user events: {}", SDL_GetError());
  set_user_event_base(userEvents);
  if (!window::add_event_watch()) LibraryLog.fatal("Error initializing SDL event watch");

  const std::optional<KestrelBackend> backend = bring_up_backend(copy.desiredBackend, copy.allowSoftwareAdapter);
  // Called before the result is checked, so it runs whether or not a back end came up.
  gpu::finish_driver_warm_up();
  if (!backend) LibraryLog.fatal("Error creating window: {}", SDL_GetError());
  if (gpu::g_backendType == WGPUBackendType_Null && !window::create_renderer()) {
    LibraryLog.fatal("Failed to initialize SDL renderer: {}", SDL_GetError());
  }
  window::show_window();
  apply_thread_config({"Main thread", 1, 1});

  // Nothing can be drawn without the graphics core: its failure ends start-up.
  if (!gfx::initialize()) LibraryLog.fatal("Error initializing graphics core");
  gx::fifo::init();
  imgui::initialize();
  const KestrelWindowSize size = window::get_window_size();
  LibraryLog.info("Using framebuffer size {}x{} scale {}", size.fbWidth, size.fbHeight, size.scale);
  if (copy.imguiInitCallback != nullptr) copy.imguiInitCallback(&size);
  imgui::create_backends();

  library().firstUpdate = true;
  // Replaces the host's wish with the back end that came up, which kestrel_get_backend then
  // reports.
  copy.desiredBackend = *backend;
  return {*backend, copy.configPath, copy.cachePath, window::get_sdl_window(), size, walk_refused_software_only()};
}

void kestrel_warm_up_driver() { gpu::start_driver_warm_up(); }

void kestrel_note_ending() { gpu::g_ending = true; }

// Ending is noted first, so that a device or surface lost during teardown is logged, not fatal.
// The render worker is flushed before ImGui, the graphics core and the device are shut down; the
// window goes last.
void kestrel_shutdown() {
  gpu::g_ending = true;
  gx::fifo::shutdown();
  gfx::render_worker::flush();
  imgui::shutdown();
  gfx::shutdown();
  gpu::shutdown();
  gamepad::shutdown();
  window::shutdown();
}

const KestrelEvent* kestrel_update() {
  // Gamepad input starts with the first pump after kestrel_initialize, which sets the flag.
  if (library().firstUpdate) {
    library().firstUpdate = false;
    gamepad::init_sdl_input();
  }
  gx::apply_viewport_mode();
  return window::poll_events();
}

bool kestrel_begin_frame() {
  gpu::check_surface_loss();
  // Nothing can be drawn or reconfigured on a lost device; the host's event pump
  // is where a display that went away ends it.
  if (gpu::frames_abandoned()) return false;
  // A window that cannot be presented to gives up its surface, while a paused one keeps it. The
  // first frame after it is presentable again finds g_surface null and configures a new one; if
  // that fails, the frame is skipped.
  if (!window::is_presentable()) {
    gpu::release_surface();
    return false;
  }
  if (window::is_paused()) return false;
  if (gpu::g_surface == nullptr) gpu::reconfigure_surface(true);
  if (gpu::g_surface == nullptr) return false;
  imgui::new_frame(window::get_window_size());
  if (!gfx::begin_frame()) return false;
  gx::fifo::start_frame();
  return true;
}

void kestrel_end_frame() {
  // Draining comes first, so that commands still queued are recorded before the frame is finished.
  gx::fifo::drain();
  gx::fifo::finish_frame();
  gx::texture_cache_end_frame();
  gfx::finish();
  gpu::PresentFrame frame;
  frame.drawData = imgui::snapshot_draw_data();
  // Once the main thread has drawn the ImGui data, the frame carries none, so the present does not
  // draw it again.
  if (imgui::render_on_main_thread(frame.drawData)) frame.drawData = {};
  const WGPUSurfaceConfiguration& surface = gpu::g_graphicsConfig.surfaceConfiguration;
  const gpu::TextureWithSampler& frameTexture = gpu::frame_texture();
  frame.rect = gpu::letterbox_rect(surface.width, surface.height, frameTexture.size.width,
                                   frameTexture.size.height);
  frame.settings = gpu::snapshot_post_process();
  frame.screenshot = gpu::take_screenshot_request();
  // The settings, ImGui data and rectangle were fixed above and move into the callback, so setters
  // called afterwards do not change a frame already handed over.
  gfx::end_frame([frame = std::move(frame)](WGPUCommandEncoder encoder,
                                            std::vector<std::function<void()>> callbacks) {
    gpu::present_frame(frame, encoder, std::move(callbacks));
  });
}

size_t kestrel_pending_pipeline_count() { return gfx::pending_pipeline_count(); }
