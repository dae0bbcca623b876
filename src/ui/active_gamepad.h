#pragma once
// Which device the player used last, for the menu's button prompts. Main thread.

namespace ui {

// A key was pressed: the keyboard is the device used last.
void clearActiveGamepad();
// Once per main-loop iteration: the gamepad whose input changed becomes the
// device used last.
void updateActiveGamepad();

}  // namespace ui
