// The PAD API's calls over the controller table, the PAD ports and the host
// sensors: reading, motors, ports, mappings, LEDs and sensors.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_power.h>

#include <algorithm>
#include <cstring>

#include "kestrel/input/binding_files.h"
#include "kestrel/input/pad_ports.h"
#include "kestrel/input/pad_state.h"
#include "kestrel/input/router.h"
#include "kestrel/input/sensors.h"

namespace kestrel::pad {

using gamepad::Controller;

namespace {

constexpr uint16_t kSwitchProduct2073 = 0x2073;

// A port above 3 gives null just as an empty port does, so callers need a single null test for
// both.
Controller* controller(uint32_t port) { return port < kPadPorts ? gamepad::controller_for_port(port) : nullptr; }

// Rumble intensities apply to single-port controllers that can rumble.
Controller* intensity_controller(uint32_t port) {
  Controller* c = controller(port);
  return c && !c->multi_port && c->can_rumble ? c : nullptr;
}

bool host_sensor_available(int32_t type) {
  if (type == SDL_SENSOR_ACCEL) return input::accelerometer_available();
  if (type == SDL_SENSOR_GYRO) return input::gyroscope_available();
  return false;
}

bool has_pad_sensor(const Controller* c, int32_t type) {
  return c && SDL_GamepadHasSensor(c->gamepad, static_cast<SDL_SensorType>(type));
}

// The dirty flag makes each colour change go out once: PADSetLEDColor raises it, the next PADRead
// of the port sends the colour and lowers it. Without an RGB LED nothing is sent.
void send_led(Controller& c) {
  if (!c.has_rgb_led || !c.led_dirty) return;
  SDL_SetGamepadLED(c.gamepad, c.led_r, c.led_g, c.led_b);
  c.led_dirty = 0;
}

}  // namespace

// Loads the mapping on first use, so the button and axis tables and the rumble strengths handed
// out through here come after the load. Null for a port without a controller.
Controller* loaded_controller(uint32_t port) {
  Controller* c = controller(port);
  if (c && !c->mapping_loaded) detail::load_mapping(*c);
  return c;
}

namespace detail {

void load_mapping(Controller& c) { __PADLoadMapping(c); }

// Both tests must hold for 12: the product number counts only together with SDL's Switch Pro type.
// The result also picks the default button table.
int32_t controller_type(const Controller& c) {
  const int32_t type = SDL_GetGamepadType(c.gamepad);
  return type == SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && c.product == kSwitchProduct2073 ? 12 : type;
}

const PADButtonMapping* default_button_mapping(const Controller& c) {
  return state().defaults.buttons[default_table_index(controller_type(c))];
}

const PADAxisMapping* default_axis_mapping() { return state().defaults.axes; }

}  // namespace detail

uint32_t PADInit() {
  PadState& s = state();
  // A repeated call reports success and leaves the current bindings alone.
  if (s.initialized) return 1;
  // Replaces the whole current set, the enabled flags included, so a keyboard switched on before
  // PADInit is off again after this copy. It must precede load_keyboard_bindings(), or it would
  // overwrite the keys that call had put in place.
  std::copy(std::begin(s.default_keys), std::end(s.default_keys), s.keys);
  if (!s.keyboard_file_read) {
    s.keyboard_file_read = true;
    remove_binding_file_leftovers();
    load_keyboard_bindings();
  }
  register_pad_layer();
  // From here on PADSetDefaultMapping is fatal and PADSetDefaultKeyBindings returns false, because
  // the defaults have already been taken over.
  s.initialized = true;
  return 1;
}

uint32_t PADRead(HostPadStatus status[kPadPorts]) {
  if (!state().initialized) Log.fatal("PADRead called before PADInit()!");
  // Runs once before the loop, so the four ports are read after the same batch of events.
  input::dispatch_pending();
  uint32_t rumble = 0;
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    status[port] = {};
    if (!read_port(port, status[port])) {
      status[port].err = -1;
      continue;
    }
    Controller* c = gamepad::controller_for_port(port);
    // A port can have input without a controller; its record then keeps what read_port() wrote,
    // but it adds no rumble bit and has no LED to update.
    if (!c) continue;
    // Port 0 is the top bit and port 3 is 0x10000000; with rumble on ports 0 and 2 the mask is
    // 0xA0000000.
    if (c->can_rumble) rumble |= 0x80000000u >> port;
    send_led(*c);
  }
  return rumble;
}

void PADSuspendInput(bool suspended) { suspend_pad_input(suspended); }
bool PADIsInputBlocked(uint32_t port) { return port < kPadPorts && port_input_blocked(port); }
bool PADTakeInputCancelled(uint32_t port) { return port < kPadPorts && take_port_cancelled(port); }

void PADSetOverrideStatus(uint32_t port, const HostPadStatus* status) {
  // A null status is ignored here, because null is what tells set_status_override() to remove the
  // override, and that is left to the two clear calls.
  if (port < kPadPorts && status) set_status_override(port, status);
}

void PADClearOverrideStatus(uint32_t port) {
  if (port < kPadPorts) set_status_override(port, nullptr);
}

void PADClearAllOverrideStatus() {
  for (uint32_t port = 0; port < kPadPorts; ++port) set_status_override(port, nullptr);
}

// The adapter's brake convention: (0, 1) stops, (0, 0) stops hard, else rumble.
void PADControlMotor(int32_t port, uint32_t command) {
  // Tested before the cast, which would turn -1 into a huge port number.
  if (port < 0) return;
  const Controller* c = controller(static_cast<uint32_t>(port));
  if (!c) return;
  const uint32_t id = gamepad::joystick_for_port(static_cast<uint32_t>(port));
  // Multi-port controllers get the fixed on and off codes instead of stored strengths, and a hard
  // stop is the same (0, 0) for both kinds. Commands above 2 match no case and do nothing.
  if (c->multi_port || command == 2) {
    if (command == 0) gamepad::rumble(id, 0, 1, 0);
    if (command == 1) gamepad::rumble(id, 1, 1, 0);
    if (command == 2) gamepad::rumble(id, 0, 0, 0);
    return;
  }
  // Single-port controllers rumble at the strengths set by PADSetRumbleIntensity. Their plain stop
  // differs from the hard stop only in the last argument, 1 instead of 0.
  if (command == 1) gamepad::rumble(id, c->rumble_low, c->rumble_high, 0);
  if (command == 0) gamepad::rumble(id, 0, 0, 1);
}

void PADControlAllMotors(const uint32_t commands[kPadPorts]) {
  for (uint32_t port = 0; port < kPadPorts; ++port) PADControlMotor(static_cast<int32_t>(port), commands[port]);
}

bool PADSupportsRumbleIntensity(uint32_t port) { return intensity_controller(port) != nullptr; }

bool PADSetRumbleIntensity(uint32_t port, uint16_t low, uint16_t high) {
  if (!intensity_controller(port)) return false;
  // Not null here, since intensity_controller() has just found a controller on this port. Testing
  // first also means that a controller that cannot rumble is not loaded by this call.
  Controller* c = loaded_controller(port);
  c->rumble_low = low;
  c->rumble_high = high;
  return true;
}

bool PADGetRumbleIntensity(uint32_t port, uint16_t* low, uint16_t* high) {
  const Controller* c = intensity_controller(port) ? loaded_controller(port) : nullptr;
  // Without a suitable controller both outputs become 0 and the result is false; either pointer
  // may be null.
  if (low) *low = c ? c->rumble_low : 0;
  if (high) *high = c ? c->rumble_high : 0;
  return c != nullptr;
}

uint32_t PADGetControllerCount() { return gamepad::controller_count(); }

const char* PADGetNameForIndex(uint32_t index) {
  const Controller* c = gamepad::controller_at(index);
  return c ? SDL_GetGamepadName(c->gamepad) : nullptr;
}

SDL_Gamepad* PADGetGamepadForIndex(uint32_t index) {
  const Controller* c = gamepad::controller_at(index);
  return c ? c->gamepad : nullptr;
}

int32_t PADGetGamepadTypeForIndex(uint32_t index) {
  const Controller* c = gamepad::controller_at(index);
  return c ? detail::controller_type(*c) : 0;
}

void PADSetPortForIndex(uint32_t index, uint32_t port) {
  Controller* c = gamepad::controller_at(index);
  if (!c || port >= kPadPorts) return;
  Controller* holder = gamepad::controller_for_port(port);
  // The present holder gives up its player index first, so two controllers do not claim the same
  // port. Nothing is taken away when the controller already holds the port.
  if (holder && holder != c) SDL_SetGamepadPlayerIndex(holder->gamepad, -1);
  const int previous = SDL_GetGamepadPlayerIndex(c->gamepad);
  // The old port must stop preferring this controller. Moving it from port 1 to port 2 clears the
  // preference of port 1, then sets index 2 and the preference of port 2. The old index has to be
  // read before the new one is set; -1 or an index above 3 has no preference to clear.
  if (previous >= 0 && previous < static_cast<int>(kPadPorts) && previous != static_cast<int>(port))
    gamepad::set_port_preference(static_cast<uint32_t>(previous), nullptr);
  SDL_SetGamepadPlayerIndex(c->gamepad, static_cast<int>(port));
  gamepad::set_port_preference(port, c);
}

