#pragma once
// The program's one SDL3 window: start-up, creation per back end, the event pump
// that turns SDL events into KestrelEvents, pause rules, sizes and setters.
// Module "kestrel::window". Main thread, except get_window_size and
// quit_requested (any thread).
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <cstdint>

#include "kestrel/gfx/library_config.h"

namespace kestrel::window {

bool initialize();
bool add_event_watch();
bool create_window(KestrelBackend backend);
void destroy_window();
void set_icon();
bool create_renderer();
void show_window();
const KestrelEvent* poll_events();
// Whether a quit request (SIGTERM or SIGINT, which SDL turns into a quit
// event, or the window closed) waits in the event queue, where it stays for
// the host's pump: for a wait outside that pump. On the main thread the
// system's events are pumped first; elsewhere a request the main thread has
// not pumped yet is not seen. Any thread.
bool quit_requested();
bool is_paused();
bool is_presentable();
KestrelWindowSize get_window_size();
SDL_Window* get_sdl_window();
SDL_Renderer* get_sdl_renderer();
void request_resize();
bool push_user_event(uint32_t index);
void set_fit_efb_aspect(bool fit);
void set_visible(bool visible);
void set_title(const char* title);
void set_fullscreen(bool fullscreen);
bool is_fullscreen();
void set_size(int32_t width, int32_t height);
void set_position(int32_t x, int32_t y);
void center();
void shutdown();

// Brackets every surface creation, release and presentation; here the window
// system needs nothing, so acquire hands the window back and release does nothing.
inline SDL_Window* acquire_surface_access(SDL_Window* window) { return window; }
inline void release_surface_access(SDL_Window*) {}

struct RenderSize {
  uint32_t width, height;
};
// Render size for a render scale over the EFB, keeping the window's aspect.
RenderSize fit_render_scale(float efbW, float efbH, float scale, float aspect);
// (w, h) shrunk on one axis to `aspect`.
RenderSize fit_aspect(uint32_t w, uint32_t h, float aspect);
// The pause rules on given facts; updates hasHadFocus on the checks before the
// window first had focus.
bool pause_rule(bool presentable, SDL_WindowFlags flags, bool& hasHadFocus, bool pauseOnFocusLost);
// Both sides scaled down so neither exceeds `maxSize` (0: no limit).
RenderSize clamp_to_texture_size(uint32_t w, uint32_t h, uint32_t maxSize);

}  // namespace kestrel::window
