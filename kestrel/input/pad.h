#pragma once
// The console controller records of the PAD API and the mapping and binding
// records it shares with the binding files and the controller table (stored
// little-endian, without gaps, as they are laid out here), with the PAD calls
// the host program makes. Main thread only.
#include <cstdint>

namespace kestrel::gamepad {
struct Controller;
}

// PAD button bits of `HostPadStatus::button`.
enum : uint16_t {
  PAD_BUTTON_LEFT = 0x0001,
  PAD_BUTTON_RIGHT = 0x0002,
  PAD_BUTTON_DOWN = 0x0004,
  PAD_BUTTON_UP = 0x0008,
  PAD_TRIGGER_Z = 0x0010,
  PAD_TRIGGER_R = 0x0020,
  PAD_TRIGGER_L = 0x0040,
  PAD_BUTTON_A = 0x0100,
  PAD_BUTTON_B = 0x0200,
  PAD_BUTTON_X = 0x0400,
  PAD_BUTTON_Y = 0x0800,
  PAD_BUTTON_START = 0x1000,
};

// The first twelve bytes are the SDK's PADStatus in host byte order.
struct HostPadStatus {
  uint16_t button;
  int8_t stickX, stickY;
  int8_t substickX, substickY;
  uint8_t triggerL, triggerR;
  uint8_t analogA, analogB;
  int8_t err;  // 0 connected, -1 not
  uint8_t unused;
  uint32_t ext;  // extension button bits, from 0x2000 up
};
static_assert(sizeof(HostPadStatus) == 16);

#pragma pack(push, 1)
struct PADButtonMapping {
  uint32_t native_button;  // SDL gamepad button; 26 or more is unmapped
  uint32_t pad_button;     // one PAD button bit
};
struct PADAxisMapping {
  uint32_t native_axis;      // SDL gamepad axis 0..5; above 5 selects native_button
  int32_t native_axis_sign;  // -1 the negative half, else the positive half
  uint32_t native_button;
  uint16_t pad_axis;  // PAD axis id 0..9
  uint16_t reserved;
};
struct PADDeadZones {
  uint8_t emulate_triggers;
  uint8_t use_dead_zones;
  uint16_t stick_dead_zone;  // this and the rest in 1/32767 of full deflection
  uint16_t substick_dead_zone;
  uint16_t left_trigger_threshold;
  uint16_t right_trigger_threshold;
};
struct PADKeyButtonBinding {
  int32_t key;  // 0..511 scancode, -1 none, -2..-6 mouse buttons 1..5
  uint32_t pad_button;
};
struct PADKeyAxisBinding {
  int32_t key;
  uint16_t pad_axis;
  uint16_t extra;  // kept and saved, never read
};
#pragma pack(pop)
static_assert(sizeof(PADButtonMapping) == 8 && sizeof(PADAxisMapping) == 16 && sizeof(PADDeadZones) == 10);
static_assert(sizeof(PADKeyButtonBinding) == 8 && sizeof(PADKeyAxisBinding) == 8);

inline constexpr uint32_t kPadPorts = 4;
inline constexpr uint32_t kPadButtonMappings = 12;
inline constexpr uint32_t kPadAxisMappings = 10;

// One port's keyboard bindings: buttons in the order A, B, X, Y, START, Z, L,
// R, UP, DOWN, LEFT, RIGHT; axes by PAD axis id 0..9.
struct PADKeyboardBindings {
  PADKeyButtonBinding buttons[kPadButtonMappings];
  PADKeyAxisBinding axes[kPadAxisMappings];
  uint8_t enabled;  // the keyboard is active only when exactly 1
};

namespace kestrel::pad {

// Port 0..3's default keyboard bindings from 12 button entries (one per PAD
// button bit, any order) and 10 axis entries (one per axis id): before PADInit
// only; false, changing nothing, after it or when an entry is missing.
bool PADSetDefaultKeyBindings(uint32_t port, const PADKeyButtonBinding buttons[kPadButtonMappings],
                              const PADKeyAxisBinding axes[kPadAxisMappings]);
uint32_t PADInit();
// Fills four records; err -1 for a port without input. Returns the rumble mask.
uint32_t PADRead(HostPadStatus status[kPadPorts]);
void PADControlMotor(int32_t port, uint32_t command);  // 0 stop, 1 rumble, 2 hard stop
void PADSetKeyboardActive(uint32_t port, bool active);

// The PAD API's stores that the PAD ports read.
namespace detail {
PADKeyboardBindings& key_bindings(uint32_t port);  // port 0..3
// Runs the mapping-load rule: a controller's first use loads its mapping.
void load_mapping(gamepad::Controller& controller);
// The built-in tables for a controller's type.
const PADButtonMapping* default_button_mapping(const gamepad::Controller& controller);
const PADAxisMapping* default_axis_mapping();
}  // namespace detail

}  // namespace kestrel::pad