int32_t PADGetIndexForPort(uint32_t port) {
  const Controller* c = controller(port);
  return c ? gamepad::index_of(*c) : -1;
}

void PADClearPort(uint32_t port) {
  if (port >= kPadPorts) return;
  // Dropped even when no controller is on the port; the player index is reset only if one is
  // found.
  gamepad::set_port_preference(port, nullptr);
  if (const Controller* c = controller(port)) SDL_SetGamepadPlayerIndex(c->gamepad, -1);
}

const char* PADGetName(uint32_t port) {
  const Controller* c = controller(port);
  return c ? SDL_GetGamepadName(c->gamepad) : nullptr;
}

void PADGetVidPid(uint32_t port, uint16_t* vendor, uint16_t* product) {
  const Controller* c = controller(port);
  if (vendor) *vendor = c ? c->vendor : 0;
  if (product) *product = c ? c->product : 0;
}

int32_t PADGetGamepadType(uint32_t port) {
  const Controller* c = controller(port);
  return c ? SDL_GetGamepadType(c->gamepad) : 0;
}

bool PADIsMultiPort(uint32_t port) {
  const Controller* c = controller(port);
  return c && c->multi_port;
}

int32_t PADGetBatteryLevel(uint32_t port, float* level) {
  const Controller* c = controller(port);
  if (!c) return -1;
  // Starts at -1 so that an unknown charge comes out as -1.0, while 75 percent comes out as 0.75.
  // With no controller the function has already returned -1 and left level untouched.
  int percent = -1;
  const SDL_PowerState power = SDL_GetGamepadPowerInfo(c->gamepad, &percent);
  if (level) *level = percent < 0 ? -1.0f : static_cast<float>(percent) / 100.0f;
  return power;
}

PADButtonMapping* PADGetButtonMappings(uint32_t port, uint32_t* count) {
  Controller* c = loaded_controller(port);
  if (count) *count = c ? kPadButtonMappings : 0;
  // Points into the controller's own table, so a write through it changes the live mapping without
  // a further call.
  return c ? c->buttons : nullptr;
}

void PADSetButtonMapping(uint32_t port, PADButtonMapping mapping) {
  Controller* c = controller(port);
  if (!c) return;
  for (PADButtonMapping& m : c->buttons) {
    // The slot is found by the low 16 bits of its PAD button and then replaced whole, so the table
    // keeps its order. A button that no slot has changes nothing.
    if ((m.pad_button & 0xFFFF) != (mapping.pad_button & 0xFFFF)) continue;
    m = mapping;
    return;
  }
}

void PADSetAllButtonMappings(uint32_t port, const PADButtonMapping mappings[kPadButtonMappings]) {
  // Entries are placed by their PAD button, so the caller's order does not matter; if two name the
  // same button, the later one stays.
  for (uint32_t i = 0; i < kPadButtonMappings; ++i) PADSetButtonMapping(port, mappings[i]);
}

PADAxisMapping* PADGetAxisMappings(uint32_t port, uint32_t* count) {
  Controller* c = loaded_controller(port);
  if (count) *count = c ? kPadAxisMappings : 0;
  return c ? c->axes : nullptr;
}

void PADSetAxisMapping(uint32_t port, PADAxisMapping mapping) {
  Controller* c = controller(port);
  if (!c) return;
  for (PADAxisMapping& m : c->axes) {
    // The PAD axis id picks the slot and must match exactly; an id without a slot is ignored.
    if (m.pad_axis != mapping.pad_axis) continue;
    m = mapping;
    return;
  }
}

void PADSetAllAxisMappings(uint32_t port, const PADAxisMapping mappings[kPadAxisMappings]) {
  for (uint32_t i = 0; i < kPadAxisMappings; ++i) PADSetAxisMapping(port, mappings[i]);
}

PADDeadZones* PADGetDeadZones(uint32_t port) {
  Controller* c = controller(port);
  return c ? &c->dead_zones : nullptr;
}

void PADRestoreDefaultMapping(uint32_t port) {
  Controller* c = controller(port);
  if (!c) return;
  // Replaces only the two tables in memory: rumble strengths and dead zones stay, and writing
  // files is left to PADSaveMappings. The buttons depend on the controller's type, the axes are
  // common to all types.
  std::copy_n(detail::default_button_mapping(*c), kPadButtonMappings, c->buttons);
  std::copy_n(detail::default_axis_mapping(), kPadAxisMappings, c->axes);
}

