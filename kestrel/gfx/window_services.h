#pragma once
// What the window's event pump and the library's first update and shutdown
// hand to the input router and the gamepad table. Main thread.
#include <SDL3/SDL_events.h>

#include <cstdint>

#include "kestrel/input/input_event.h"

namespace kestrel::input {
bool is_input_event(const SDL_Event* event);
void route_sdl_event(const SDL_Event* event);
void set_mouse_wheel(float x, float y);
void dispatch_pending();
void update_cursor();
SourceInfo add_gamepad_source(uint32_t joystickId);
void remove_gamepad_source(uint32_t joystickId);
void refresh_gamepad_source(uint32_t joystickId);
namespace detail {
void focus_lost();
}
}  // namespace kestrel::input

namespace kestrel::gamepad {
// Joystick instance id of the opened gamepad, or 0xFFFFFFFF when it is not opened.
uint32_t on_gamepad_added(uint32_t joystickId);
void on_gamepad_removed(uint32_t joystickId);
// SDL's joystick, haptic, gamepad and sensor subsystems (fatal on failure).
void init_sdl_input();
// Stops rumble and closes motion sensors.
void shutdown();
}  // namespace kestrel::gamepad
