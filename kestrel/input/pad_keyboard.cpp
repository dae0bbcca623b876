// The PAD API's keyboard bindings: four ports' keys for the twelve buttons and
// ten axis halves, with the defaults the host installs before PADInit.
#include <span>

#include "kestrel/input/pad_state.h"

namespace kestrel::pad {

namespace {

// The fixed order of a port's button entries, as keyboard_bindings.dat stores them.
constexpr uint16_t kKeyOrder[kPadButtonMappings] = {PAD_BUTTON_A,     PAD_BUTTON_B,  PAD_BUTTON_X,  PAD_BUTTON_Y,
                                                    PAD_BUTTON_START, PAD_TRIGGER_Z, PAD_TRIGGER_L, PAD_TRIGGER_R,
                                                    PAD_BUTTON_UP,    PAD_BUTTON_DOWN, PAD_BUTTON_LEFT,
                                                    PAD_BUTTON_RIGHT};

// Unbinds the keys but rewrites each slot's PAD button or axis id. The setters find their slot by
// that id, so an entry without it could no longer be bound.
void clear(PADKeyboardBindings& k) {
  for (uint32_t i = 0; i < kPadButtonMappings; ++i) k.buttons[i] = {-1, kKeyOrder[i]};
  for (uint16_t i = 0; i < kPadAxisMappings; ++i) k.axes[i] = {-1, i, 0};
  k.enabled = 0;
}

// Both key lists of a port while its keyboard is exactly on.
PADKeyboardBindings* active_keys(uint32_t port) {
  // With the keyboard off the getters return null, though the setters still change bindings.
  return port < kPadPorts && state().keys[port].enabled == 1 ? &state().keys[port] : nullptr;
}

}  // namespace

// Both sets are complete from the start, so PADInit has valid tables to copy even if the host
// installed no defaults: no keys and the keyboard off.
PadState::PadState() {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    clear(keys[port]);
    clear(default_keys[port]);
  }
}

PadState& state() {
  static PadState s;
  return s;
}

const uint16_t* key_button_order() { return kKeyOrder; }

namespace detail {
// No range check on the port in either accessor; callers must pass 0..3.
PADKeyboardBindings& key_bindings(uint32_t port) { return state().keys[port]; }
const PADKeyboardBindings& default_key_bindings(uint32_t port) { return state().default_keys[port]; }
}  // namespace detail

bool PADSetDefaultKeyBindings(uint32_t port, const PADKeyButtonBinding buttons[kPadButtonMappings],
                              const PADKeyAxisBinding axes[kPadAxisMappings]) {
  // Refused after PADInit, which has by then copied the defaults into the current bindings.
  if (state().initialized || !buttons || !axes || port >= kPadPorts) return false;
  // Filled in as a copy and stored only once all 22 entries are found, so a failure changes
  // nothing.
  PADKeyboardBindings chosen = state().default_keys[port];
  for (PADKeyButtonBinding& d : chosen.buttons) {
    const PADKeyButtonBinding* match = nullptr;
    for (const PADKeyButtonBinding& b : std::span(buttons, kPadButtonMappings))
      if (!match && b.pad_button == d.pad_button) match = &b;
    // With twelve entries for twelve bits, a duplicate means another bit is missing, so it ends
    // here.
    if (!match) return false;
    d = *match;
  }
  for (PADKeyAxisBinding& d : chosen.axes) {
    const PADKeyAxisBinding* match = nullptr;
    for (const PADKeyAxisBinding& a : std::span(axes, kPadAxisMappings))
      if (!match && a.pad_axis == d.pad_axis) match = &a;
    if (!match) return false;
    // Takes the entry whole, including its extra value.
    d = *match;
  }
  state().default_keys[port] = chosen;
  return true;
}

void PADRestoreDefaultKeyBindings(uint32_t port) {
  if (!state().initialized || port >= kPadPorts) return;
  PADKeyboardBindings& k = state().keys[port];
  // The defaults carry their own enabled flag, which is 0, so copying them without saving this one
  // would switch the keyboard off.
  const uint8_t enabled = k.enabled;
  k = state().default_keys[port];
  k.enabled = enabled;
}

void PADSetKeyboardActive(uint32_t port, bool active) {
  if (port < kPadPorts) state().keys[port].enabled = active ? 1 : 0;
}

void PADClearKeyBindings(uint32_t port) {
  // Also switches the keyboard off, so both getters return null until PADSetKeyboardActive turns
  // it on again.
  if (port < kPadPorts) clear(state().keys[port]);
}

PADKeyButtonBinding* PADGetKeyButtonBindings(uint32_t port, uint32_t* count) {
  PADKeyboardBindings* k = active_keys(port);
  if (!k) return nullptr;
  // Written only when the keyboard is on; callers should test the returned pointer before using
  // the count.
  if (count) *count = kPadButtonMappings;
  return k->buttons;
}

bool PADSetKeyButtonBinding(uint32_t port, PADKeyButtonBinding binding) {
  if (port >= kPadPorts) return false;
  for (PADKeyButtonBinding& b : state().keys[port].buttons) {
    // Only the low 16 bits are compared, so 0x10100 still finds the slot of A, 0x0100. Just the
    // key is taken over; the slot keeps its own button value.
    if ((b.pad_button & 0xFFFF) != (binding.pad_button & 0xFFFF)) continue;
    b.key = binding.key;
    return true;
  }
  return false;
}

bool PADSetAllKeyButtonBindings(uint32_t port, const PADKeyButtonBinding bindings[kPadButtonMappings]) {
  for (uint32_t i = 0; i < kPadButtonMappings; ++i)
    if (!PADSetKeyButtonBinding(port, bindings[i])) return false;
  return true;
}

PADKeyAxisBinding* PADGetKeyAxisBindings(uint32_t port, uint32_t* count) {
  PADKeyboardBindings* k = active_keys(port);
  if (!k) return nullptr;
  if (count) *count = kPadAxisMappings;
  return k->axes;
}

bool PADSetKeyAxisBinding(uint32_t port, PADKeyAxisBinding binding) {
  if (port >= kPadPorts) return false;
  for (PADKeyAxisBinding& a : state().keys[port].axes) {
    if (a.pad_axis != binding.pad_axis) continue;
    // The slot's own extra value stays, as only the key is copied.
    a.key = binding.key;
    return true;
  }
  return false;
}

bool PADSetAllKeyAxisBindings(uint32_t port, const PADKeyAxisBinding bindings[kPadAxisMappings]) {
  for (uint32_t i = 0; i < kPadAxisMappings; ++i)
    if (!PADSetKeyAxisBinding(port, bindings[i])) return false;
  return true;
}

}  // namespace kestrel::pad
