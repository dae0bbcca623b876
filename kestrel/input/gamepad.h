#pragma once
// One record per gamepad SDL reports, keyed by joystick instance id; a
// controller's port is its SDL player index, moved only by the player's port
// preferences (controller_ports.dat). Logs as "kestrel::gamepad". Main thread
// only. The pump's entry points (added, removed, SDL start, shutdown) are
// declared in kestrel/gfx/window_services.h.
#include <SDL3/SDL_gamepad.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrel/input/pad.h"
#include "kestrel/log.h"

namespace kestrel::gamepad {

inline constexpr kestrel::LogModule Log{"kestrel::gamepad"};

struct Controller {
  SDL_Gamepad* gamepad = nullptr;
  uint8_t multi_port = 0;  // GameCube adapter: one mapping record per port, brake rumble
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
// The index-th controller in table order, null when out of range.
Controller* controller_at(uint32_t index);
int32_t index_of(const Controller& controller);
uint32_t joystick_for_port(uint32_t port);  // 0 when no controller holds it
int32_t port_for_joystick(uint32_t joystickId);
std::string controller_name(uint32_t joystickId);
uint32_t controller_count();
uint8_t controller_is_multi_port(uint32_t joystickId);
uint8_t controller_can_rumble(uint32_t joystickId);
bool set_controller_player_index(uint32_t joystickId, int32_t index);
void rumble(uint32_t joystickId, uint16_t low, uint16_t high, uint16_t durationMs);

// Port preferences.
enum PortKind : uint8_t { PortAutomatic = 0, PortNone = 1, PortSpecific = 2 };
struct Identity {
  std::string guid;    // SDL's 32 hexadecimal digits
  std::string serial;  // normalised
};
struct PortPreference {
  uint8_t kind = PortAutomatic;
  Identity identity;
};
// Sets the port's preference (none for a null controller) and saves; ports
// above 3 are ignored. Moves no controller.
void set_port_preference(uint32_t port, const Controller* controller);
const PortPreference& port_preference(uint32_t port);  // port 0..3
void assign_ports();
void ensure_port_preferences();
void load_port_preferences();
void save_port_preferences();
std::filesystem::path port_preferences_path();  // empty without a configuration folder
// Forgets the preferences in memory, so that the next use reads the file again.
void reset_port_preferences();
Identity controller_identity(const Controller& controller);
// 2 exact, 1 same device on another connection, 0 no match.
int match_identity(const Identity& stored, const Identity& candidate);
std::string normalize_serial(std::string_view serial);
void default_rumble(uint16_t* low, uint16_t* high);
void set_default_rumble(uint16_t low, uint16_t high);

}  // namespace kestrel::gamepad

namespace kestrel::input {
// The wheel amounts of the last wheel event of the current pump.
void mouse_wheel(float* x, float* y);
}  // namespace kestrel::input
