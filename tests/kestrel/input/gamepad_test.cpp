// Virtual SDL gamepads through the window's pump into the controller table:
// port assignment by preference and identity, rumble, LEDs and the PAD API's
// calls on occupied ports.
#include "kestrel/input/gamepad.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrel/gfx/window_services.h"
#include "kestrel/input/pad.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using namespace kestrel;
namespace win = kestrel::window;

struct Observed {
  int rumbles = 0;
  uint16_t low = 0, high = 0;
  int leds = 0;
  uint8_t r = 0, g = 0, b = 0;
};

bool observe_rumble(void* user, uint16_t low, uint16_t high) {
  auto* o = static_cast<Observed*>(user);
  ++o->rumbles, o->low = low, o->high = high;
  return true;
}

bool observe_led(void* user, uint8_t r, uint8_t g, uint8_t b) {
  auto* o = static_cast<Observed*>(user);
  ++o->leds, o->r = r, o->g = g, o->b = b;
  return true;
}

class Gamepads : public kestrel_test::WindowFixture {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    folder_ = dir_.path().string();
    config_.configPath = folder_.c_str();
    open_window();
    win::show_window();  // a hidden window pauses the pump
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    pad::PADInit();
  }
  void TearDown() override {
    for (const SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    for (int i = 0; i < 5; ++i) win::poll_events();
    WindowFixture::TearDown();
  }
  // Attaches and pumps until the table took it (0 when it never did).
  uint32_t attach(const qvtest::VirtualGamepad& pad) {
    const SDL_JoystickID id = qvtest::attachVirtualGamepad(pad);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    KestrelEvent added{};
    EXPECT_TRUE(pump_until(KestrelEvent_ControllerAdded, 200, &added));
    return added.payload.controller;
  }
  void detach(uint32_t id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(attached_, id);
    EXPECT_TRUE(pump_until(KestrelEvent_ControllerRemoved));
  }
  uint32_t frame() {
    win::poll_events();
    HostPadStatus status[kPadPorts];
    return pad::PADRead(status);
  }
  std::string name_at(uint32_t port) {
    const char* name = pad::PADGetName(port);
    return name ? name : "-";
  }
  std::string ports() { return name_at(0) + "|" + name_at(1) + "|" + name_at(2) + "|" + name_at(3); }
  bool file_exists(const char* name) { return std::filesystem::exists(dir_.path() / name); }

  qvtest::TempDir dir_;
  std::string folder_;
  std::vector<SDL_JoystickID> attached_;
};

// Catches automatic ports that move controllers or write a preference file.
TEST_F(Gamepads, AutomaticPortsKeepSdlsPlayerIndices) {
  attach({"Pad One"});
  attach({"Pad Two"});
  EXPECT_EQ(ports(), "Pad One|Pad Two|-|-");
  EXPECT_EQ(pad::PADGetControllerCount(), 2u);
  EXPECT_EQ(pad::PADGetIndexForPort(1), 1);
  EXPECT_STREQ(pad::PADGetNameForIndex(1), "Pad Two");
  EXPECT_FALSE(file_exists("controller_ports.dat"));
}

// Catches a moved controller that keeps its old port, a port that forgets its
// controller across unplugging, and preferences that do not survive a reload.
TEST_F(Gamepads, PreferredPortIsRestoredOnReplug) {
  const qvtest::VirtualGamepad two{"Pad Two", 0x054C, 0x09CC};
  attach({"Pad One", 0x045E, 0x028E});
  const uint32_t second = attach(two);
  ASSERT_EQ(ports(), "Pad One|Pad Two|-|-");
  pad::PADSetPortForIndex(static_cast<uint32_t>(pad::PADGetIndexForPort(1)), 0);
  EXPECT_EQ(ports(), "Pad Two|-|-|-");
  EXPECT_EQ(gamepad::port_preference(0).kind, gamepad::PortSpecific);
  EXPECT_EQ(gamepad::port_preference(1).kind, gamepad::PortNone);
  EXPECT_TRUE(file_exists("controller_ports.dat"));

  detach(second);
  EXPECT_EQ(ports(), "-|-|-|-");
  attach(two);
  EXPECT_EQ(ports(), "Pad Two|-|-|-");

  // The same from the file alone.
  gamepad::reset_port_preferences();
  pad::PADClearPort(2);  // loads the file first, then makes port 2 none
  gamepad::assign_ports();
  EXPECT_EQ(ports(), "Pad Two|-|-|-");
  EXPECT_EQ(gamepad::port_preference(0).identity.guid, gamepad::controller_identity(*gamepad::controller_for_port(0)).guid);
}

// Catches a preference for port 0 that an automatic port keeps from its
// controller, and PADClearPort leaving the controller on the port.
TEST_F(Gamepads, SpecificPortTakesItsControllerFromAnAutomaticPort) {
  attach({"Pad One", 0x045E, 0x028E});
  const uint32_t second = attach({"Pad Two", 0x054C, 0x09CC});
  gamepad::set_port_preference(0, gamepad::controller_for_joystick(second));
  gamepad::assign_ports();
  EXPECT_EQ(ports(), "Pad Two|-|-|-");  // port 1 automatic: SDL's index, which Pad Two left
  pad::PADClearPort(0);
  EXPECT_EQ(ports(), "-|-|-|-");
  EXPECT_EQ(gamepad::port_preference(0).kind, gamepad::PortNone);
}

