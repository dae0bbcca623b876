// The main loop's hand-over of each pump's presses to the hotkeys, the menu
// with its binding captures, and F12/F9.
#include "app/main/main_loop.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "app/settings.h"
#include "kestrel/input/pad.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace {

KestrelEvent loopKeyDown(SDL_Scancode code, bool repeat = false) {
  KestrelEvent e{};
  e.type = KestrelEvent_SDLEvent;
  e.payload.sdl.key.type = SDL_EVENT_KEY_DOWN;
  e.payload.sdl.key.scancode = code;
  e.payload.sdl.key.down = true;
  e.payload.sdl.key.repeat = repeat;
  return e;
}

KestrelEvent loopEvent(KestrelEventType type) {
  KestrelEvent e{};
  e.type = type;
  return e;
}

// One pump: the events, ended as kestrel_update ends them.
bool pump(std::initializer_list<KestrelEvent> events) {
  std::vector<KestrelEvent> all(events);
  all.push_back(loopEvent(KestrelEvent_None));
  return takeLoopEvents(all.data());
}

// Catches key presses of the pump that never reach the hotkeys (Esc opens
// no menu) or the menu (the key bound to the pad's R turns no page, a key
// capture gets no key), a key repeat taken as a press, F9 acting while the
// menu captures keys, and a quit that drops the events after it.
TEST(MainLoopEvents, KeyPressesReachTheHotkeysAndTheMenu) {
  namespace pad = kestrel::pad;
  qvtest::TempDir dir;
  settings() = Settings{};
  loadSettings((dir / "settings.ini").string());
  ui::detail::resetMenu();
  pad::PADSetKeyboardActive(0, true);
  pad::PADSetKeyButtonBinding(0, {SDL_SCANCODE_E, 0x0020});

  EXPECT_TRUE(pump({loopKeyDown(SDL_SCANCODE_ESCAPE)}));
  EXPECT_TRUE(ui::isMenuOpen()) << "Esc reached no hotkey";
  pump({loopKeyDown(SDL_SCANCODE_ESCAPE, true)});
  EXPECT_TRUE(ui::isMenuOpen()) << "a repeat toggled the menu";
  pump({loopKeyDown(SDL_SCANCODE_E)});
  EXPECT_EQ(ui::menuState().newPresses, 0x0020) << "the key bound to R reached no menu";

  ui::menuState().keyRebindRow = 0;
  pump({loopKeyDown(SDL_SCANCODE_F9)});
  EXPECT_FALSE(settings().hide_hud) << "F9 acted during a capture";
  EXPECT_EQ(ui::menuState().capturedKey, SDL_SCANCODE_F9) << "the capture got no key";
  ui::menuState().keyRebindRow = -1;
  EXPECT_FALSE(pump({loopEvent(KestrelEvent_Exit), loopKeyDown(SDL_SCANCODE_F9)}));
  EXPECT_TRUE(settings().hide_hud) << "the press after the quit was dropped";

  pad::PADSetKeyButtonBinding(0, {-1, 0x0020});
  pad::PADSetKeyboardActive(0, false);
  ui::detail::resetMenu();
  settings() = Settings{};
}

// Catches gamepad button presses of the pump that never reach the menu's
// gamepad capture, which then loses a button tapped between two draws.
TEST(MainLoopEvents, GamepadPressesReachTheCapture) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  const SDL_JoystickID id = qvtest::attachVirtualGamepad("Loop Pad");
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  ASSERT_NE(gamepad, nullptr) << SDL_GetError();
  SDL_SetGamepadPlayerIndex(gamepad, 1);
  ui::detail::resetMenu();
  ui::toggleMenu();
  ui::menuState().buttonCaptureState = 2;
  KestrelEvent press = loopEvent(KestrelEvent_SDLEvent);
  press.payload.sdl.gbutton.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  press.payload.sdl.gbutton.which = id;
  press.payload.sdl.gbutton.button = SDL_GAMEPAD_BUTTON_EAST;
  press.payload.sdl.gbutton.down = true;
  pump({press});
  EXPECT_EQ(ui::menuState().capturedButtons[1], SDL_GAMEPAD_BUTTON_EAST);
  ui::detail::resetMenu();
  SDL_CloseGamepad(gamepad);
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace
