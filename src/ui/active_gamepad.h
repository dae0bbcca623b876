#pragma once
// Which device the player used last, and the prompt style that follows from
// it and the `button_glyphs` setting. Main thread.
#include <SDL3/SDL_gamepad.h>

#include <cstdint>

namespace ui {

enum PromptFamily : int32_t {
  kPromptKeyboard = 0,
  kPromptXbox = 1,
  kPromptPlayStation = 2,
  kPromptNintendo = 3,
  kPromptGameCube = 4,
};

// A key was pressed: the keyboard is the device used last.
void clearActiveGamepad();
// Once per main-loop iteration: the gamepad whose input changed becomes the
// device used last.
void updateActiveGamepad();
// Null when there is none or it is no longer open.
SDL_Gamepad* activeGamepad();
bool hasActiveGamepad();
// The active gamepad's player index when it is 0..3, else 0.
int32_t activeGamepadPort();

// Bit n: button n held; bits 40 + 2a and 41 + 2a: axis a past +16000 and -16000.
uint64_t gamepadActivityMask(SDL_Gamepad* gamepad);
PromptFamily gamepadPromptFamily(SDL_Gamepad* gamepad);
PromptFamily familyForDevice(uint16_t vendor, uint16_t product, int32_t sdlGamepadType);
// Style for hints that may be keyboard keys.
PromptFamily inputPromptFamily();
// Style for gamepad pictures; never the keyboard.
PromptFamily promptFamily();
const char* promptFamilyName(int32_t family);
// The SDL gamepad type to ask SDL for a family's face-button labels.
int32_t familyGamepadType(PromptFamily family);

namespace detail {
// Forgets every gamepad seen, as at start.
void resetActiveGamepad();
}  // namespace detail

}  // namespace ui