// Catches rumble values of the wrong protocol, intensities that are not used,
// a colour never sent or sent every frame, and a rumble mask bit without rumble.
TEST_F(Gamepads, RumbleAndLedReachTheController) {
  Observed seen;
  attach({"Lit Pad", 0x045E, 0x02EA, observe_rumble, observe_led, &seen});
  attach({"Plain Pad"});
  EXPECT_EQ(frame(), 0xC0000000u);  // SDL reports no rumble capability for the plain pad: assumed
  EXPECT_EQ(seen.leds, 1);
  EXPECT_EQ(seen.r + seen.g + seen.b, 3 * 255);
  EXPECT_TRUE(pad::PADHasLED(0));
  EXPECT_FALSE(pad::PADHasLED(1));
  EXPECT_TRUE(pad::PADSetLEDColor(0, 1, 2, 3));
  frame();
  frame();
  EXPECT_EQ(seen.leds, 2);
  EXPECT_EQ(seen.r * 100 + seen.g * 10 + seen.b, 123);

  pad::PADControlMotor(0, 1);
  EXPECT_EQ(seen.low, 0x7FFF);
  EXPECT_EQ(seen.high, 0x7FFF);
  EXPECT_TRUE(pad::PADSetRumbleIntensity(0, 0x1000, 0x2000));
  uint16_t low = 0, high = 0;
  EXPECT_TRUE(pad::PADGetRumbleIntensity(0, &low, &high));
  EXPECT_EQ(low, 0x1000);
  pad::PADControlMotor(0, 1);
  EXPECT_EQ(seen.low, 0x1000);
  EXPECT_EQ(seen.high, 0x2000);
  pad::PADControlMotor(0, 0);
  EXPECT_EQ(seen.low + seen.high, 0);
  pad::PADControlMotor(0, 1);
  const int calls = seen.rumbles;
  pad::PADControlMotor(0, 7);
  EXPECT_EQ(seen.rumbles, calls);
  const uint32_t stop[kPadPorts] = {2, 1, 1, 1};
  pad::PADControlAllMotors(stop);
  EXPECT_EQ(seen.rumbles, calls + 1);
  EXPECT_EQ(seen.low + seen.high, 0);
}

// Catches the adapter's brake convention sent as an ordinary stop, and
// intensities offered for a multi-port controller.
TEST_F(Gamepads, AdapterPortsUseTheBrakeConvention) {
  Observed seen;
  attach({"Adapter Pad", 0x057E, 0x0337, observe_rumble, nullptr, &seen});
  ASSERT_TRUE(pad::PADIsMultiPort(0));
  EXPECT_FALSE(pad::PADSupportsRumbleIntensity(0));
  EXPECT_EQ(+pad::PADGetDeadZones(0)->emulate_triggers, 0);
  pad::PADControlMotor(0, 1);
  EXPECT_EQ(seen.low * 10 + seen.high, 11);
  pad::PADControlMotor(0, 0);
  EXPECT_EQ(seen.low * 10 + seen.high, 1);
  pad::PADControlMotor(0, 2);
  EXPECT_EQ(seen.low * 10 + seen.high, 0);
}

// Catches the ignored device taking a record.
// Catches a repeated added event that opens the gamepad again: the second
// reference outlives the removal.
TEST_F(Gamepads, ARepeatedAddedEventTakesNoSecondReference) {
  const uint32_t id = attach({"Pad One"});
  ASSERT_NE(id, 0xFFFFFFFFu);
  EXPECT_EQ(gamepad::on_gamepad_added(id), id);
  EXPECT_EQ(pad::PADGetControllerCount(), 1u);
  detach(id);
  EXPECT_EQ(SDL_GetGamepadFromID(id), nullptr);
}

TEST_F(Gamepads, IgnoredDeviceGetsNoRecord) {
  EXPECT_EQ(attach({"Ignored", 0x05AC, 0x0003}), 0xFFFFFFFFu);
  EXPECT_EQ(pad::PADGetControllerCount(), 0u);
}

// Catches a mapping that is not the controller type's table, a set call that
// loads and so loses itself, and a restore that touches dead zones.
TEST_F(Gamepads, MappingCallsOnAnOccupiedPort) {
  attach({"Xbox Pad", 0x045E, 0x028E});
  uint16_t vid = 0, pid = 0;
  pad::PADGetVidPid(0, &vid, &pid);
  EXPECT_EQ(vid, 0x045E);
  EXPECT_EQ(pid, 0x028E);
  EXPECT_EQ(pad::PADGetGamepadType(0), SDL_GAMEPAD_TYPE_XBOX360);
  uint32_t count = 0;
  PADButtonMapping* buttons = pad::PADGetButtonMappings(0, &count);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(+buttons[1].pad_button, PAD_BUTTON_X);  // east is X on this layout
  pad::PADSetButtonMapping(0, {7, 0x10000u | PAD_BUTTON_X});
  EXPECT_EQ(+buttons[1].native_button, 7u);
  EXPECT_EQ(+buttons[1].pad_button, 0x10000u | PAD_BUTTON_X);
  pad::PADSetAxisMapping(0, {3, 1, 0xFFFFFFFF, 0, 0});
  EXPECT_EQ(+pad::PADGetAxisMappings(0, &count)[0].native_axis, 3u);
  PADDeadZones* zones = pad::PADGetDeadZones(0);
  zones->stick_dead_zone = 1234;
  pad::PADRestoreDefaultMapping(0);
  EXPECT_EQ(+buttons[1].native_button, 1u);
  EXPECT_EQ(+pad::PADGetAxisMappings(0, &count)[0].native_axis, 0u);
  EXPECT_EQ(+zones->stick_dead_zone, 1234);
  float level = 0;
  EXPECT_GE(pad::PADGetBatteryLevel(0, &level), SDL_POWERSTATE_ERROR);
}

}  // namespace
