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

struct SDL_Gamepad;

// An axis pushed past half its travel: SDL gamepad axis and direction.
struct PADDeflectedAxis {
  int32_t axis;  // -1 when none
  int32_t sign;
};

// The PAD API: the SDK's calls with their names and argument order, plus the
// host calls. Ports are 0..3; a call on a port without a controller returns
// 0, -1 or null and changes nothing. "Index" counts connected controllers in
// the controller table's order. Main thread only.
namespace kestrel::pad {

// Lifecycle and reading.
uint32_t PADInit();
// Fills four records; err -1 for a port without input. Returns the rumble mask.
uint32_t PADRead(HostPadStatus status[kPadPorts]);
void PADSuspendInput(bool suspended);
bool PADIsInputBlocked(uint32_t port);
bool PADTakeInputCancelled(uint32_t port);
void PADSetOverrideStatus(uint32_t port, const HostPadStatus* status);
void PADClearOverrideStatus(uint32_t port);
void PADClearAllOverrideStatus();

// Motors and rumble.
void PADControlMotor(int32_t port, uint32_t command);  // 0 stop, 1 rumble, 2 hard stop
void PADControlAllMotors(const uint32_t commands[kPadPorts]);
bool PADSupportsRumbleIntensity(uint32_t port);
bool PADSetRumbleIntensity(uint32_t port, uint16_t low, uint16_t high);
bool PADGetRumbleIntensity(uint32_t port, uint16_t* low, uint16_t* high);

// Controllers and ports.
uint32_t PADGetControllerCount();
const char* PADGetNameForIndex(uint32_t index);
SDL_Gamepad* PADGetGamepadForIndex(uint32_t index);
int32_t PADGetGamepadTypeForIndex(uint32_t index);
void PADSetPortForIndex(uint32_t index, uint32_t port);
int32_t PADGetIndexForPort(uint32_t port);
void PADClearPort(uint32_t port);
const char* PADGetName(uint32_t port);
void PADGetVidPid(uint32_t port, uint16_t* vendor, uint16_t* product);
int32_t PADGetGamepadType(uint32_t port);
bool PADIsMultiPort(uint32_t port);
int32_t PADGetBatteryLevel(uint32_t port, float* level);

// Controller mapping.
PADButtonMapping* PADGetButtonMappings(uint32_t port, uint32_t* count);
void PADSetButtonMapping(uint32_t port, PADButtonMapping mapping);
void PADSetAllButtonMappings(uint32_t port, const PADButtonMapping mappings[kPadButtonMappings]);
PADAxisMapping* PADGetAxisMappings(uint32_t port, uint32_t* count);
void PADSetAxisMapping(uint32_t port, PADAxisMapping mapping);
void PADSetAllAxisMappings(uint32_t port, const PADAxisMapping mappings[kPadAxisMappings]);
PADDeadZones* PADGetDeadZones(uint32_t port);
void PADRestoreDefaultMapping(uint32_t port);
// 12 button entries then 10 axis entries; before PADInit only (fatal after).
void PADSetDefaultMapping(const void* mapping, int32_t type);
void PADSaveMappings();
int32_t PADGetPressedButton(uint32_t port);
PADDeflectedAxis PADGetDeflectedAxis(uint32_t port);

// Keyboard bindings.
// Port 0..3's default keyboard bindings from 12 button entries (one per PAD
// button bit, any order) and 10 axis entries (one per axis id): before PADInit
// only; false, changing nothing, after it or when an entry is missing.
bool PADSetDefaultKeyBindings(uint32_t port, const PADKeyButtonBinding buttons[kPadButtonMappings],
                              const PADKeyAxisBinding axes[kPadAxisMappings]);
void PADRestoreDefaultKeyBindings(uint32_t port);
void PADSetKeyboardActive(uint32_t port, bool active);
void PADClearKeyBindings(uint32_t port);
PADKeyButtonBinding* PADGetKeyButtonBindings(uint32_t port, uint32_t* count);
bool PADSetKeyButtonBinding(uint32_t port, PADKeyButtonBinding binding);
bool PADSetAllKeyButtonBindings(uint32_t port, const PADKeyButtonBinding bindings[kPadButtonMappings]);
PADKeyAxisBinding* PADGetKeyAxisBindings(uint32_t port, uint32_t* count);
bool PADSetKeyAxisBinding(uint32_t port, PADKeyAxisBinding binding);
bool PADSetAllKeyAxisBindings(uint32_t port, const PADKeyAxisBinding bindings[kPadAxisMappings]);

// Names.
const char* PADGetButtonName(uint16_t bit);
const char* PADGetAxisName(uint16_t axis);
const char* PADGetAxisDirectionName(uint16_t axis);
const char* PADGetNativeButtonName(uint32_t button);
const char* PADGetNativeAxisName(uint32_t axis);

// LEDs and motion sensors (SDL sensor types: 1 accelerometer, 2 gyroscope).
bool PADHasLED(uint32_t port);
bool PADSetLEDColor(uint32_t port, uint8_t r, uint8_t g, uint8_t b);
bool PADGetLEDColor(uint32_t port, uint8_t* r, uint8_t* g, uint8_t* b);
bool PADHasSensor(uint32_t port, int32_t type);
bool PADSetSensorEnabled(uint32_t port, int32_t type, bool enabled);
bool PADGetSensorData(uint32_t port, int32_t type, float* data, int32_t count);

// Console clamps and the option byte.
void PADClamp(HostPadStatus status[kPadPorts]);
void PADClampCircle(HostPadStatus status[kPadPorts]);
bool PADGetOptionFlag(uint32_t port);
bool PADSetOptionFlag(uint32_t port, bool on);
// Console calls with nothing to do on a PC.
bool PADReset(uint32_t mask);
bool PADRecalibrate(uint32_t mask);
void PADSetSpec(uint32_t spec);

// The PAD API's stores that the PAD ports and the binding files read.
namespace detail {
PADKeyboardBindings& key_bindings(uint32_t port);  // port 0..3
const PADKeyboardBindings& default_key_bindings(uint32_t port);
// Runs the mapping-load rule: a controller's first use loads its mapping.
void load_mapping(gamepad::Controller& controller);
// The built-in tables for a controller's type.
const PADButtonMapping* default_button_mapping(const gamepad::Controller& controller);
const PADAxisMapping* default_axis_mapping();
// The SDL gamepad type, or 12 for the pseudo-type of product 0x2073.
int32_t controller_type(const gamepad::Controller& controller);
}  // namespace detail

}  // namespace kestrel::pad
