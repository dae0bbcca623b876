#pragma once
// A virtual SDL joystick of gamepad type with every gamepad axis and button,
// for tests that drive the input road without hardware. SDL's gamepad
// subsystem must be up.
#include <SDL3/SDL_joystick.h>

#include <cstdint>

namespace qvtest {

using RumbleCallback = bool (*)(void* user, uint16_t low, uint16_t high);

// The joystick id, 0 when SDL refuses.
inline SDL_JoystickID attachVirtualGamepad(const char* name, RumbleCallback rumble = nullptr,
                                           void* user = nullptr) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = name;
  desc.userdata = user;
  desc.Rumble = rumble;
  return SDL_AttachVirtualJoystick(&desc);
}

}  // namespace qvtest
