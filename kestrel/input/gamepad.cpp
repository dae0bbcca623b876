// The controller table: gamepads opened as SDL reports them, rumble, and SDL's
// input subsystems. Port assignment lives in port_preferences.cpp.
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_properties.h>

#include <map>

#include "kestrel/gfx/window_services.h"
#include "kestrel/input/gamepad.h"
#include "kestrel/input/sensors.h"

namespace kestrel::gamepad {

namespace {

// on_gamepad_added closes a device with this vendor and product again and never gives it a record.
constexpr uint16_t kIgnoredVendor = 0x05AC, kIgnoredProduct = 0x0003;
constexpr uint16_t kAdapterVendor = 0x057E, kAdapterProduct = 0x0337;
constexpr uint16_t kSwitchProduct2073 = 0x2073;

// Holds the records in ascending instance id, the order controller_at and index_of count in. Map
// nodes do not move, so a Controller pointer stays valid while others come and go, until its own
// record is erased.
std::map<uint32_t, Controller>& table() {
  static std::map<uint32_t, Controller> controllers;
  return controllers;
}

const char* name_or_unknown(SDL_Gamepad* pad) {
  const char* name = SDL_GetGamepadName(pad);
  return name ? name : "unknown";
}

// Fills in what SDL knows about an open gamepad. The mapping tables stay empty and mapping_loaded
// stays 0 until __PADLoadMapping runs.
Controller make_record(SDL_Gamepad* pad) {
  Controller c;
  c.gamepad = pad;
  c.vendor = SDL_GetGamepadVendor(pad);
  c.product = SDL_GetGamepadProduct(pad);
  c.multi_port = c.vendor == kAdapterVendor && c.product == kAdapterProduct;
  c.joystick_id = SDL_GetJoystickID(SDL_GetGamepadJoystick(pad));
  const SDL_PropertiesID props = SDL_GetGamepadProperties(pad);
  // The last argument applies when the property is not set: rumble is then assumed, an RGB light
  // is not.
  c.can_rumble = SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, true);
  c.has_rgb_led = SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false);
  const bool switch2073 = SDL_GetGamepadType(pad) == SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO &&
                          c.product == kSwitchProduct2073;
  // Switches off the default of 1 for these devices; a mapping file read later brings its own dead
  // zones and overrides this.
  if (c.multi_port || switch2073) c.dead_zones.emulate_triggers = 0;
  return c;
}

}  // namespace

// Returns the instance id, or 0xFFFFFFFF when the gamepad could not be opened or is the ignored
// device.
uint32_t on_gamepad_added(uint32_t joystickId) {
  // A repeated event: opening again would take a second reference that the
  // removal never gives back.
  if (table().contains(joystickId)) return joystickId;
  SDL_Gamepad* pad = SDL_OpenGamepad(joystickId);
  if (!pad) return 0xFFFFFFFFu;
  if (SDL_GetGamepadVendor(pad) == kIgnoredVendor && SDL_GetGamepadProduct(pad) == kIgnoredProduct) {
    // Gives back the reference just taken; with no record stored, on_gamepad_removed would never
    // do it.
    SDL_CloseGamepad(pad);
    return 0xFFFFFFFFu;
  }
  const Controller c = make_record(pad);
  Log.info("Added controller '{}' (instance {}, vid {:04x}, pid {:04x}, type {})", name_or_unknown(pad),
           c.joystick_id, c.vendor, c.product, static_cast<int>(SDL_GetGamepadType(pad)));
  // assign_ports takes no argument, so the new record has to be in the table before the call.
  table()[c.joystick_id] = c;
  assign_ports();
  return c.joystick_id;
}

void on_gamepad_removed(uint32_t joystickId) {
  const auto it = table().find(joystickId);
  // Expected for the ignored device and for gamepads that failed to open, which have no record.
  if (it == table().end()) return;
  Log.info("Removed controller '{}' (instance {})", name_or_unknown(it->second.gamepad), joystickId);
  // The name must be logged before this call and the record erased after it, since both need the
  // handle.
  SDL_CloseGamepad(it->second.gamepad);
  table().erase(it);
  assign_ports();
}

// Asks SDL for the player index each time, so a port change shows at once. If two controllers had
// the same index, the lower instance id would win.
Controller* controller_for_port(uint32_t port) {
  for (auto& [id, c] : table())
    if (SDL_GetGamepadPlayerIndex(c.gamepad) == static_cast<int>(port)) return &c;
  return nullptr;
}

Controller* controller_for_joystick(uint32_t joystickId) {
  const auto it = table().find(joystickId);
  return it == table().end() ? nullptr : &it->second;
}

Controller* controller_at(uint32_t index) {
  // The null result also ends loops that count upwards, such as the one in
  // save_controller_mappings.
  if (index >= table().size()) return nullptr;
  return &std::next(table().begin(), index)->second;
}

int32_t index_of(const Controller& controller) {
  int32_t index = 0;
  for (const auto& [id, c] : table()) {
    // Compares addresses, so the argument must be the record in the table; a copy gives -1.
    if (&c == &controller) return index;
    ++index;
  }
  return -1;
}

uint32_t joystick_for_port(uint32_t port) {
  const Controller* c = controller_for_port(port);
  return c ? c->joystick_id : 0;
}

int32_t port_for_joystick(uint32_t joystickId) {
  const Controller* c = controller_for_joystick(joystickId);
  // -1 stands for an unknown controller and also for a known one without a player index.
  return c ? SDL_GetGamepadPlayerIndex(c->gamepad) : -1;
}

std::string controller_name(uint32_t joystickId) {
  const Controller* c = controller_for_joystick(joystickId);
  const char* name = c ? SDL_GetGamepadName(c->gamepad) : nullptr;
  return name ? name : "";
}

uint32_t controller_count() { return static_cast<uint32_t>(table().size()); }

uint8_t controller_is_multi_port(uint32_t joystickId) {
  const Controller* c = controller_for_joystick(joystickId);
  return c ? c->multi_port : 0;
}

uint8_t controller_can_rumble(uint32_t joystickId) {
  const Controller* c = controller_for_joystick(joystickId);
  return c ? c->can_rumble : 0;
}

bool set_controller_player_index(uint32_t joystickId, int32_t index) {
  const Controller* c = controller_for_joystick(joystickId);
  return c && SDL_SetGamepadPlayerIndex(c->gamepad, index);
}

void rumble(uint32_t joystickId, uint16_t low, uint16_t high, uint16_t durationMs) {
  if (Controller* c = controller_for_joystick(joystickId)) SDL_RumbleGamepad(c->gamepad, low, high, durationMs);
}

void init_sdl_input() {
  if (!SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR))
    Log.fatal("Failed to initialize SDL subsystems: {}", SDL_GetError());
}

// Stops running rumble by setting both strengths to 0. The gamepads stay open and in the table.
void shutdown() {
  for (auto& [id, c] : table())
    if (c.can_rumble) SDL_RumbleGamepad(c.gamepad, 0, 0, 0);
  input::close_sensors();
}

}  // namespace kestrel::gamepad

namespace kestrel::input {

namespace {
struct Wheel {
  float x = 0, y = 0;
};
Wheel& wheel() {
  static Wheel w;
  return w;
}
}  // namespace

// Replaces both amounts instead of adding to them.
void set_mouse_wheel(float x, float y) { wheel() = {x, y}; }

void mouse_wheel(float* x, float* y) {
  // Either pointer may be null when the caller wants one amount only.
  if (x) *x = wheel().x;
  if (y) *y = wheel().y;
}

}  // namespace kestrel::input
