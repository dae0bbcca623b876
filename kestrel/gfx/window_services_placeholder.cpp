// Placeholder bodies of the input router and gamepad services the event pump
// and the library call; they do nothing until those integrations exist. A
// gamepad is reported as not opened, since nothing here opens it.
#include "kestrel/gfx/window_services.h"

namespace kestrel::input {
bool is_input_event(const SDL_Event*) { return false; }
void route_sdl_event(const SDL_Event*) {}
void set_mouse_wheel(float, float) {}
void dispatch_pending() {}
void update_cursor() {}
void add_gamepad_source(uint32_t) {}
void remove_gamepad_source(uint32_t) {}
void refresh_gamepad_source(uint32_t) {}
namespace detail {
void focus_lost() {}
}
}  // namespace kestrel::input

namespace kestrel::gamepad {
uint32_t on_gamepad_added(uint32_t) { return 0xFFFFFFFFu; }
void on_gamepad_removed(uint32_t) {}
void init_sdl_input() {}
void shutdown() {}
}  // namespace kestrel::gamepad
