// The setters and getters of the flat interface. Main thread.
#include <SDL3/SDL_hints.h>

#include "kestrel/clock.h"
#include "kestrel/gfx/backend_choice.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gfx/window.h"
#include "kestrel/log.h"

using namespace kestrel;

SDL_Window* kestrel_get_sdl_window() { return window::get_sdl_window(); }

KestrelWindowSize kestrel_get_window_size() { return window::get_window_size(); }

// After start-up this is the back end in use, since kestrel_initialize overwrites the requested
// one.
KestrelBackend kestrel_get_backend() { return library_config().desiredBackend; }

const KestrelBackend* kestrel_get_available_backends(size_t* count) {
  const std::span<const KestrelBackend> list = fallback_backends();
  if (count != nullptr) *count = list.size();
  return list.data();
}

// The log keeps its own copy of the level, taken at start-up, so both have to be written.
void kestrel_set_log_level(int32_t level) {
  library_config().logLevel = level;
  log_config().logLevel = level;
}

void kestrel_set_pause_on_focus_lost(bool pause) { library_config().pauseOnFocusLost = pause; }

void kestrel_set_background_input(bool enabled) {
  library_config().allowJoystickBackgroundEvents = enabled;
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, enabled ? "1" : "0");
}

void kestrel_set_alpha_to_coverage(bool enabled) { set_alpha_to_coverage_value(enabled); }

// Mode 2 is kept, 3 becomes 0, so the stored value is a valid ResampleMode.
void kestrel_set_resample_mode(uint32_t mode) { set_resample_mode_value(mode <= ResampleMode_Bicubic ? mode : 0); }

void kestrel_set_post_process(const PostProcessSettings* settings) {
  set_post_process_value(settings != nullptr ? *settings : PostProcessSettings{});
}

void kestrel_set_clock_speed(float speed) { clock::set_speed(speed); }
float kestrel_get_clock_speed() { return clock::speed(); }

// Sizes are compared, not records, so a resize is requested only when the EFB size changes.
// Forgetting a stored 640 x 480 record requests none, because the default is the same size.
void kestrel_set_render_mode(const void* renderMode) {
  const EfbSize before = get_efb_size();
  set_render_mode_value(renderMode);
  const EfbSize after = get_efb_size();
  if (after.width != before.width || after.height != before.height) window::request_resize();
}

void kestrel_set_render_scale(float scale) {
  // NaN, like a negative scale, means "follow the window".
  if (!(scale >= 0.0f)) scale = 0.0f;
  // Compared after the clamp: setting -2 while the scale is already 0 changes nothing and requests
  // no resize.
  if (scale == render_scale()) return;
  set_render_scale_value(scale);
  window::request_resize();
}

void kestrel_set_window_title(const char* title) { window::set_title(title); }
void kestrel_set_fullscreen(bool fullscreen) { window::set_fullscreen(fullscreen); }
bool kestrel_is_fullscreen() { return window::is_fullscreen(); }
void kestrel_set_window_size(int32_t width, int32_t height) { window::set_size(width, height); }
void kestrel_set_window_position(int32_t x, int32_t y) { window::set_position(x, y); }
void kestrel_center_window() { window::center(); }
