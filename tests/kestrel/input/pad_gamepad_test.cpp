// A virtual SDL gamepad and the keyboard through the real event pump, the
// router and the pad layer, read back with PADRead.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_joystick.h>
#include <gtest/gtest.h>

#include "kestrel/input/gamepad.h"
#include "kestrel/input/pad_ports.h"
#include "kestrel/input/router.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using namespace kestrel;
namespace win = kestrel::window;

struct Rumble {
  uint16_t low = 0, high = 0;
  int calls = 0;
};

class PadGamepad : public kestrel_test::WindowFixture {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    open_window();
    win::show_window();  // a hidden window pauses the pump
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    id_ = qvtest::attachVirtualGamepad("Test Pad", [](void* user, uint16_t low, uint16_t high) {
      auto* r = static_cast<Rumble*>(user);
      *r = {low, high, r->calls + 1};
      return true;
    }, &rumble_);
    ASSERT_NE(id_, 0u) << SDL_GetError();
    ASSERT_TRUE(pump_until(KestrelEvent_ControllerAdded));
    ASSERT_NE(gamepad::controller_for_port(0), nullptr) << "player index " << SDL_GetJoystickPlayerIndexForID(id_);
    joystick_ = SDL_GetGamepadJoystick(gamepad::controller_for_port(0)->gamepad);
    pad::PADInit();
  }
  void TearDown() override {
    if (id_ != 0) SDL_DetachVirtualJoystick(id_);
    for (int i = 0; i < 5; ++i) win::poll_events();
    WindowFixture::TearDown();
  }
  void axis(SDL_GamepadAxis a, int16_t value) { ASSERT_TRUE(SDL_SetJoystickVirtualAxis(joystick_, a, value)); }
  // SDL maps a virtual trigger's full joystick range onto 0..32767.
  void trigger(SDL_GamepadAxis a, int16_t value) { axis(a, static_cast<int16_t>(2 * value - 32768)); }
  void button(SDL_GamepadButton b, bool down) { ASSERT_TRUE(SDL_SetJoystickVirtualButton(joystick_, b, down)); }
  // The pump and then PADRead, as one frame of the main loop does them.
  HostPadStatus frame() {
    SDL_UpdateJoysticks();
    win::poll_events();
    HostPadStatus status[kPadPorts];
    pad::PADRead(status);
    return status[0];
  }

  SDL_JoystickID id_ = 0;
  SDL_Joystick* joystick_ = nullptr;
  Rumble rumble_;
};

// Catches a dead zone that rescales or cuts too much, a -128 stick, triggers
// that never press L and R or read 255 while pressed, and a lost button.
TEST_F(PadGamepad, SticksTriggersAndButtonsReachTheRecord) {
  HostPadStatus s = frame();
  EXPECT_EQ(s.err, 0);
  EXPECT_EQ(s.button, 0);
  axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
  axis(SDL_GAMEPAD_AXIS_LEFTY, 8000);  // exactly the dead zone
  axis(SDL_GAMEPAD_AXIS_RIGHTX, 8100);
  button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  s = frame();
  EXPECT_EQ(s.stickX, -127);
  EXPECT_EQ(s.stickY, 0);
  EXPECT_EQ(s.substickX, 31);  // 8100 / 32767 * 127, not rescaled from the dead zone
  EXPECT_EQ(s.button, PAD_BUTTON_A);

  // The press point is 31151 / 32767; SDL's trigger mapping may move a value by one.
  trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 31000);
  trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16400);
  s = frame();
  EXPECT_EQ(s.button & (PAD_TRIGGER_L | PAD_TRIGGER_R), 0);
  EXPECT_EQ(s.triggerL, 241);
  EXPECT_EQ(s.triggerR, 128);
  trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 31300);
  s = frame();
  EXPECT_EQ(s.button & PAD_TRIGGER_L, PAD_TRIGGER_L);
  EXPECT_EQ(s.triggerL, 180);
  button(SDL_GAMEPAD_BUTTON_BACK, true);
  EXPECT_EQ(frame().ext, 0x2000u);
}

// Catches a keyboard that stops feeding port 0 while a gamepad holds it, and
// rumble that never reaches the controller.
TEST_F(PadGamepad, KeyboardAndGamepadShareThePortAndRumbleReachesIt) {
  PADKeyboardBindings& keys = kestrel::pad::detail::key_bindings(0);
  keys.buttons[1].key = SDL_SCANCODE_Z;  // B
  keys.enabled = 1;
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = SDL_GetWindowID(win::get_sdl_window());
  e.key.scancode = SDL_SCANCODE_Z;
  e.key.down = true;
  ASSERT_TRUE(SDL_PushEvent(&e));
  button(SDL_GAMEPAD_BUTTON_NORTH, true);
  EXPECT_EQ(frame().button, PAD_BUTTON_B | PAD_BUTTON_Y);
  keys.enabled = 0;

  pad::PADControlMotor(0, 1);
  EXPECT_EQ(rumble_.calls, 1);
  EXPECT_EQ(rumble_.low, 0x7FFF);
  pad::PADControlMotor(0, 0);
  EXPECT_EQ(rumble_.low, 0);
  EXPECT_EQ(rumble_.high, 0);
}

}  // namespace
