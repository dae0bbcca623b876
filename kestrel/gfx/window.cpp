/*
 * Shared state behind state() holds the window, an optional SDL renderer and the current event
 * batch. Start-up runs initialize, create_window and show_window, and shutdown undoes them.
 * poll_events passes each SDL event through translate_event, which feeds ImGui or the input
 * router, applies size and pause changes and queues KestrelEvents for the host. Sizes come from
 * get_window_size, which fits the window's pixels to the EFB, render scale and texture limit
 * before the GPU targets are resized. Resize requests travel as user events, so the work itself
 * happens inside the pump.
 */
#include "kestrel/gfx/window.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_pixels.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_surface.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kestrel/clock.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/log.h"

namespace kestrel::window {

namespace {

constexpr LogModule WindowLog{"kestrel::window"};

// Main-thread state of the window. The window pointer and the visible flag
// are also read by the render worker's present (and the event watch on the
// thread that pushes an event), the pointer and the fit flag by the FIFO
// processor thread.
struct State {
  // Null before create_window and again after destroy_window.
  std::atomic<SDL_Window*> window{nullptr};
  // Set only by create_renderer, and destroyed before the window it draws to.
  SDL_Renderer* renderer = nullptr;
  // poll_events returns a pointer into this vector, so a batch lasts until the next poll_events or
  // shutdown clears it.
  std::vector<KestrelEvent> events;
  // A deque keeps existing elements in place while it grows. In a vector, short strings would move
  // and the c_str pointers already stored in events would dangle.
  std::deque<std::string> strings;  // drop-event texts, valid until the next pump
  std::atomic<bool> fitEfbAspect{false};  // also read by recording threads
  // Latched by pause_rule the first time the window is seen with input focus.
  bool hasHadFocus = false;
  // The pause state last reported, so that only a change makes an event.
  bool lastPaused = false;
  // The size last applied to the render targets. A scale of 0 marks that none has been applied
  // yet.
  KestrelWindowSize storedSize{};
  // The host's own switch from set_visible, separate from SDL's hidden flag.
  std::atomic<bool> visible{true};
};

State& state() {
  static State s;
  return s;
}

// Logs its own failure, so callers can chain hints with || and stop at the first that fails.
bool set_hint(const char* name, const char* value) {
  if (SDL_SetHint(name, value)) return true;
  WindowLog.error("Error setting {}: {}", name, SDL_GetError());
  return false;
}

void append(uint32_t type) {
  KestrelEvent event{};
  event.type = type;
  state().events.push_back(event);
}

void append_size(uint32_t type, const KestrelWindowSize& size) {
  KestrelEvent event{};
  event.type = type;
  event.payload.windowSize = size;
  state().events.push_back(event);
}

void append_id(uint32_t type, uint32_t id) {
  KestrelEvent event{};
  event.type = type;
  event.payload.controller = id;
  state().events.push_back(event);
}

// Scale is compared exactly: a move to a display with another scale counts as a change even if
// every pixel size stays the same.
bool same_size(const KestrelWindowSize& a, const KestrelWindowSize& b) {
  return a.width == b.width && a.height == b.height && a.fbWidth == b.fbWidth &&
         a.fbHeight == b.fbHeight && a.nativeFbWidth == b.nativeFbWidth &&
         a.nativeFbHeight == b.nativeFbHeight && a.scale == b.scale;
}

// Does nothing when the size equals the stored one. The callers in translate_event queue their
// size event either way, so a host can receive one without the targets having been resized.
void handle_size_change() {
  State& s = state();
  const KestrelWindowSize size = get_window_size();
  if (same_size(size, s.storedSize)) return;
  // The stored scale is 0 before the first size is applied, which keeps that first size from being
  // logged as a change.
  if (size.scale != s.storedSize.scale && s.storedSize.scale > 0) {
    WindowLog.info("Display scale changed to {}", size.scale);
  }
  s.storedSize = size;
  if (s.renderer) {
    // With logical presentation disabled, the render scale alone maps drawing coordinates to
    // pixels: at scale 2, coordinate 100 lands on pixel 200.
    SDL_SetRenderLogicalPresentation(s.renderer, int(size.nativeFbWidth), int(size.nativeFbHeight),
                                     SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_SetRenderScale(s.renderer, size.scale, size.scale);
  }
  gpu::resize_render_targets(size.fbWidth, size.fbHeight, size.nativeFbWidth, size.nativeFbHeight,
                             false);
}

// Tells the clock and the host about a change of pause state, once per change. lastPaused starts
// as false, so a window that is paused at the first check does produce a Paused event.
void update_pause_state() {
  State& s = state();
  const bool paused = is_paused();
  if (paused == s.lastPaused) return;
  s.lastPaused = paused;
  clock::set_paused(clock::kPauseWindowPaused, paused);
  append(paused ? KestrelEvent_Paused : KestrelEvent_Unpaused);
}

bool is_drop_event(uint32_t type) {
  return type == SDL_EVENT_DROP_FILE || type == SDL_EVENT_DROP_TEXT ||
         type == SDL_EVENT_DROP_BEGIN || type == SDL_EVENT_DROP_COMPLETE ||
         type == SDL_EVENT_DROP_POSITION;
}

// The event is taken by value because the drop pointers are rewritten in the copy. Events derived
// from it are queued first, and the raw SDL event always follows them.
void translate_event(SDL_Event event) {
  State& s = state();
  SDL_Window* owner = SDL_GetWindowFromEvent(&event);
  // Events tied to no window, such as gamepad or user events, count as belonging to this one.
  const bool belongs = owner == nullptr || owner == s.window;
  bool route = false;
  if (belongs) {
    if (input::is_input_event(&event)) {
      // Only marked here: routing waits until after the switch, so changes made there are already
      // in place.
      route = true;
    } else {
      imgui::process_event(event);
    }
  }

  // The user event types are known only at run time, so they are compared in the default case
  // instead of having case labels. Base asks for a resize and base + 1 for a surface reconfigure;
  // a base of 0 turns both off.
  const uint32_t base = user_event_base();
  switch (event.type) {
    case SDL_EVENT_QUIT: append(KestrelEvent_Exit); break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      if (belongs) append(KestrelEvent_Exit);
      break;
    case SDL_EVENT_WINDOW_MOVED:
      if (belongs) {
        KestrelEvent moved{};
        moved.type = KestrelEvent_WindowMoved;
        moved.payload.moved = {event.window.data1, event.window.data2};
        s.events.push_back(moved);
      }
      break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
      if (belongs) {
        handle_size_change();
        append_size(KestrelEvent_WindowResized, get_window_size());
      }
      break;
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
      if (belongs) {
        handle_size_change();
        append_size(KestrelEvent_DisplayScaleChanged, get_window_size());
      }
      break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      if (belongs) input::detail::focus_lost();
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      if (belongs) input::set_mouse_wheel(event.wheel.x, event.wheel.y);
      break;
    case SDL_EVENT_GAMEPAD_ADDED: {
      const uint32_t id = gamepad::on_gamepad_added(event.gdevice.which);
      // An id of 0 or 0xFFFFFFFF gets no input source, but the host still receives ControllerAdded
      // carrying that id.
      if (id != 0 && id != 0xFFFFFFFFu) input::add_gamepad_source(id);
      append_id(KestrelEvent_ControllerAdded, id);
      break;
    }
    case SDL_EVENT_GAMEPAD_REMOVED:
      // The input source goes before the gamepad entry, the reverse of the order in which they
      // were added.
      input::remove_gamepad_source(event.gdevice.which);
      gamepad::on_gamepad_removed(event.gdevice.which);
      append_id(KestrelEvent_ControllerRemoved, event.gdevice.which);
      break;
    case SDL_EVENT_GAMEPAD_REMAPPED: input::refresh_gamepad_source(event.gdevice.which); break;
    default:
      if (base != 0 && event.type == base) {
        handle_size_change();
        append_size(KestrelEvent_WindowResized, get_window_size());
      } else if (base != 0 && event.type == base + 1) {
        gpu::reconfigure_surface(false);
      }
      break;
  }

  if (route) input::route_sdl_event(&event);
  // Checked for each event rather than once per pump, so Paused or Unpaused is queued ahead of the
  // raw copy of the event being handled.
  if (belongs) update_pause_state();
  if (is_drop_event(event.type)) {
    // SDL owns these strings and may free them once events are pumped again. The copies live until
    // the next poll_events clears them.
    if (event.drop.source) event.drop.source = s.strings.emplace_back(event.drop.source).c_str();
    if (event.drop.data) event.drop.data = s.strings.emplace_back(event.drop.data).c_str();
  }
  KestrelEvent raw{};
  raw.type = KestrelEvent_SDLEvent;
  raw.payload.sdl = event;
  s.events.push_back(raw);
}

bool SDLCALL event_watch(void*, SDL_Event* event) {
  // Ownership is all the watch looks at; every event goes on to the queue.
  (void)(SDL_GetWindowFromEvent(event) == state().window);
  return true;
}

}  // namespace

// Stops at the first step that fails and leaves the earlier ones in effect.
bool initialize() {
  State& s = state();
  if (!set_hint("SDL_ORIENTATIONS", "LandscapeLeft LandscapeRight")) return false;
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
    WindowLog.error("Error initializing SDL: {}", SDL_GetError());
    return false;
  }
  // The host may have called set_visible before this point, so the clock is brought in line with
  // the flag.
  clock::set_paused(clock::kPauseNotVisible, !s.visible);
  const KestrelConfig& config = library_config();
  // The two "0" hints stop SDL from making mouse events out of touches and touches out of mouse
  // input, so one press is not reported twice.
  if (!set_hint("SDL_SCREENSAVER_INHIBIT_ACTIVITY_NAME", config.appName ? config.appName : "Kestrel") ||
      !set_hint("SDL_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE", "1") ||
      !set_hint("SDL_TOUCH_MOUSE_EVENTS", "0") || !set_hint("SDL_MOUSE_TOUCH_EVENTS", "0")) {
    return false;
  }
  if (!SDL_DisableScreenSaver()) {
    WindowLog.error("Error disabling screensaver: {}", SDL_GetError());
    return false;
  }
  if (config.allowJoystickBackgroundEvents &&
      !set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1")) {
    return false;
  }
  return true;
}

// shutdown must pass the same callback and user pointer to remove the watch.
bool add_event_watch() {
  if (SDL_AddEventWatch(event_watch, nullptr)) return true;
  WindowLog.error("Error adding SDL event watch: {}", SDL_GetError());
  return false;
}

bool create_window(KestrelBackend backend) {
  const KestrelConfig& config = library_config();
  const SDL_PropertiesID props = SDL_CreateProperties();
  // Shared exit for each property failure: it reads the SDL error before the property set is
  // destroyed, then frees the set.
  const auto fail = [&](const char* name) {
    WindowLog.error("Failed to set {}: {}", name, SDL_GetError());
    SDL_DestroyProperties(props);
    return false;
  };
  if (!SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING,
                             config.appName ? config.appName : "Kestrel")) {
    return fail(SDL_PROP_WINDOW_CREATE_TITLE_STRING);
  }
  // One negative coordinate discards both: (-1, 200) leaves the whole placement to the system.
  const bool undefinedPosition = config.windowX < 0 || config.windowY < 0;
  const int64_t x = undefinedPosition ? SDL_WINDOWPOS_UNDEFINED : config.windowX;
  const int64_t y = undefinedPosition ? SDL_WINDOWPOS_UNDEFINED : config.windowY;
  if (!SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, x)) {
    return fail(SDL_PROP_WINDOW_CREATE_X_NUMBER);
  }
  if (!SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, y)) {
    return fail(SDL_PROP_WINDOW_CREATE_Y_NUMBER);
  }
  // A zero on either side selects 1280x960. Otherwise each side is raised to its minimum
  // separately, so 320x700 becomes 640x700.
  const bool defaultSize = config.windowWidth == 0 || config.windowHeight == 0;
  const int64_t width = defaultSize ? 1280 : std::max(config.windowWidth, 640);
  const int64_t height = defaultSize ? 960 : std::max(config.windowHeight, 480);
  if (!SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, width)) {
    return fail(SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER);
  }
  if (!SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, height)) {
    return fail(SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER);
  }
  // Created hidden, and pause_rule reports a hidden window as paused until show_window reveals it.
  SDL_WindowFlags flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (config.startFullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  if (!SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, int64_t(flags))) {
    return fail(SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER);
  }
  // Back ends other than Null bring their own graphics context, so SDL is told not to prepare one
  // for the window.
  if (backend != KestrelBackend_Null &&
      !SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN, true)) {
    return fail(SDL_PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN);
  }
  SDL_Window* window = SDL_CreateWindowWithProperties(props);
  SDL_DestroyProperties(props);
  if (!window) {
    WindowLog.error("Failed to create window: {}", SDL_GetError());
    return false;
  }
  // Must be stored before set_icon, which takes the window from the state and returns early on
  // null.
  state().window = window;
  SDL_SetWindowMinimumSize(window, 640, 480);
  set_icon();
  return true;
}

