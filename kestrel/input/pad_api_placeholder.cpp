// Stand-in for the PAD API until it exists: the keyboard-binding store with
// the built-in defaults (no keys, keyboard off), one default button table for
// every controller type with the default axis mapping and no mapping files,
// PADSetDefaultKeyBindings, and PADInit, PADRead and PADControlMotor reduced to
// what the ports need.
#include <algorithm>

#include "kestrel/input/gamepad.h"
#include "kestrel/input/pad_ports.h"
#include "kestrel/input/router.h"

namespace kestrel::pad {

namespace {

// Well above the last SDL button number, 25, so it counts as unmapped. The axis entries use it
// too, since their native axes 0..5 leave the button unused.
constexpr uint32_t kUnmapped = 0xFFFFFFFFu;
// L and R have no native button here; the triggers come in through PAD axes 8 and 9 of the axis
// table.
constexpr PADButtonMapping kDefaultButtons[kPadButtonMappings] = {
    {0, PAD_BUTTON_A},  {1, PAD_BUTTON_B},      {2, PAD_BUTTON_X},         {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START}, {10, PAD_TRIGGER_Z}, {kUnmapped, PAD_TRIGGER_L}, {kUnmapped, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN}, {13, PAD_BUTTON_LEFT},     {14, PAD_BUTTON_RIGHT}};
// Each stick axis is split into two halves. SDL's Y axes grow downward, so pushing the left stick
// up is the negative half of SDL axis 1 and feeds PAD axis 2, while down feeds PAD axis 3.
constexpr PADAxisMapping kDefaultAxes[kPadAxisMappings] = {
    {0, 1, kUnmapped, 0, 0},  {0, -1, kUnmapped, 1, 0}, {1, -1, kUnmapped, 2, 0}, {1, 1, kUnmapped, 3, 0},
    {2, 1, kUnmapped, 4, 0},  {2, -1, kUnmapped, 5, 0}, {3, -1, kUnmapped, 6, 0}, {3, 1, kUnmapped, 7, 0},
    {4, 1, kUnmapped, 8, 0},  {5, 1, kUnmapped, 9, 0}};
constexpr uint16_t kKeyOrder[kPadButtonMappings] = {PAD_BUTTON_A,  PAD_BUTTON_B,  PAD_BUTTON_X,  PAD_BUTTON_Y,
                                                    PAD_BUTTON_START, PAD_TRIGGER_Z, PAD_TRIGGER_L, PAD_TRIGGER_R,
                                                    PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT};

struct Store {
  PADKeyboardBindings keys[kPadPorts];
  bool initialized = false;
  // Every slot gets its PAD button or axis id even though no key is bound, so the tables are
  // complete before the host installs anything.
  Store() {
    for (PADKeyboardBindings& k : keys) {
      for (uint32_t i = 0; i < kPadButtonMappings; ++i) k.buttons[i] = {-1, kKeyOrder[i]};
      for (uint16_t i = 0; i < kPadAxisMappings; ++i) k.axes[i] = {-1, i, 0};
      k.enabled = 0;
    }
  }
};
Store& store() {
  static Store s;
  return s;
}

}  // namespace

namespace detail {
// The port is not checked here; callers must pass 0..3.
PADKeyboardBindings& key_bindings(uint32_t port) { return store().keys[port]; }

// Fills in the two tables and marks the controller as loaded; rumble strengths and dead zones keep
// their values.
void load_mapping(gamepad::Controller& c) {
  std::copy(std::begin(kDefaultButtons), std::end(kDefaultButtons), c.buttons);
  std::copy(std::begin(kDefaultAxes), std::end(kDefaultAxes), c.axes);
  c.mapping_loaded = 1;
}

const PADButtonMapping* default_button_mapping(const gamepad::Controller&) { return kDefaultButtons; }
const PADAxisMapping* default_axis_mapping() { return kDefaultAxes; }
}  // namespace detail

bool PADSetDefaultKeyBindings(uint32_t port, const PADKeyButtonBinding buttons[kPadButtonMappings],
                              const PADKeyAxisBinding axes[kPadAxisMappings]) {
  if (store().initialized || port >= kPadPorts || !buttons || !axes) return false;
  // Works on a copy, so a missing entry found late, even the last axis, leaves the stored bindings
  // unchanged. The copy also carries the enabled flag over.
  PADKeyboardBindings chosen = store().keys[port];
  for (uint32_t i = 0; i < kPadButtonMappings; ++i) {
    // Twelve entries must cover twelve different bits, so a duplicate always leaves some bit
    // without a match and the call returns false.
    const auto* match = std::find_if(buttons, buttons + kPadButtonMappings,
                                     [&](const PADKeyButtonBinding& b) { return b.pad_button == kKeyOrder[i]; });
    if (match == buttons + kPadButtonMappings) return false;
    chosen.buttons[i] = *match;
  }
  for (uint16_t i = 0; i < kPadAxisMappings; ++i) {
    const auto* match =
        std::find_if(axes, axes + kPadAxisMappings, [&](const PADKeyAxisBinding& a) { return a.pad_axis == i; });
    // Ten entries for ten ids: a repeated axis fails in the same way as a repeated button.
    if (match == axes + kPadAxisMappings) return false;
    chosen.axes[i] = *match;
  }
  store().keys[port] = chosen;
  return true;
}

uint32_t PADInit() {
  // The flag keeps a second call from registering the layer again; once set, it also closes
  // PADSetDefaultKeyBindings.
  if (!store().initialized) register_pad_layer();
  store().initialized = true;
  return 1;
}

uint32_t PADRead(HostPadStatus status[kPadPorts]) {
  input::dispatch_pending();
  uint32_t rumble = 0;
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    status[port] = {};
    if (!read_port(port, status[port])) {
      status[port].err = -1;
    } else if (const gamepad::Controller* c = gamepad::controller_for_port(port); c && c->can_rumble) {
      // Ports count down from the top bit: port 1 gives 0x40000000.
      rumble |= 0x80000000u >> port;
    }
  }
  return rumble;
}

void PADControlMotor(int32_t port, uint32_t command) {
  if (port < 0 || port >= static_cast<int32_t>(kPadPorts)) return;
  const gamepad::Controller* c = gamepad::controller_for_port(static_cast<uint32_t>(port));
  if (!c) return;
  // Command 1 uses the controller's stored strengths. Commands 0 and 2 both send zero strengths
  // and differ only in the last argument; other values do nothing.
  if (command == 1) gamepad::rumble(c->joystick_id, c->rumble_low, c->rumble_high, 0);
  if (command == 0) gamepad::rumble(c->joystick_id, 0, 0, 1);
  if (command == 2) gamepad::rumble(c->joystick_id, 0, 0, 0);
}

void PADSetKeyboardActive(uint32_t port, bool active) {
  // Stored as exactly 1 or 0, because only 1 counts as active.
  if (port < kPadPorts) store().keys[port].enabled = active ? 1 : 0;
}

}  // namespace kestrel::pad
