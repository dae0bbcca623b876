#pragma once
// One record per gamepad SDL reports, keyed by joystick instance id; a
// controller's port is its SDL player index. Main thread only.
#include <SDL3/SDL_gamepad.h>

#include <cstdint>

#include "kestrel/input/pad.h"

namespace kestrel::gamepad {

struct Controller {
  SDL_Gamepad* gamepad = nullptr;
  uint8_t multi_port = 0;
  uint32_t joystick_id = 0;
  uint8_t can_rumble = 1;
  PADDeadZones dead_zones{1, 1, 8000, 8000, 31150, 31150};
  uint16_t vendor = 0, product = 0;
  PADButtonMapping buttons[kPadButtonMappings] = {};
  PADAxisMapping axes[kPadAxisMappings] = {};
  uint16_t rumble_low = 0x7FFF, rumble_high = 0x7FFF;
  uint8_t option = 0;
  uint8_t mapping_loaded = 0;
  uint8_t led_r = 255, led_g = 255, led_b = 255, led_dirty = 1;
  uint8_t has_rgb_led = 0;
};

Controller* controller_for_port(uint32_t port);
Controller* controller_for_joystick(uint32_t joystickId);  // null when unknown
uint32_t joystick_for_port(uint32_t port);  // 0 when no controller holds it
void rumble(uint32_t joystickId, uint16_t low, uint16_t high, uint16_t durationMs);

}  // namespace kestrel::gamepad
