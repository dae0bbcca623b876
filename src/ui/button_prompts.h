#pragma once
// Small button pictures in the style of the controller the player holds.
// PAD-button prompts follow the active gamepad's mapping, so a rebinding
// changes them at once. Main thread; the drawing calls inside an ImGui window.
#include <cstdint>
#include <string>

#include "ui/active_gamepad.h"

namespace ui {

enum PromptShape : uint32_t {
  kShapeCircle = 0,  // a pill when the label is wide
  kShapeBox = 1,
  kShapeCross = 2,
  kShapeRing = 3,
  kShapeSquare = 4,
  kShapeTriangle = 5,
  kShapeKeyCap = 6,
};

struct ButtonPrompt {
  std::string label;
  uint32_t fill = 0;  // ImGui packed colours
  uint32_t shape = kShapeBox;
  uint32_t text = 0;
};

bool padBOnWestButton();
// The SDL button standing for a PAD button; -1 for none.
int32_t gamepadButtonForPadButton(uint16_t padBit, PromptFamily family);
int32_t padButtonToGamepadButton(uint16_t padBit, PromptFamily family);
// The key bound to the PAD button on port 0; "-" when none.
std::string keyNameForPadButton(uint16_t padBit);
ButtonPrompt makePadButtonPrompt(uint16_t padBit, PromptFamily family);
ButtonPrompt promptLabel(PromptFamily family, int32_t sdlButton);
ButtonPrompt makeLabeledPrompt(PromptFamily family, int32_t sdlLabel);
ButtonPrompt makeGameCubePrompt(uint16_t padBit);
std::string gamepadButtonLabel(int32_t sdlButton);
std::string padButtonLabel(uint16_t padBit);
std::string padButtonGamepadLabel(uint16_t padBit);

void drawPrompt(const ButtonPrompt& prompt);
void drawPadButtonPrompt(uint16_t padBit);
void drawPadButtonInputPrompt(uint16_t padBit);
void drawGamepadButtonPrompt(int32_t sdlButton);
void drawTextPrompt(const std::string& text);

}  // namespace ui
