// The PAD API without controllers: empty ports, keyboard bindings, the
// defaults installed before PADInit, names and the console clamps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL3/SDL_scancode.h>

#include "kestrel/input/pad.h"
#include "kestrel/input/pad_state.h"
#include "kestrel/input/router.h"

namespace {

using namespace kestrel::pad;

// The default keyboard record of a port in storage order: 12 buttons, 10 axes.
struct KeyDefaults {
  PADKeyButtonBinding buttons[kPadButtonMappings];
  PADKeyAxisBinding axes[kPadAxisMappings];
};
static_assert(sizeof(KeyDefaults) == 176);

struct DefaultMapping {
  PADButtonMapping buttons[kPadButtonMappings];
  PADAxisMapping axes[kPadAxisMappings];
};

// Runs `checks` in a fresh process of its own (PADInit cannot be undone) and
// passes when it returns an empty text; otherwise the text is the failure.
#define EXPECT_IN_FRESH_PROCESS(checks)                                 \
  do {                                                                  \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                     \
    EXPECT_EXIT(                                                        \
        {                                                               \
          const std::string failure = (checks)();                       \
          std::fprintf(stderr, "%s", failure.c_str());                  \
          std::fflush(stderr);                                          \
          std::_Exit(failure.empty() ? 0 : 1);                          \
        },                                                              \
        testing::ExitedWithCode(0), "");                                \
  } while (0)

// Catches a port without a controller that reads as connected, answers with
// stale data, or crashes on a port above 3.
TEST(PadApi, EmptyPortsAnswerNothing) {
  PADInit();
  HostPadStatus status[kPadPorts];
  std::memset(status, 0x5A, sizeof status);
  EXPECT_EQ(PADRead(status), 0u);
  for (const HostPadStatus& s : status) {
    HostPadStatus expected{};
    expected.err = -1;
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
  }
  EXPECT_EQ(PADGetControllerCount(), 0u);
  EXPECT_EQ(PADGetNameForIndex(0), nullptr);
  EXPECT_EQ(PADGetGamepadForIndex(0), nullptr);
  EXPECT_EQ(PADGetGamepadTypeForIndex(0), 0);
  for (const uint32_t port : {2u, 7u}) {
    SCOPED_TRACE(port);
    uint32_t count = 99;
    uint16_t low = 1, high = 1, vid = 1, pid = 1;
    uint8_t r = 1, g = 1, b = 1;
    float level = 0.5f;
    EXPECT_EQ(PADGetName(port), nullptr);
    EXPECT_EQ(PADGetIndexForPort(port), -1);
    PADGetVidPid(port, &vid, &pid);
    EXPECT_EQ(vid | pid, 0);
    EXPECT_EQ(PADGetGamepadType(port), 0);
    EXPECT_FALSE(PADIsMultiPort(port));
    EXPECT_EQ(PADGetBatteryLevel(port, &level), -1);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(PADGetButtonMappings(port, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(PADGetAxisMappings(port, &count), nullptr);
    EXPECT_EQ(PADGetDeadZones(port), nullptr);
    EXPECT_FALSE(PADSupportsRumbleIntensity(port));
    EXPECT_FALSE(PADSetRumbleIntensity(port, 5, 5));
    EXPECT_FALSE(PADGetRumbleIntensity(port, &low, &high));
    EXPECT_EQ(low | high, 0);
    EXPECT_FALSE(PADHasLED(port));
    EXPECT_FALSE(PADSetLEDColor(port, 1, 2, 3));
    EXPECT_FALSE(PADGetLEDColor(port, &r, &g, &b));
    EXPECT_EQ(PADGetPressedButton(port), -1);
    EXPECT_EQ(PADGetDeflectedAxis(port).axis, -1);
    EXPECT_EQ(PADGetDeflectedAxis(port).sign, 1);
    EXPECT_FALSE(PADHasSensor(port, 1));
    EXPECT_FALSE(PADGetSensorData(port, 2, &level, 1));
    PADControlMotor(static_cast<int32_t>(port), 1);
    PADClearPort(port);
  }
}

// Catches a key binding that rewrites its button bit, keys shown while the
// keyboard is off, and a set-all that carries on past a bad entry.
TEST(PadApi, KeyBindingsChangeOnlyKeys) {
  PADInit();
  EXPECT_FALSE(PADSetKeyButtonBinding(0, {4, 0x80}));
  EXPECT_TRUE(PADSetKeyButtonBinding(0, {4, 0x10100}));  // low 16 bits name A
  EXPECT_TRUE(PADSetKeyAxisBinding(0, {7, 3, 99}));
  uint32_t count = 0;
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count), nullptr);
  PADSetKeyboardActive(0, true);
  const PADKeyButtonBinding* buttons = PADGetKeyButtonBindings(0, &count);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(+buttons[0].key, 4);
  EXPECT_EQ(+buttons[0].pad_button, PAD_BUTTON_A);
  const PADKeyAxisBinding* axes = PADGetKeyAxisBindings(0, &count);
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(+axes[3].key, 7);
  EXPECT_EQ(+axes[3].extra, 0);

  const PADKeyButtonBinding some[kPadButtonMappings] = {{9, PAD_BUTTON_B}, {10, 0x80}, {11, PAD_BUTTON_X}};
  EXPECT_FALSE(PADSetAllKeyButtonBindings(0, some));
  EXPECT_EQ(+buttons[1].key, 9);
  EXPECT_EQ(+buttons[2].key, -1);

  PADRestoreDefaultKeyBindings(0);
  EXPECT_EQ(+buttons[0].key, -1);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count), buttons);  // still on
  PADClearKeyBindings(0);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count), nullptr);
  EXPECT_FALSE(PADSetKeyButtonBinding(4, {1, PAD_BUTTON_A}));
  EXPECT_EQ(PADGetKeyAxisBindings(4, &count), nullptr);
}

