#pragma once
// The library's flat, C-callable entry points (module "kestrel"): start-up and
// shutdown, the per-frame event pump, frame begin and end, and the display
// setters and getters. Every entry point is called on the host's main thread
// (the one that called kestrel_initialize) unless noted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrel/gfx/library_config.h"

extern "C" {

// Loads the Vulkan driver on a thread of its own while the host goes on
// starting (driver_warm_up.h); at most once, before kestrel_initialize. A
// host that ends before kestrel_initialize ends at once (_Exit), without
// waiting for it.
void kestrel_warm_up_driver();
// Once per process. Start-up failures are fatal; the back-end fallback walk
// is the only recovery.
KestrelInfo kestrel_initialize(int argc, char** argv, const KestrelConfig* config);
// Once, after the last frame.
void kestrel_shutdown();
// The host is ending, possibly without kestrel_shutdown (its display went
// away): a device or surface lost from now on is logged, not fatal. Any thread.
void kestrel_note_ending();
// The events of this pump, ended by an event of type 0; valid until the next call.
const KestrelEvent* kestrel_update();
// False: nothing may be recorded this iteration and kestrel_end_frame must not be called.
bool kestrel_begin_frame();
void kestrel_end_frame();
size_t kestrel_pending_pipeline_count();

SDL_Window* kestrel_get_sdl_window();
KestrelWindowSize kestrel_get_window_size();
KestrelBackend kestrel_get_backend();
// D3D12, Vulkan, D3D11, Null; `count` (when not null) receives 4.
const KestrelBackend* kestrel_get_available_backends(size_t* count);
void kestrel_set_log_level(int32_t level);
void kestrel_set_pause_on_focus_lost(bool pause);
void kestrel_set_background_input(bool enabled);
void kestrel_set_alpha_to_coverage(bool enabled);
// 0 bilinear, 1 area, 2 bicubic; other values become 0.
void kestrel_set_resample_mode(uint32_t mode);
// Null restores the defaults.
void kestrel_set_post_process(const PostProcessSettings* settings);
void kestrel_set_clock_speed(float speed);
float kestrel_get_clock_speed();
// The console's 60-byte render-mode record, or null to forget it.
void kestrel_set_render_mode(const void* renderMode);
// Negative values become 0 (render targets follow the window).
void kestrel_set_render_scale(float scale);
void kestrel_set_window_title(const char* title);
void kestrel_set_fullscreen(bool fullscreen);
bool kestrel_is_fullscreen();
void kestrel_set_window_size(int32_t width, int32_t height);
void kestrel_set_window_position(int32_t x, int32_t y);
void kestrel_center_window();
// The part of the frame shown, in normalised coordinates; unless x0 < x1 and
// y0 < y1, the whole frame (0, 0, 1, 1).
void kestrel_set_crop_rect(float x0, float y0, float x1, float y1);
// kestrel_get_max_texture_size and kestrel_set_vsync: kestrel/gfx/gpu.h.

}  // extern "C"

namespace kestrel {

// The library's configuration copy with its strings and defaults settled:
// application name "Kestrel", the preference directory of the application for
// both paths, the program's directory as base path, 1 sample, anisotropy 16.
// The strings live in `storage` (they must outlive the configuration).
struct SettledStrings {
  std::string appName, configPath, cachePath, basePath;
};
KestrelConfig settle_config(const KestrelConfig& host, SettledStrings& storage);

}  // namespace kestrel
