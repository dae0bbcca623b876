#include "kestrel/input/pad_ports.h"

#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "kestrel/input/router.h"

namespace {

using namespace kestrel;
using namespace kestrel::pad;

// Port `port`'s keyboard: the given (bit, key) and (axis id, key) pairs, the
// rest unbound; active when `enabled` is 1.
void set_keys(uint32_t port, std::initializer_list<std::pair<uint16_t, int32_t>> buttons,
              std::initializer_list<std::pair<uint16_t, int32_t>> axes, uint8_t enabled = 1) {
  PADKeyboardBindings& k = kestrel::pad::detail::key_bindings(port);
  for (PADKeyButtonBinding& b : k.buttons) {
    b.key = -1;
    for (const auto& [bit, key] : buttons)
      if (b.pad_button == bit) b.key = key;
  }
  for (PADKeyAxisBinding& a : k.axes) {
    a.key = -1;
    for (const auto& [axis, key] : axes)
      if (a.pad_axis == axis) a.key = key;
  }
  k.enabled = enabled;
}

void key(SDL_Scancode code, bool down) {
  input::router().route_event({input::keyboard_source(), 0, input::KeyEvent{uint32_t(code), 0, 0, down, false}},
                              nullptr);
}
void mouse_button(uint8_t button, bool down) {
  input::router().route_event(
      {input::mouse_source(), 0,
       input::PointerEvent{0, down ? input::PointerDown : input::PointerUp, 0, 0, 0, 0, button, 0, 0}},
      nullptr);
}

HostPadStatus read(uint32_t port, bool* connected = nullptr) {
  HostPadStatus s{};
  const bool c = read_port(port, s);
  if (connected) *connected = c;
  return s;
}

class PadPorts : public testing::Test {
 protected:
  void SetUp() override {
    PADInit();
    for (uint32_t port = 0; port < kPadPorts; ++port) {
      set_keys(port, {}, {}, 0);
      set_status_override(port, nullptr);
      read(port);
      take_port_cancelled(port);
    }
  }
};

// Catches a port without input reading as connected, and an active empty keyboard as not.
TEST_F(PadPorts, ConnectedOnlyWithSomethingAttached) {
  bool connected = true;
  const HostPadStatus none = read(2, &connected);
  EXPECT_FALSE(connected);
  EXPECT_EQ(none.button, 0);
  set_keys(2, {}, {}, 1);
  read(2, &connected);
  EXPECT_TRUE(connected);
  set_keys(2, {}, {}, 2);  // anything but exactly 1 binds no key, yet counts as attached
  read(2, &connected);
  EXPECT_TRUE(connected);
}

// Catches wrong axis directions, a -128 stick, a trigger read as 255 and mouse keys off by one.
TEST_F(PadPorts, KeyboardBindingsMakeTheRecord) {
  set_keys(0, {{PAD_BUTTON_A, SDL_SCANCODE_X}, {PAD_TRIGGER_L, SDL_SCANCODE_Q}, {PAD_BUTTON_B, -2}, {PAD_BUTTON_Y, -7}},
           {{1, SDL_SCANCODE_LEFT}, {0, SDL_SCANCODE_RIGHT}, {2, SDL_SCANCODE_UP}});
  key(SDL_SCANCODE_X, true);
  key(SDL_SCANCODE_LEFT, true);
  key(SDL_SCANCODE_UP, true);
  key(SDL_SCANCODE_Q, true);
  mouse_button(1, true);
  HostPadStatus s = read(0);
  EXPECT_EQ(s.button, PAD_BUTTON_A | PAD_TRIGGER_L | PAD_BUTTON_B);
  EXPECT_EQ(s.stickX, -127);
  EXPECT_EQ(s.stickY, 127);
  EXPECT_EQ(s.triggerL, 180);
  EXPECT_EQ(s.err, 0);
  key(SDL_SCANCODE_RIGHT, true);  // both directions: they cancel out
  EXPECT_EQ(read(0).stickX, 0);
  for (auto code : {SDL_SCANCODE_X, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_Q})
    key(code, false);
  mouse_button(1, false);
  s = read(0);
  EXPECT_EQ(s.button, 0);
  EXPECT_EQ(s.stickY, 0);
}

// Catches a layer that consumes events or feeds one port only.
TEST_F(PadPorts, OneKeyDrivesEveryPortThatBindsIt) {
  set_keys(0, {{PAD_BUTTON_START, SDL_SCANCODE_RETURN}}, {});
  set_keys(3, {{PAD_BUTTON_START, SDL_SCANCODE_RETURN}}, {});
  key(SDL_SCANCODE_RETURN, true);
  EXPECT_EQ(read(0).button, PAD_BUTTON_START);
  EXPECT_EQ(read(3).button, PAD_BUTTON_START);
  key(SDL_SCANCODE_RETURN, false);
}

// Catches bindings that go stale after a change, or rebuild while the keyboard is off.
TEST_F(PadPorts, ChangedKeysTakeEffectAtTheNextRead) {
  set_keys(1, {{PAD_BUTTON_X, SDL_SCANCODE_C}}, {});
  key(SDL_SCANCODE_C, true);
  EXPECT_EQ(read(1).button, PAD_BUTTON_X);
  set_keys(1, {{PAD_BUTTON_X, SDL_SCANCODE_V}}, {});
  EXPECT_EQ(read(1).button, 0);  // the new set releases what was held
  EXPECT_TRUE(take_port_cancelled(1));
  EXPECT_FALSE(take_port_cancelled(1));
  key(SDL_SCANCODE_C, false);
  key(SDL_SCANCODE_V, true);
  EXPECT_EQ(read(1).button, PAD_BUTTON_X);
  key(SDL_SCANCODE_V, false);
}

// Catches an override that outlives a suspension or is fed while suspended.
TEST_F(PadPorts, OverrideIsWithdrawnWhileSuspended) {
  HostPadStatus o{};
  o.button = PAD_BUTTON_A | PAD_TRIGGER_R;
  o.stickX = -127;
  o.triggerL = 128;
  o.ext = 0x2000;
  set_status_override(2, &o);
  bool connected = false;
  HostPadStatus s = read(2, &connected);
  EXPECT_TRUE(connected);
  EXPECT_EQ(s.button, PAD_BUTTON_A | PAD_TRIGGER_R);
  EXPECT_EQ(s.stickX, -127);
  EXPECT_EQ(s.triggerL, 128);
  EXPECT_EQ(s.triggerR, 180);
  EXPECT_EQ(s.ext, 0x2000u);
  take_port_cancelled(2);
  suspend_pad_input(true);
  EXPECT_TRUE(port_input_blocked(2));
  s = read(2);
  EXPECT_EQ(s.button, 0);
  EXPECT_TRUE(take_port_cancelled(2));
  suspend_pad_input(false);
  EXPECT_EQ(read(2).button, PAD_BUTTON_A | PAD_TRIGGER_R);
  set_status_override(2, nullptr);
  EXPECT_EQ(read(2).button, 0);
}

// Catches a port that ignores a capture of its keyboard above the pad layer.
TEST_F(PadPorts, CapturedKeyboardBlocksThePort) {
  set_keys(0, {{PAD_BUTTON_A, SDL_SCANCODE_X}}, {});
  EXPECT_FALSE(port_input_blocked(0));
  static bool capturing = true;
  input::LayerInfo top;
  top.priority = 200;
  top.handler = [](const input::InputEvent&, void*) { return 0; };
  top.capture = [](const input::SourceInfo& s, void*) { return capturing && s.kind == input::SourceKeyboard; };
  const uint64_t id = input::add_layer(top);
  EXPECT_TRUE(port_input_blocked(0));
  EXPECT_FALSE(port_input_blocked(1));  // its keyboard is off
  input::remove_layer(id);
}

TEST(PadActions, TableAndBits) {
  const auto& actions = pad_actions();
  EXPECT_EQ(binding::action_by_id(actions[0])->name, "kestrel.pad.a");
  EXPECT_EQ(binding::action_is_analog(actions[LeftX]), 1u);
  EXPECT_EQ(action_for_pad_button(PAD_BUTTON_START), actions[5]);
  EXPECT_EQ(action_for_pad_button(0x0080), 0u);
  EXPECT_EQ(binding::action_by_id(action_for_ext_button(0x8000000))->name, "kestrel.pad.ext.touchpad");
  EXPECT_EQ(action_for_ext_button(0x1000), 0u);
}

}  // namespace
