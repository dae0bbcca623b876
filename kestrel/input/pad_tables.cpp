// The PAD API's fixed tables: the built-in default mappings, the display
// names, and the console's stick and trigger clamps.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrel/input/pad_state.h"

namespace kestrel::pad {

namespace {

// Lies outside the native button range, so add_gamepad_bindings skips such a row and can emulate L
// and R from the analog triggers instead.
constexpr uint32_t U = kUnmappedButton;
// The four contents the default button tables start with.
constexpr PADButtonMapping kFaceSouthEast[kPadButtonMappings] = {
    {0, PAD_BUTTON_A},   {1, PAD_BUTTON_B},      {2, PAD_BUTTON_X},      {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START}, {10, PAD_TRIGGER_Z},  {U, PAD_TRIGGER_L},     {U, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN},  {13, PAD_BUTTON_LEFT},  {14, PAD_BUTTON_RIGHT}};
// Differs from kFaceSouthEast in two rows: native button 1 gives X and 2 gives B.
constexpr PADButtonMapping kFaceXbox[kPadButtonMappings] = {
    {0, PAD_BUTTON_A},   {1, PAD_BUTTON_X},      {2, PAD_BUTTON_B},      {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START}, {10, PAD_TRIGGER_Z},  {U, PAD_TRIGGER_L},     {U, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN},  {13, PAD_BUTTON_LEFT},  {14, PAD_BUTTON_RIGHT}};
// Binds L and R to real buttons 22 and 23, which switches off trigger emulation for these pads.
constexpr PADButtonMapping kGameCube[kPadButtonMappings] = {
    {0, PAD_BUTTON_A},   {1, PAD_BUTTON_X},      {2, PAD_BUTTON_B},      {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START}, {10, PAD_TRIGGER_Z},  {22, PAD_TRIGGER_L},    {23, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN},  {13, PAD_BUTTON_LEFT},  {14, PAD_BUTTON_RIGHT}};
constexpr PADButtonMapping kSwitch2073[kPadButtonMappings] = {
    {0, PAD_BUTTON_A},   {1, PAD_BUTTON_X},      {2, PAD_BUTTON_B},      {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START}, {4, PAD_TRIGGER_Z},   {9, PAD_TRIGGER_L},     {10, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN},  {13, PAD_BUTTON_LEFT},  {14, PAD_BUTTON_RIGHT}};
// The Y rows have their signs turned round because SDL's Y axes grow downwards: native axis 1
// negative drives pad axis 2, Left Y+.
constexpr PADAxisMapping kDefaultAxes[kPadAxisMappings] = {
    {0, 1, U, 0, 0}, {0, -1, U, 1, 0}, {1, -1, U, 2, 0}, {1, 1, U, 3, 0}, {2, 1, U, 4, 0},
    {2, -1, U, 5, 0}, {3, -1, U, 6, 0}, {3, 1, U, 7, 0}, {4, 1, U, 8, 0}, {5, 1, U, 9, 0}};

const PADButtonMapping* initial_table(int32_t type) {
  switch (type) {
    case 2:
    case 3: return kFaceXbox;
    case 11: return kGameCube;
    case 12: return kSwitch2073;
    default: return kFaceSouthEast;
  }
}

struct ButtonName {
  uint16_t bit;
  const char* name;
};
constexpr ButtonName kButtonNames[] = {{0x1, "Left"}, {0x2, "Right"}, {0x4, "Down"},  {0x8, "Up"},
                                       {0x10, "Z"},   {0x20, "R"},    {0x40, "L"},    {0x100, "A"},
                                       {0x200, "B"},  {0x400, "X"},   {0x800, "Y"},   {0x1000, "Start"}};
// Indexed by pad axis, in the same order as kAxisTargets in pad_ports.cpp.
constexpr const char* kAxisNames[kPadAxisMappings] = {"Left X+",  "Left X-",  "Left Y+",   "Left Y-",  "Right X+",
                                                      "Right X-", "Right Y+", "Right Y-", "Trigger L", "Trigger R"};
constexpr const char* kAxisDirections[kPadAxisMappings] = {"Right", "Left", "Up",   "Down", "Right",
                                                           "Left",  "Up",   "Down", "N/A",  "N/A"};

int8_t with_sign(int value, int8_t from) { return static_cast<int8_t>(from < 0 ? -value : value); }

// Works on magnitudes in one quadrant and puts the signs back at the end, so all four quadrants
// behave alike.
void octagon_clamp(int8_t& x, int8_t& y, int max, int diagonal, int zone) {
  int vx = std::max(std::abs(static_cast<int>(x)) - zone, 0);
  int vy = std::max(std::abs(static_cast<int>(y)) - zone, 0);
  if (vx == 0 && vy == 0) {
    x = y = 0;
    return;
  }
  // Stretches what is left beyond the dead zone over 0 to max. With zone 15 and max 72, an input
  // of 127 gives 112 * 72 / 112 = 72.
  vx = vx * max / (127 - zone);
  vy = vy * max / (127 - zone);
  // Measures the point against the octagon edge from (max, 0) to (diagonal, diagonal), weighting
  // the larger coordinate by diagonal. For 72 and 40 both ends give 2880, which is diagonal * max.
  // A stick at (127, 127) scales to (72, 72), measures 5184 and is pulled in to (40, 40).
  const int d = diagonal * vy > diagonal * vx ? diagonal * vy + (max - diagonal) * vx
                                              : diagonal * vx + (max - diagonal) * vy;
  if (diagonal * max < d) {
    vx = vx * diagonal * max / d;
    vy = vy * diagonal * max / d;
  }
  x = with_sign(vx, x);
  y = with_sign(vy, y);
}

// Subtracts the zone instead of just cutting it out, so output starts from 0 at the edge: with
// zone 15, 15 gives 0 and 20 gives 5.
int circle_zone(int v, int zone) {
  if (v > -zone && v < zone) return 0;
  return v > 0 ? v - zone : v + zone;
}

void circle_clamp(int8_t& x, int8_t& y, int radius, int zone) {
  int vx = circle_zone(x, zone), vy = circle_zone(y, zone);
  const int squared = vx * vx + vy * vy;
  if (radius * radius < squared) {
    // The divisor cannot be zero here, since squared exceeds the squared radius. With radius 56
    // and zone 15, (127, 127) becomes (112, 112), s is 158, and the result is (39, 39).
    const int s = static_cast<int>(std::sqrt(static_cast<double>(squared)));
    vx = vx * radius / s;
    vy = vy * radius / s;
  }
  x = static_cast<int8_t>(vx);
  y = static_cast<int8_t>(vy);
}

uint8_t trigger_clamp(uint8_t t, int zone, int max) {
  // With zone 30 and max 180, 30 gives 0, 31 gives 1, and 180 and above give 150.
  return t <= zone ? 0 : static_cast<uint8_t>(std::min<int>(t, max) - zone);
}

}  // namespace

int32_t default_table_index(int32_t type) {
  // Type 10, zero, negatives and anything above 12 share table 1, so the result is always a valid
  // index into the default tables.
  return (type >= 1 && type <= 12 && type != 10) ? type : 1;
}

DefaultTables::DefaultTables() {
  for (int32_t type = 0; type < kDefaultTableCount; ++type)
    std::copy_n(initial_table(type), kPadButtonMappings, buttons[type]);
  std::copy_n(kDefaultAxes, kPadAxisMappings, axes);
}

const char* PADGetButtonName(uint16_t bit) {
  // Matches one whole value; a combination of buttons has no name and gives null.
  for (const ButtonName& b : kButtonNames)
    if (b.bit == bit) return b.name;
  return nullptr;
}

const char* PADGetAxisName(uint16_t axis) { return axis < kPadAxisMappings ? kAxisNames[axis] : nullptr; }

const char* PADGetAxisDirectionName(uint16_t axis) {
  return axis < kPadAxisMappings ? kAxisDirections[axis] : nullptr;
}

// Clamps in place, so it should run once per reading: a stick at 127 becomes 72, and a second pass
// would shrink it to 36. Ports with an error are left as they are.
void PADClamp(HostPadStatus status[kPadPorts]) {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    HostPadStatus& s = status[port];
    if (s.err != 0) continue;
    octagon_clamp(s.stickX, s.stickY, 72, 40, 15);
    octagon_clamp(s.substickX, s.substickY, 59, 31, 15);
    s.triggerL = trigger_clamp(s.triggerL, 30, 180);
    s.triggerR = trigger_clamp(s.triggerR, 30, 180);
  }
}

// Unlike PADClamp, the sticks are not rescaled: past the dead zone they move one for one until
// they reach the circle.
void PADClampCircle(HostPadStatus status[kPadPorts]) {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    HostPadStatus& s = status[port];
    if (s.err != 0) continue;
    circle_clamp(s.stickX, s.stickY, 56, 15);
    circle_clamp(s.substickX, s.substickY, 44, 15);
    s.triggerL = trigger_clamp(s.triggerL, 30, 180);
    s.triggerR = trigger_clamp(s.triggerR, 30, 180);
  }
}

}  // namespace kestrel::pad
