/*
 * Translates SDL events into the router's own events and keeps the system cursor in step with what
 * the layers ask for. route_sdl_event builds one InputEvent, converting units and signs on the
 * way, and passes it on together with the original event. Mouse input also refreshes the cursor
 * before routing. The shared Cursor record holds the wanted mode and what was last applied, so
 * apply_cursor_mode calls SDL only on a change. The gamepad functions add, remove and refresh
 * router sources by joystick id.
 */
#include "kestrel/input/sdl_events.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>

#include "kestrel/gfx/window.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/input/router.h"

namespace kestrel::input {

namespace {

// Two seconds, in the nanoseconds that SDL uses for event timestamps and SDL_GetTicksNS.
constexpr uint64_t kAutoHideNs = 2'000'000'000ull;

// mode is what the layers want; relative and shown mirror what was last applied to SDL and must
// change only together with it.
struct Cursor {
  int32_t mode = CursorNormal;
  uint64_t last_activity = 0;
  bool relative = false;
  bool shown = true;
};

Cursor& cursor() {
  static Cursor c;
  return c;
}

uint16_t mod_state() { return static_cast<uint16_t>(SDL_GetModState()); }

// Mouse activity makes an auto-hidden cursor reappear before the event is routed.
void note_mouse_activity(uint64_t timestamp) {
  Cursor& c = cursor();
  // Recorded in every mode, so a later switch to auto-hide counts from the last real activity.
  c.last_activity = timestamp;
  if (c.mode == CursorAutoHide) apply_cursor_mode(timestamp);
}

SDL_MouseID mouse_id(const SDL_Event& e) {
  switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION: return e.motion.which;
    case SDL_EVENT_MOUSE_WHEEL: return e.wheel.which;
    default: return e.button.which;
  }
}

InputEvent from_mouse(const SDL_Event& e) {
  InputEvent event{mouse_source(), e.common.timestamp, {}};
  if (e.type == SDL_EVENT_MOUSE_MOTION) {
    event.payload = PointerEvent{0, PointerMove, e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel, 0, 0,
                                 mod_state()};
  } else if (e.type == SDL_EVENT_MOUSE_WHEEL) {
    // A flipped wheel reports reversed values, which m undoes. The vertical value is then negated:
    // y = 1 becomes -1 in normal mode and 1 in flipped mode.
    const float m = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    event.payload = WheelEvent{e.wheel.mouse_x, e.wheel.mouse_y, m * e.wheel.x, m * -e.wheel.y, mod_state()};
  } else {
    event.payload = PointerEvent{0, e.button.down ? PointerDown : PointerUp, e.button.x, e.button.y, 0, 0,
                                 e.button.button, 0, mod_state()};
  }
  return event;
}

InputEvent from_finger(const SDL_Event& e) {
  const WindowPoint at = to_window_coords(e.tfinger.x, e.tfinger.y);
  // The movement can go through the same conversion because that only scales and adds no offset.
  const WindowPoint delta = to_window_coords(e.tfinger.dx, e.tfinger.dy);
  return {touch_source(), e.common.timestamp,
          PointerEvent{e.tfinger.fingerID, finger_phase(e.type), at.x, at.y, delta.x, delta.y, 0,
                       e.tfinger.pressure, 0}};
}

// The router completes the gamepad's SourceInfo; an unknown joystick gets id 0.
InputEvent from_gamepad(const SDL_Event& e, uint32_t joystickId, Payload payload) {
  InputEvent event{{}, e.common.timestamp, std::move(payload)};
  // Source ids start at 1, so the router finds no source for id 0 and drops the event.
  event.source.id = gamepad_source_id(joystickId);
  return event;
}

}  // namespace

// Relies on the order of SDL's event constants; the four ranges cover the same types that
// route_sdl_event handles.
bool is_input_event(const SDL_Event* event) {
  const uint32_t t = event->type;
  return (t >= SDL_EVENT_KEY_DOWN && t <= SDL_EVENT_TEXT_INPUT) ||
         (t >= SDL_EVENT_MOUSE_MOTION && t <= SDL_EVENT_MOUSE_WHEEL) ||
         (t >= SDL_EVENT_GAMEPAD_AXIS_MOTION && t <= SDL_EVENT_GAMEPAD_BUTTON_UP) ||
         (t >= SDL_EVENT_FINGER_DOWN && t <= SDL_EVENT_FINGER_CANCELED);
}