void PADSetDefaultMapping(const void* mapping, int32_t type) {
  if (state().initialized) Log.fatal("PADSetDefaultMapping called after PADInit()!");
  DefaultTables& d = state().defaults;
  const auto* bytes = static_cast<const uint8_t*>(mapping);
  // A type outside the range, or type 10, skips the button table only; the axis table below is
  // still replaced, as it is shared by all types.
  if (type >= 1 && type < kDefaultTableCount && type != 10)
    std::memcpy(d.buttons[type], bytes, sizeof d.buttons[type]);
  // The axis entries follow 12 button entries of 8 bytes, so they start at byte 96; with 10
  // entries of 16 bytes the caller's block must be at least 256 bytes long.
  std::memcpy(d.axes, bytes + sizeof d.buttons[0], sizeof d.axes);
}

void PADSaveMappings() {
  save_controller_mappings();
  save_keyboard_bindings();
}

int32_t PADGetPressedButton(uint32_t port) {
  if (port >= kPadPorts) return -1;
  const uint64_t source = port_gamepad_source(port);
  if (source == 0) return -1;
  // Scans upwards, so with several buttons held the lowest number is returned.
  for (uint32_t button = 0; button < input::kGamepadButtonCount; ++button)
    if (input::source_button_down(source, button)) return static_cast<int32_t>(button);
  return -1;
}

PADDeflectedAxis PADGetDeflectedAxis(uint32_t port) {
  const uint64_t source = port < kPadPorts ? port_gamepad_source(port) : 0;
  if (source == 0) return {-1, 1};
  // The four stick axes count in both directions, and the first one past half wins: axis 0 at -0.6
  // with axis 1 at 0.9 gives {0, -1}.
  for (int32_t axis = 0; axis < 4; ++axis) {
    const float value = input::source_axis_value(source, static_cast<uint32_t>(axis));
    if (value >= 0.5f) return {axis, 1};
    if (value <= -0.5f) return {axis, -1};
  }
  // Triggers are tested for the positive direction only, and only after no stick axis was past
  // half.
  for (int32_t axis = 4; axis < 6; ++axis)
    if (input::source_axis_value(source, static_cast<uint32_t>(axis)) >= 0.5f) return {axis, 1};
  return {-1, 1};
}

const char* PADGetNativeButtonName(uint32_t button) {
  return SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
}

const char* PADGetNativeAxisName(uint32_t axis) {
  return SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis));
}

bool PADHasLED(uint32_t port) {
  const Controller* c = controller(port);
  return c && c->has_rgb_led;
}

bool PADSetLEDColor(uint32_t port, uint8_t r, uint8_t g, uint8_t b) {
  Controller* c = controller(port);
  if (!c) return false;
  c->led_r = r, c->led_g = g, c->led_b = b;
  // The colour is only stored here; the next PADRead of the port sends it. PADGetLEDColor returns
  // this stored colour and does not ask the device.
  c->led_dirty = 1;
  return true;
}

bool PADGetLEDColor(uint32_t port, uint8_t* r, uint8_t* g, uint8_t* b) {
  const Controller* c = controller(port);
  if (!c) return false;
  if (r) *r = c->led_r;
  if (g) *g = c->led_g;
  if (b) *b = c->led_b;
  return true;
}

bool PADHasSensor(uint32_t port, int32_t type) {
  // Port 0 can fall back on the host's own sensors, so this may be true there without a
  // controller.
  return has_pad_sensor(controller(port), type) || (port == 0 && host_sensor_available(type));
}

bool PADSetSensorEnabled(uint32_t port, int32_t type, bool enabled) {
  const Controller* c = controller(port);
  if (has_pad_sensor(c, type))
    return SDL_SetGamepadSensorEnabled(c->gamepad, static_cast<SDL_SensorType>(type), enabled);
  // Host sensors are not switched here; for them the result only says whether one is available.
  return port == 0 && host_sensor_available(type);
}

bool PADGetSensorData(uint32_t port, int32_t type, float* data, int32_t count) {
  const Controller* c = controller(port);
  if (has_pad_sensor(c, type))
    return SDL_GetGamepadSensorData(c->gamepad, static_cast<SDL_SensorType>(type), data, count);
  // Reached when the controller lacks the sensor. Only port 0 has the host fallback, and only for
  // these two types, so other types stop before host_sensor().
  if (port != 0 || (type != SDL_SENSOR_ACCEL && type != SDL_SENSOR_GYRO)) return false;
  return input::read_sensor(type, input::host_sensor(type), data, count);
}

bool PADGetOptionFlag(uint32_t) { return false; }
// Nothing is stored, so the flag always reads as false and setting it reports failure.
bool PADSetOptionFlag(uint32_t, bool) { return false; }
// Reports success without touching any state, as does PADRecalibrate.
bool PADReset(uint32_t) { return true; }
bool PADRecalibrate(uint32_t) { return true; }
void PADSetSpec(uint32_t) {}

}  // namespace kestrel::pad