std::string defaultKeysBeforeInit() {
  KeyDefaults given{};
  const uint16_t bits[kPadButtonMappings] = {PAD_BUTTON_RIGHT, PAD_BUTTON_LEFT, PAD_BUTTON_DOWN, PAD_BUTTON_UP,
                                             PAD_TRIGGER_R,    PAD_TRIGGER_L,   PAD_TRIGGER_Z,   PAD_BUTTON_START,
                                             PAD_BUTTON_Y,     PAD_BUTTON_X,    PAD_BUTTON_B,    PAD_BUTTON_A};
  for (uint32_t i = 0; i < kPadButtonMappings; ++i) given.buttons[i] = {static_cast<int32_t>(i + 4), bits[i]};
  for (uint16_t i = 0; i < kPadAxisMappings; ++i) given.axes[i] = {50 + i, static_cast<uint16_t>(9 - i), 0};
  if (!PADSetDefaultKeyBindings(1, given.buttons, given.axes)) return "any order refused";
  KeyDefaults missing = given;
  missing.buttons[0].pad_button = PAD_BUTTON_LEFT;  // LEFT twice, RIGHT missing
  if (PADSetDefaultKeyBindings(1, missing.buttons, missing.axes)) return "a missing bit accepted";
  PADInit();
  if (PADSetDefaultKeyBindings(1, given.buttons, given.axes)) return "accepted after PADInit";
  PADSetKeyboardActive(1, true);
  uint32_t count = 0;
  const PADKeyButtonBinding* keys = PADGetKeyButtonBindings(1, &count);
  const PADKeyAxisBinding* axes = PADGetKeyAxisBindings(1, &count);
  // A is first in storage order and was given last, with key 15.
  if (!keys || keys[0].key != 15 || keys[0].pad_button != PAD_BUTTON_A || keys[11].key != 4 || keys[10].key != 5)
    return "wrong buttons";
  if (!axes || axes[0].key != 59 || axes[9].key != 50) return "wrong axes";
  return "";
}

// Catches defaults taken by position instead of by bit, a rejected list that
// still changes them, and defaults changed after PADInit.
TEST(PadApi, DefaultKeyBindingsMatchByBitBeforeInit) { EXPECT_IN_FRESH_PROCESS(defaultKeysBeforeInit); }

std::string defaultMappingBeforeInit() {
  const DefaultTables before;
  DefaultMapping m{};
  for (uint32_t i = 0; i < kPadButtonMappings; ++i) m.buttons[i] = {20 + i, 1u << i};
  for (uint16_t i = 0; i < kPadAxisMappings; ++i) m.axes[i] = {1, 1, 0xFFFFFFFF, i, 0};
  PADSetDefaultMapping(&m, 10);  // no button table of its own: only the axes change
  const DefaultTables& now = state().defaults;
  if (std::memcmp(now.buttons, before.buttons, sizeof now.buttons) != 0) return "type 10 replaced a button table";
  if (std::memcmp(now.axes, m.axes, sizeof m.axes) != 0) return "axes not replaced";
  PADSetDefaultMapping(&m, 2);
  if (std::memcmp(now.buttons[2], m.buttons, sizeof m.buttons) != 0) return "type 2 table not replaced";
  if (std::memcmp(now.buttons[3], before.buttons[3], sizeof m.buttons) != 0) return "type 3 table changed";
  return "";
}

// Catches a type-10 table replacing a button table, PADSetDefaultMapping
// accepted after PADInit and PADRead before it.
TEST(PadApi, DefaultMappingOnlyBeforeInit) {
  EXPECT_IN_FRESH_PROCESS(defaultMappingBeforeInit);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PADInit();
        DefaultMapping m{};
        PADSetDefaultMapping(&m, 1);
      },
      "PADSetDefaultMapping called after PADInit\\(\\)!");
  EXPECT_DEATH(
      {
        HostPadStatus status[kPadPorts];
        PADRead(status);
      },
      "PADRead called before PADInit\\(\\)!");
}