// The renderer goes first because it depends on the window. The exchange clears the shared pointer
// before the window is destroyed, and a second call finds nothing left to do.
void destroy_window() {
  State& s = state();
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  s.renderer = nullptr;
  if (SDL_Window* window = s.window.exchange(nullptr)) SDL_DestroyWindow(window);
}

void set_icon() {
  const KestrelConfig& config = library_config();
  if (!config.iconData || !state().window) return;
  // Red sits in the lowest byte and alpha in the highest, which on a little-endian machine is R,
  // G, B, A in memory.
  const SDL_PixelFormat format =
      SDL_GetPixelFormatForMasks(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
  // SDL does not copy the pixels, so iconData must stay alive until the surface is destroyed
  // below. Rows are packed, four bytes per pixel with no padding.
  SDL_Surface* icon =
      SDL_CreateSurfaceFrom(int(config.iconWidth), int(config.iconHeight), format,
                            const_cast<uint8_t*>(config.iconData), int(config.iconWidth * 4));
  if (!icon) WindowLog.fatal("Failed to create icon surface: {}", SDL_GetError());
  if (!SDL_SetWindowIcon(state().window, icon)) {
    WindowLog.warn("Failed to set window icon: {}", SDL_GetError());
  }
  SDL_DestroySurface(icon);
}

// Needs an existing window. The vsync value -1 is SDL's adaptive mode, and the property set is
// freed on success and failure alike.
bool create_renderer() {
  State& s = state();
  if (!s.window) return false;
  const SDL_PropertiesID props = SDL_CreateProperties();
  bool ok = true;
  if (!SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, s.window)) {
    WindowLog.error("Failed to set {}: {}", SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, SDL_GetError());
    ok = false;
  } else if (!SDL_SetNumberProperty(props, SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, -1)) {
    WindowLog.error("Failed to set {}: {}", SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, SDL_GetError());
    ok = false;
  }
  if (ok) {
    s.renderer = SDL_CreateRendererWithProperties(props);
    if (!s.renderer) {
      WindowLog.error("Failed to create renderer: {}", SDL_GetError());
      ok = false;
    }
  }
  SDL_DestroyProperties(props);
  return ok;
}

