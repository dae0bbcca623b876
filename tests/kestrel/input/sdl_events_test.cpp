/*
 * Checks how SDL events become router events, and how the layers' cursor wish gets back to SDL.
 * The pure translation helpers are called directly. The other tests push hand-built events into
 * SDL's queue, run the real window pump once and look at what a single layer recorded and at the
 * router's key state. SetUp adds that layer only after the window has opened and settled, so
 * startup events are not recorded.
 */
#include "kestrel/input/sdl_events.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_mouse.h>
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/gfx/window_services.h"
#include "kestrel/input/router.h"
#include "tests/kestrel/gfx/gpu_fixture.h"

namespace {

using namespace kestrel::input;
namespace win = kestrel::window;

TEST(SdlTranslation, AxisNormalisationAndFingerPhases) {
  // -32768 / 32767 lies slightly below -1, so the result has to be clamped to give exactly -1.
  EXPECT_EQ(normalize_gamepad_axis(0, -32768), -1.0f);
  // Axes 4 and 5 are triggers, which have no negative half: a negative raw value reads as 0.
  EXPECT_EQ(normalize_gamepad_axis(4, -32768), 0.0f);
  EXPECT_EQ(normalize_gamepad_axis(5, 32767), 1.0f);
  EXPECT_FLOAT_EQ(normalize_gamepad_axis(1, 16384), 16384.0f / 32767.0f);
  EXPECT_EQ(finger_phase(SDL_EVENT_FINGER_DOWN), PointerDown);
  EXPECT_EQ(finger_phase(SDL_EVENT_FINGER_UP), PointerUp);
  EXPECT_EQ(finger_phase(SDL_EVENT_FINGER_CANCELED), PointerCancel);
  EXPECT_EQ(finger_phase(SDL_EVENT_FINGER_MOTION), PointerMove);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_WHEEL;
  EXPECT_TRUE(is_input_event(&e));
  e.type = SDL_EVENT_WINDOW_MOVED;
  EXPECT_FALSE(is_input_event(&e));
}

// The real pump on SDL's offscreen driver, with one layer that keeps what it gets.
class SdlEvents : public kestrel_test::WindowFixture {
 protected:
  void SetUp() override {
    kestrel::input::detail::reset();
    // SDL reads the driver hint when video starts, so it must be set before the window opens.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    open_window();
    win::show_window();
    for (int i = 0; i < 5; ++i) win::poll_events();
    LayerInfo info;
    info.name = "test";
    info.handler = [](const InputEvent& e, void* user) {
      static_cast<SdlEvents*>(user)->events_.push_back(e);
      return 0;
    };
    info.cursor_mode = [](void* user) { return static_cast<SdlEvents*>(user)->mode_; };
    info.user = this;
    add_layer(info);
  }
  void push(SDL_Event e) {
    // Stamps the local copy; the key test expects a non-zero timestamp to reach the layer.
    e.common.timestamp = SDL_GetTicksNS();
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
  uint32_t window_id() { return SDL_GetWindowID(win::get_sdl_window()); }
  // Pushing an event does not change SDL's own keyboard state, so the tests ask the router which
  // keys are held.
  SDL_Event key_down(SDL_Scancode code, SDL_Keycode keycode = 0) {
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.windowID = window_id();
    key.key.scancode = code;
    key.key.key = keycode;
    key.key.down = true;
    return key;
  }
  // Clears first, so the result holds the events of this one pump only.
  std::vector<InputEvent> pump() {
    events_.clear();
    win::poll_events();
    return events_;
  }

  std::vector<InputEvent> events_;
  int32_t mode_ = CursorNoPreference;
};

// Catches key fields lost in translation, a touch-made mouse event that leaks
// through, and a wheel whose flipped direction is ignored.
TEST_F(SdlEvents, KeysMouseAndWheelReachTheLayer) {
  push(key_down(SDL_SCANCODE_X, SDLK_X));
  SDL_Event touchMouse{};
  touchMouse.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  touchMouse.button.windowID = window_id();
  // SDL marks mouse events it makes from touches with this id. This one must be dropped, which
  // leaves two events out of three.
  touchMouse.button.which = SDL_TOUCH_MOUSEID;
  touchMouse.button.button = 1;
  touchMouse.button.down = true;
  push(touchMouse);
  SDL_Event wheel{};
  wheel.type = SDL_EVENT_MOUSE_WHEEL;
  wheel.wheel.windowID = window_id();
  wheel.wheel.x = 1;
  wheel.wheel.y = 2;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  push(wheel);
  const std::vector<InputEvent> got = pump();
  ASSERT_EQ(got.size(), 2u);
  const auto& k = std::get<KeyEvent>(got[0].payload);
  EXPECT_EQ(got[0].source.id, keyboard_source().id);
  EXPECT_EQ(k.scancode, static_cast<uint32_t>(SDL_SCANCODE_X));
  EXPECT_EQ(k.keycode, static_cast<uint32_t>(SDLK_X));
  EXPECT_TRUE(k.down);
  EXPECT_NE(got[0].timestamp, 0u);
  const auto& w = std::get<WheelEvent>(got[1].payload);
  // The flip turns (1, 2) into (-1, -2); dy also runs opposite to SDL's y, so it ends as 2.
  EXPECT_EQ(w.dx, -1.0f);
  EXPECT_EQ(w.dy, 2.0f);
  EXPECT_TRUE(router().lookup(keyboard_source().id)->state.key_down(SDL_SCANCODE_X));
}

// Catches a cursor that ignores the layers' wish or leaves relative mode on.
TEST_F(SdlEvents, CursorFollowsTheLayers) {
  mode_ = CursorRelative;
  // A changed wish reaches SDL only when the pump runs.
  pump();
  EXPECT_FALSE(SDL_CursorVisible());
  EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(win::get_sdl_window()));
  mode_ = CursorNormal;
  pump();
  EXPECT_TRUE(SDL_CursorVisible());
  EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(win::get_sdl_window()));
}

// Catches focus loss that keeps keys held.
TEST_F(SdlEvents, FocusLossReleasesTheKeyboard) {
  push(key_down(SDL_SCANCODE_A));
  // A separate pump takes the key press out of the way, so the first event of the next one is the
  // cancel.
  pump();
  SDL_Event lost{};
  lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
  lost.window.windowID = window_id();
  push(lost);
  const std::vector<InputEvent> got = pump();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::holds_alternative<CancelEvent>(got[0].payload));
  // No key-up was pushed: the focus loss alone cleared the held key.
  EXPECT_FALSE(router().lookup(keyboard_source().id)->state.key_down(SDL_SCANCODE_A));
}

}  // namespace