// Catches default tables with the wrong contents for a type: the Xbox and
// GameCube layouts swap B and X, GameCube's L and R are buttons, and the
// 0x2073 pad's Z is its back button.
TEST(PadApi, DefaultButtonTablesByType) {
  const DefaultTables tables;
  const auto entry = [&](int32_t type, uint32_t i) {
    const PADButtonMapping& m = tables.buttons[default_table_index(type)][i];
    return std::to_string(m.native_button) + ">" + PADGetButtonName(static_cast<uint16_t>(m.pad_button));
  };
  EXPECT_EQ(entry(1, 1), "1>B");
  EXPECT_EQ(entry(0, 1), "1>B");
  EXPECT_EQ(entry(10, 1), "1>B");
  EXPECT_EQ(entry(5, 6), "4294967295>L");
  EXPECT_EQ(entry(2, 1), "1>X");
  EXPECT_EQ(entry(3, 2), "2>B");
  EXPECT_EQ(entry(11, 6), "22>L");
  EXPECT_EQ(entry(11, 7), "23>R");
  EXPECT_EQ(entry(12, 5), "4>Z");
  EXPECT_EQ(entry(12, 7), "10>R");
  EXPECT_EQ(entry(12, 11), "14>Right");
  EXPECT_EQ(+tables.axes[2].native_axis, 1u);
  EXPECT_EQ(+tables.axes[2].native_axis_sign, -1);
  EXPECT_EQ(+tables.axes[9].native_axis, 5u);
}

// Catches a name table off by one bit or one axis.
TEST(PadApi, NamesOfButtonsAndAxes) {
  EXPECT_STREQ(PADGetButtonName(PAD_BUTTON_START), "Start");
  EXPECT_STREQ(PADGetButtonName(PAD_TRIGGER_R), "R");
  EXPECT_EQ(PADGetButtonName(0x80), nullptr);
  EXPECT_EQ(PADGetButtonName(0x2000), nullptr);
  EXPECT_STREQ(PADGetAxisName(2), "Left Y+");
  EXPECT_STREQ(PADGetAxisName(9), "Trigger R");
  EXPECT_EQ(PADGetAxisName(10), nullptr);
  EXPECT_STREQ(PADGetAxisDirectionName(2), "Up");
  EXPECT_STREQ(PADGetAxisDirectionName(8), "N/A");
  EXPECT_EQ(PADGetAxisDirectionName(10), nullptr);
  EXPECT_STREQ(PADGetNativeButtonName(0), "a");
  EXPECT_STREQ(PADGetNativeAxisName(4), "lefttrigger");
}

struct ClampCase {
  int8_t x, y;
  uint8_t trigger;
  int8_t octX, octY;
  uint8_t octTrigger;
  int8_t circleX, circleY;
};

// Catches clamps that round instead of truncating, lose a sign, or touch a
// record whose err is set.
TEST(PadApi, ConsoleClamps) {
  const ClampCase cases[] = {
      {127, 127, 30, 40, 40, 0, 39, 39},  {127, 0, 255, 72, 0, 150, 56, 0},  {-127, 0, 31, -72, 0, 1, -56, 0},
      {10, -14, 180, 0, 0, 150, 0, 0},    {-60, 90, 100, -28, 48, 70, -28, 48},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    HostPadStatus oct[kPadPorts] = {}, circle[kPadPorts] = {};
    oct[0] = {0, c.x, c.y, c.x, c.y, c.trigger, c.trigger, 0, 0, 0, 0, 0};
    oct[1] = oct[0];
    oct[1].err = -1;
    std::memcpy(circle, oct, sizeof oct);
    PADClamp(oct);
    PADClampCircle(circle);
    EXPECT_EQ(oct[0].stickX, c.octX);
    EXPECT_EQ(oct[0].stickY, c.octY);
    EXPECT_EQ(oct[0].triggerL, c.octTrigger);
    EXPECT_EQ(circle[0].stickX, c.circleX);
    EXPECT_EQ(circle[0].stickY, c.circleY);
    EXPECT_EQ(circle[0].triggerR, c.octTrigger);
    EXPECT_EQ(oct[1].stickX, c.x);  // err set: untouched
    EXPECT_EQ(circle[1].triggerL, c.trigger);
  }
}

std::string suspendBeforeInit() {
  PADSuspendInput(true);
  PADInit();
  PADKeyboardBindings& keys = kestrel::pad::detail::key_bindings(0);
  keys.buttons[0].key = SDL_SCANCODE_J;  // A is first in storage order
  keys.enabled = 1;
  const auto press = [](bool down) {
    kestrel::input::router().route_event(
        {kestrel::input::keyboard_source(), 0, kestrel::input::KeyEvent{SDL_SCANCODE_J, 0, 0, down, false}},
        nullptr);
  };
  HostPadStatus status[kPadPorts];
  press(true);
  PADRead(status);
  if (status[0].button & PAD_BUTTON_A) return "a key read while suspended";
  PADSuspendInput(false);
  press(false);
  press(true);
  PADRead(status);
  if (!(status[0].button & PAD_BUTTON_A)) return "no key read after the suspension ended";
  return "";
}

// Catches a suspension asked for before PADInit that PADInit forgets.
TEST(PadApi, SuspensionBeforeInitHolds) { EXPECT_IN_FRESH_PROCESS(suspendBeforeInit); }

}  // namespace