void show_window() {
  State& s = state();
  if (s.window && !SDL_ShowWindow(s.window)) WindowLog.warn("Failed to show window: {}", SDL_GetError());
}

const KestrelEvent* poll_events() {
  State& s = state();
  s.events.clear();
  s.strings.clear();
  // Wheel movement lasts for one pump: it is cleared here and set again only if a wheel event
  // arrives.
  input::set_mouse_wheel(0, 0);
  SDL_Event event;
  if (is_paused()) {
    // A paused host does not spin: wait for the one event that may unpause it.
    if (SDL_WaitEvent(&event)) {
      translate_event(event);
    } else {
      WindowLog.warn("SDL_WaitEvent failed: {}", SDL_GetError());
    }
  }
  while (SDL_PollEvent(&event)) translate_event(event);
  // Runs after the queue is drained, so the input code sees the whole batch at once.
  input::dispatch_pending();
  input::update_cursor();
  // The terminator lets the host walk the array without a count, and it keeps the vector from
  // being empty when data() is returned.
  append(KestrelEvent_None);
  return s.events.data();
}

bool quit_requested() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
  // SDL allows pumping on the main thread only.
  if (SDL_IsMainThread()) SDL_PumpEvents();
  return SDL_HasEvent(SDL_EVENT_QUIT) || SDL_HasEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
}

