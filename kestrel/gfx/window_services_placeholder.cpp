// Placeholder bodies of the gamepad services the event pump and the library
// call; they do nothing until gamepad tracking exists. A gamepad is reported as
// not opened, since nothing here opens it.
#include "kestrel/gfx/window_services.h"

namespace kestrel::input {
void set_mouse_wheel(float, float) {}
}  // namespace kestrel::input

namespace kestrel::gamepad {
uint32_t on_gamepad_added(uint32_t) { return 0xFFFFFFFFu; }
void on_gamepad_removed(uint32_t) {}
void init_sdl_input() {}
void shutdown() {}
}  // namespace kestrel::gamepad
