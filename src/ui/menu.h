#pragma once
// The in-game menu overlay as the main loop sees it: opening and closing,
// what it takes from the keyboard and the pads while open, and what it draws
// into each frame. Main thread only.
#include <cstdint>

#include "app/menu_callbacks.h"

namespace ui {

// Once at start-up, after kestrel and ImGui are up: the callbacks, fonts and style.
void initMenu(const MenuCallbacks& callbacks);
void toggleMenu();
// Resume: closes without the input hold that a toggle sets.
void closeMenu();
bool isMenuOpen();
// While true the game's pad buttons and axes read as released.
bool menuHoldsGameInput();
// A rebinding is in progress: F12, F9, Tab and the gamepad Back button are no hotkeys.
bool menuCapturesKeys();
// A keyboard rebinding or a popup is active: Esc and F1 do not toggle the menu.
bool menuCapturesEscape();
// A key pressed (not a repeat), from the main loop's events: the key a
// capture takes; else the keys bound to the pad's L and R on port 0 change
// the page, as the footer says, also while ImGui holds the keyboard and the
// pad sees no keys.
void takeMenuKey(int32_t scancode);
// A gamepad button pressed, from the main loop's events: a button a gamepad
// capture takes, even when it is let go before the page is drawn.
void takeMenuButton(uint32_t joystick, int32_t button);
// Per game frame: the ports' buttons and main sticks (a port in error as all zero).
void feedMenuPadInput(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]);
// Per present, inside the ImGui frame: FPS counter, fast-forward badge, notice, menu.
void drawOverlay(float fps, uint64_t frameNumber);
// Per present during the shader warm-up or the game-code build; fraction
// clamped to 0..1, a text wider than the window wrapped.
void drawProgressOverlay(const char* title, const char* text, float fraction);

}  // namespace ui