bool is_presentable() {
  const State& s = state();
  return s.window != nullptr && s.visible;
}

// A window that is hidden or not presentable pauses whatever the focus setting is. Once it has had
// focus, minimising it or losing focus pauses only if pauseOnFocusLost is set.
bool pause_rule(bool presentable, SDL_WindowFlags flags, bool& hasHadFocus, bool pauseOnFocusLost) {
  if (!presentable || (flags & SDL_WINDOW_HIDDEN)) return true;
  if (!hasHadFocus) {
    // The first check after creation never pauses for lack of focus.
    hasHadFocus = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    return false;
  }
  const bool away = (flags & SDL_WINDOW_MINIMIZED) || !(flags & SDL_WINDOW_INPUT_FOCUS);
  return away && pauseOnFocusLost;
}

// More than a query: it can latch hasHadFocus. The early return also keeps a null window away from
// SDL_GetWindowFlags.
bool is_paused() {
  State& s = state();
  if (!is_presentable()) return true;
  return pause_rule(true, SDL_GetWindowFlags(s.window), s.hasHadFocus,
                    library_config().pauseOnFocusLost);
}

// Scales the EFB, then widens or heightens it to the window's aspect, so the scaled EFB still fits
// inside. For 640x480 at scale 2 and aspect 16:9, height stays 960 and width becomes 1707; at
// aspect 1, width stays 1280 and height becomes 1280.
RenderSize fit_render_scale(float efbW, float efbH, float scale, float aspect) {
  // Written as !(x > 0) so that NaN is caught along with zero and negatives. The result is then
  // the unscaled EFB, at least 1 on each side.
  if (!(efbW > 0) || !(efbH > 0) || !(scale > 0) || !(aspect > 0)) {
    return {uint32_t(std::max(1.0f, efbW)), uint32_t(std::max(1.0f, efbH))};
  }
  const long sw = std::lroundf(efbW * scale);
  const long sh = std::lroundf(scale * efbH);
  if (aspect >= efbW / efbH) {
    const long height = std::max(1L, sh);
    const long width = std::max(1L, std::lroundf(float(height) * aspect));
    return {uint32_t(width), uint32_t(height)};
  }
  const long width = std::max(1L, sw);
  const long height = std::max(1L, std::lroundf(float(width) / aspect));
  return {uint32_t(width), uint32_t(height)};
}

// At 4:3, 1920x1080 is too wide and becomes 1440x1080, while 1000x1000 is too tall and becomes
// 1000x750. A zero side is returned as 1.
RenderSize fit_aspect(uint32_t w, uint32_t h, float aspect) {
  if (w == 0 || h == 0 || !(aspect > 0)) return {std::max(1u, w), std::max(1u, h)};
  if (float(w) / float(h) > aspect) {
    return {uint32_t(std::max(1L, std::lroundf(float(h) * aspect))), h};
  }
  return {w, uint32_t(std::max(1L, std::lroundf(float(w) / aspect)))};
}

RenderSize clamp_to_texture_size(uint32_t w, uint32_t h, uint32_t maxSize) {
  if (maxSize == 0 || (w <= maxSize && h <= maxSize)) return {w, h};
  // The smaller factor serves both sides and so keeps the aspect: 16384x4096 with a limit of 8192
  // gives 0.5 and 8192x2048. The clamp keeps a very thin side from truncating to 0.
  const double factor = std::min(double(maxSize) / h, double(maxSize) / w);
  const auto scaled = [&](uint32_t v) {
    return std::clamp<uint32_t>(uint32_t(double(v) * factor), 1u, maxSize);
  };
  return {scaled(w), scaled(h)};
}

// Returns all zeros without a window. The steps build on each other: render scale, then EFB
// aspect, then the texture limit, which comes last so that no earlier step can exceed it.
KestrelWindowSize get_window_size() {
  SDL_Window* window = state().window;
  if (!window) return {};
  int w = 0, h = 0, pw = 0, ph = 0;
  if (!SDL_GetWindowSize(window, &w, &h)) WindowLog.fatal("Failed to get window size: {}", SDL_GetError());
  if (!SDL_GetWindowSizeInPixels(window, &pw, &ph)) {
    WindowLog.fatal("Failed to get window size in pixels: {}", SDL_GetError());
  }
  // Window pixels are the starting point and remain the framebuffer size when no render scale is
  // set.
  RenderSize size{uint32_t(pw), uint32_t(ph)};
  const EfbSize efb = get_efb_size();
  const float scale = render_scale();
  if (scale > 0) {
    size = fit_render_scale(float(efb.width), float(efb.height), scale, float(pw) / float(ph));
  }
  if (state().fitEfbAspect && efb.width != 0 && efb.height != 0) {
    size = fit_aspect(size.width, size.height, float(efb.width) / float(efb.height));
  }
  size = clamp_to_texture_size(size.width, size.height, gpu::g_maxTextureSize.load());
  // w and h are in window units, which differ from pixels on dense displays: a width of 1280 may
  // be 2560 pixels.
  return {uint32_t(w), uint32_t(h), size.width, size.height, uint32_t(pw), uint32_t(ph),
          SDL_GetWindowDisplayScale(window)};
}

SDL_Window* get_sdl_window() { return state().window; }
SDL_Renderer* get_sdl_renderer() { return state().renderer; }

// Index 0 is handled as a resize and 1 as a surface reconfigure, both in translate_event.
bool push_user_event(uint32_t index) {
  SDL_Event event{};
  event.type = user_event_base() + index;
  return SDL_PushEvent(&event);
}

void request_resize() {
  if (!state().window) return;
  if (!push_user_event(0)) WindowLog.warn("Failed to push SDL event for future resize: {}", SDL_GetError());
}

// The exchange stores and compares in one step, so repeating a value queues no resize. The flag is
// kept even when there is no window yet.
void set_fit_efb_aspect(bool fit) {
  State& s = state();
  if (s.fitEfbAspect.exchange(fit) == fit) return;
  request_resize();
}

// The clock reacts at once; the host's Paused or Unpaused event comes later, from the pump.
void set_visible(bool visible) {
  state().visible = visible;
  clock::set_paused(clock::kPauseNotVisible, !visible);
}

// Like the setters below, it only logs a failure and does not report it to the caller.
void set_title(const char* title) {
  if (!SDL_SetWindowTitle(state().window, title)) {
    WindowLog.warn("Failed to set window title: {}", SDL_GetError());
  }
}

void set_fullscreen(bool fullscreen) {
  if (!SDL_SetWindowFullscreen(state().window, fullscreen)) {
    WindowLog.warn("Failed to set window fullscreen: {}", SDL_GetError());
  }
}

// SDL may apply a fullscreen request later, so the old state can still show right after
// set_fullscreen.
bool is_fullscreen() {
  return (SDL_GetWindowFlags(state().window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void set_size(int32_t width, int32_t height) {
  // A maximised window has to be restored before it can take a new size. A failed restore is
  // logged and the resize is still tried.
  if (!SDL_RestoreWindow(state().window)) {
    WindowLog.warn("Failed to un-maximize window: {}", SDL_GetError());
  }
  if (!SDL_SetWindowSize(state().window, width, height)) {
    WindowLog.warn("Failed to set window size: {}", SDL_GetError());
  }
}

void set_position(int32_t x, int32_t y) {
  if (!SDL_SetWindowPosition(state().window, x, y)) {
    WindowLog.warn("Failed to set window position: {}", SDL_GetError());
  }
}

void center() {
  if (!SDL_SetWindowPosition(state().window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED)) {
    WindowLog.warn("Failed to center window: {}", SDL_GetError());
  }
}

// The watch is removed first because it reads the window pointer, and SDL_Quit comes last because
// the calls before it need SDL running. The fields are reset for a later initialize, except
// visible, which keeps the host's setting.
void shutdown() {
  SDL_RemoveEventWatch(event_watch, nullptr);
  destroy_window();
  if (!SDL_EnableScreenSaver()) WindowLog.warn("Error enabling screensaver: {}", SDL_GetError());
  State& s = state();
  s.events.clear();
  s.strings.clear();
  s.fitEfbAspect = false;
  s.hasHadFocus = false;
  s.lastPaused = false;
  s.storedSize = {};
  SDL_Quit();
}

}  // namespace kestrel::window
