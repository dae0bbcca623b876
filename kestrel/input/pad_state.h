#pragma once
// The PAD API's own state, shared by its units: the keyboard bindings of the
// four ports with their defaults and the built-in default mappings. Logs as
// "kestrel::pad". Main thread only.
#include "kestrel/input/gamepad.h"
#include "kestrel/input/pad.h"
#include "kestrel/log.h"

namespace kestrel::pad {

inline constexpr kestrel::LogModule Log{"kestrel::pad"};
inline constexpr uint32_t kUnmappedButton = 0xFFFFFFFFu;
// Default button tables by SDL gamepad type, 12 being product 0x2073's pseudo-type.
inline constexpr int32_t kDefaultTableCount = 13;
// The table a type uses: types without their own use type 1's.
int32_t default_table_index(int32_t type);

struct DefaultTables {
  PADButtonMapping buttons[kDefaultTableCount][kPadButtonMappings];
  PADAxisMapping axes[kPadAxisMappings];
  DefaultTables();
};

struct PadState {
  bool initialized = false;
  bool keyboard_file_read = false;
  PADKeyboardBindings keys[kPadPorts];
  PADKeyboardBindings default_keys[kPadPorts];
  DefaultTables defaults;
  PadState();
};
PadState& state();

// The twelve PAD button bits in the fixed order of a port's key entries.
const uint16_t* key_button_order();

// The controller holding the port, its mapping loaded first.
gamepad::Controller* loaded_controller(uint32_t port);

}  // namespace kestrel::pad
