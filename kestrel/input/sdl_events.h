#pragma once
// SDL3 input events into router events, the router's gamepad sources kept in
// step with SDL's gamepads, and the mouse cursor shown, hidden or captured as
// the layers ask. The pump's entry points are declared in
// kestrel/gfx/window_services.h. Main thread only, inside the event pump.
#include <SDL3/SDL_events.h>

#include <cstdint>

#include "kestrel/input/input_event.h"

namespace kestrel::input {

// Sticks -1..1, triggers (axes 4 and 5) 0..1.
float normalize_gamepad_axis(uint32_t axis, int16_t raw);
uint32_t finger_phase(uint32_t sdlEventType);
struct WindowPoint {
  float x, y;
};
// A normalised (0..1) position scaled to window coordinates.
WindowPoint to_window_coords(float x, float y);
InputState snapshot_gamepad(uint32_t joystickId);
// Makes SDL's cursor agree with the current cursor mode at time `now` (ns).
void apply_cursor_mode(uint64_t now);

}  // namespace kestrel::input
