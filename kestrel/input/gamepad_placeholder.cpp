// Stand-in for the controller table until gamepad tracking exists: every
// gamepad SDL reports is opened and kept on the player index SDL gave it (all
// ports automatic), without port preferences, logging or the ignored device.
// SDL's input subsystems are not started here, and shutdown stops nothing.
#include <SDL3/SDL_properties.h>

#include <map>

#include "kestrel/gfx/window_services.h"
#include "kestrel/input/gamepad.h"

namespace kestrel::gamepad {

namespace {
std::map<uint32_t, Controller>& table() {
  static std::map<uint32_t, Controller> controllers;
  return controllers;
}
}  // namespace

uint32_t on_gamepad_added(uint32_t joystickId) {
  SDL_Gamepad* pad = SDL_OpenGamepad(joystickId);
  if (!pad) return 0xFFFFFFFFu;
  Controller c;
  c.gamepad = pad;
  c.joystick_id = SDL_GetJoystickID(SDL_GetGamepadJoystick(pad));
  c.vendor = SDL_GetGamepadVendor(pad);
  c.product = SDL_GetGamepadProduct(pad);
  const SDL_PropertiesID props = SDL_GetGamepadProperties(pad);
  c.can_rumble = SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, true);
  c.has_rgb_led = SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false);
  table()[c.joystick_id] = c;
  return c.joystick_id;
}

void on_gamepad_removed(uint32_t joystickId) {
  const auto it = table().find(joystickId);
  if (it == table().end()) return;
  SDL_CloseGamepad(it->second.gamepad);
  table().erase(it);
}

Controller* controller_for_port(uint32_t port) {
  for (auto& [id, c] : table())
    if (SDL_GetGamepadPlayerIndex(c.gamepad) == static_cast<int>(port)) return &c;
  return nullptr;
}

Controller* controller_for_joystick(uint32_t joystickId) {
  const auto it = table().find(joystickId);
  return it == table().end() ? nullptr : &it->second;
}

uint32_t joystick_for_port(uint32_t port) {
  const Controller* c = controller_for_port(port);
  return c ? c->joystick_id : 0;
}

void rumble(uint32_t joystickId, uint16_t low, uint16_t high, uint16_t durationMs) {
  if (Controller* c = controller_for_joystick(joystickId)) SDL_RumbleGamepad(c->gamepad, low, high, durationMs);
}

void init_sdl_input() {}
void shutdown() {}

}  // namespace kestrel::gamepad

namespace kestrel::input {
void set_mouse_wheel(float, float) {}
}  // namespace kestrel::input