void route_sdl_event(const SDL_Event* e) {
  InputEvent event;
  switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      event = {keyboard_source(), e->common.timestamp,
               KeyEvent{e->key.scancode, e->key.key, e->key.mod, e->key.down, e->key.repeat}};
      break;
    case SDL_EVENT_TEXT_EDITING:
      event = {keyboard_source(), e->common.timestamp,
               TextEditingEvent{e->edit.text ? e->edit.text : "", e->edit.start, e->edit.length}};
      break;
    case SDL_EVENT_TEXT_INPUT:
      event = {keyboard_source(), e->common.timestamp, TextInputEvent{e->text.text ? e->text.text : ""}};
      break;
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL: {
      // The same touch also arrives as finger events, so routing this one would deliver it twice
      // and wake a hidden cursor.
      if (mouse_id(*e) == SDL_TOUCH_MOUSEID) return;  // made by SDL from a touch
      event = from_mouse(*e);
      note_mouse_activity(e->common.timestamp);
      break;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      event = from_gamepad(*e, e->gaxis.which,
                           GamepadAxisEvent{e->gaxis.axis, normalize_gamepad_axis(e->gaxis.axis, e->gaxis.value)});
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      event = from_gamepad(*e, e->gbutton.which, GamepadButtonEvent{e->gbutton.button, e->gbutton.down});
      break;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED: event = from_finger(*e); break;
    default: return;
  }
  router().route_event(std::move(event), e);
}

SourceInfo add_gamepad_source(uint32_t joystickId) {
  const char* name = SDL_GetGamepadNameForID(joystickId);
  // A pad that is already connected returns its existing source without a second announcement. For
  // a new one the snapshot supplies the buttons and axes held at that moment.
  return router().find_or_add_gamepad(joystickId, name ? name : "Controller", snapshot_gamepad(joystickId));
}

InputState snapshot_gamepad(uint32_t joystickId) {
  InputState state;
  SDL_Gamepad* pad = SDL_GetGamepadFromID(joystickId);
  // A pad that SDL has not opened gives a state with nothing pressed.
  if (!pad) return state;
  for (uint32_t b = 0; b < kGamepadButtonCount; ++b)
    if (SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b))) state.gamepad_buttons |= 1u << b;
  for (uint32_t a = 0; a < kGamepadAxisCount; ++a)
    state.axes[a] = normalize_gamepad_axis(a, SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(a)));
  return state;
}

void remove_gamepad_source(uint32_t joystickId) { router().remove_gamepad(joystickId); }
void refresh_gamepad_source(uint32_t joystickId) { router().notify_gamepad_remapped(joystickId); }

// Has to be called regularly: an idle auto-hidden cursor disappears only when this runs after the
// delay has passed, as no mouse event comes to trigger it.
void update_cursor() {
  const uint64_t now = SDL_GetTicksNS();
  cursor().mode = query_cursor_mode();
  apply_cursor_mode(now);
}

void apply_cursor_mode(uint64_t now) {
  SDL_Window* window = window::get_sdl_window();
  // The stored flags stay untouched without a window, so the change is applied on a later call.
  if (!window) return;
  Cursor& c = cursor();
  // With the last activity at 5 s, the cursor is shown at 6.9 s and hidden from 7 s on. Relative
  // mode matches neither case, so it hides the cursor too.
  const bool shown = c.mode == CursorNormal || (c.mode == CursorAutoHide && now < c.last_activity + kAutoHideNs);
  const bool relative = c.mode == CursorRelative;
  if (relative != c.relative) {
    SDL_SetWindowRelativeMouseMode(window, relative);
    c.relative = relative;
  }
  if (shown == c.shown) return;
  if (shown) {
    SDL_ShowCursor();
  } else {
    SDL_HideCursor();
  }
  c.shown = shown;
  imgui::set_cursor_hidden(!shown);
}

float normalize_gamepad_axis(uint32_t axis, int16_t raw) {
  // Raw -32768 gives slightly less than -1 and is raised to -1, while 32767 gives exactly 1. Axes
  // 4 and 5 have a floor of 0.
  const float v = static_cast<float>(raw) / 32767.0f;
  const float lower = axis == 4 || axis == 5 ? 0.0f : -1.0f;
  return v > 1.0f ? 1.0f : std::max(v, lower);
}

uint32_t finger_phase(uint32_t type) {
  switch (type) {
    case SDL_EVENT_FINGER_DOWN: return PointerDown;
    case SDL_EVENT_FINGER_UP: return PointerUp;
    case SDL_EVENT_FINGER_CANCELED: return PointerCancel;
    default: return PointerMove;
  }
}

// Scales window fractions to window units: x = 0.5 in a window 1280 wide gives 640.
WindowPoint to_window_coords(float x, float y) {
  const KestrelWindowSize size = window::get_window_size();
  return {x * static_cast<float>(size.width), y * static_cast<float>(size.height)};
}

}  // namespace kestrel::input
