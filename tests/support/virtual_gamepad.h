#pragma once
// A virtual SDL joystick of gamepad type with every gamepad axis and button,
// for tests that drive the input road without hardware. SDL's gamepad
// subsystem must be up.
#include <SDL3/SDL_joystick.h>

#include <cstdint>

namespace qvtest {

using RumbleCallback = bool (*)(void* user, uint16_t low, uint16_t high);
using LedCallback = bool (*)(void* user, uint8_t red, uint8_t green, uint8_t blue);

struct VirtualGamepad {
  const char* name = "Test Pad";
  uint16_t vendor = 0, product = 0;  // SDL's GUID and gamepad type follow them
  RumbleCallback rumble = nullptr;   // none: SDL reports no rumble
  LedCallback led = nullptr;         // none: SDL reports no RGB LED
  void* user = nullptr;
};

// The joystick id, 0 when SDL refuses.
inline SDL_JoystickID attachVirtualGamepad(const VirtualGamepad& pad) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = pad.name;
  desc.vendor_id = pad.vendor;
  desc.product_id = pad.product;
  desc.userdata = pad.user;
  desc.Rumble = pad.rumble;
  desc.SetLED = pad.led;
  return SDL_AttachVirtualJoystick(&desc);
}

inline SDL_JoystickID attachVirtualGamepad(const char* name, RumbleCallback rumble = nullptr,
                                           void* user = nullptr) {
  return attachVirtualGamepad(VirtualGamepad{name, 0, 0, rumble, nullptr, user});
}

}  // namespace qvtest
