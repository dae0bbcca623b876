// Button prompts: which label, shape and colours each family shows, and how
// a prompt is drawn at the ImGui cursor.
#include "ui/button_prompts.h"

#include <SDL3/SDL_keyboard.h>
#include <imgui.h>

#include <algorithm>

#include "kestrel/input/pad.h"

namespace ui {

namespace {

constexpr uint32_t rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
constexpr uint32_t kNeutral = rgb(70, 76, 92);
constexpr uint32_t kWhite = rgb(255, 255, 255);
constexpr uint32_t kKeyFill = rgb(225, 228, 236);
constexpr uint32_t kKeyText = rgb(20, 24, 36);
constexpr uint32_t kKeyOutline = rgb(120, 126, 140);
constexpr uint32_t kSymbolFill = rgb(30, 34, 46);

ButtonPrompt neutral(std::string label, uint32_t shape) { return {std::move(label), kNeutral, shape, kWhite}; }

// Asks SDL for the face-button label: from the active gamepad when it is of
// the family asked for, else for the family's typical gamepad type.
int32_t sdlButtonLabel(PromptFamily family, int32_t button) {
  const auto sdlButton = static_cast<SDL_GamepadButton>(button);
  SDL_Gamepad* pad = activeGamepad();
  // The family is taken from the pad itself, not from the setting: with PlayStation prompts chosen
  // and an Xbox pad active, the labels come from the PS5 type rather than from the pad.
  if (pad != nullptr && gamepadPromptFamily(pad) == family) return SDL_GetGamepadButtonLabel(pad, sdlButton);
  return SDL_GetGamepadButtonLabelForType(static_cast<SDL_GamepadType>(familyGamepadType(family)), sdlButton);
}

const char* familyText(PromptFamily family, const char* playStation, const char* nintendo, const char* other) {
  if (family == kPromptPlayStation) return playStation;
  return family == kPromptNintendo ? nintendo : other;
}

}  // namespace

bool padBOnWestButton() {
  const PromptFamily family = promptFamily();
  if (family == kPromptGameCube) return false;
  // Follows a rebinding as well as the default layout, which puts B on west only for Xbox.
  return gamepadButtonForPadButton(PAD_BUTTON_B, family) == SDL_GAMEPAD_BUTTON_WEST;
}

int32_t gamepadButtonForPadButton(uint16_t padBit, PromptFamily family) {
  // The active gamepad's own mapping decides whenever the PAD service has one, even if it holds
  // nothing for this button; the default layout is used only without a gamepad or without a
  // mapping table.
  if (activeGamepad() != nullptr) {
    uint32_t count = 0;
    const PADButtonMapping* mapping =
        kestrel::pad::PADGetButtonMappings(static_cast<uint32_t>(activeGamepadPort()), &count);
    if (mapping != nullptr) {
      for (uint32_t i = 0; i < count; ++i) {
        if (mapping[i].pad_button != padBit) continue;
        // An unbound entry can hold -1 as an unsigned number, 4294967295, which fails the bound
        // and comes back as -1. The first entry for the bit decides.
        return mapping[i].native_button < SDL_GAMEPAD_BUTTON_COUNT ? static_cast<int32_t>(mapping[i].native_button)
                                                                   : -1;
      }
      return -1;
    }
  }
  return padButtonToGamepadButton(padBit, family);
}

int32_t padButtonToGamepadButton(uint16_t padBit, PromptFamily family) {
  // On an Xbox layout PAD B is west, labelled X, and PAD X is east, labelled B; the other families
  // have the two swapped. L and R have no case and give -1, which makePadButtonPrompt turns into
  // trigger names.
  const bool xbox = family == kPromptXbox;
  switch (padBit) {
    case PAD_BUTTON_LEFT: return SDL_GAMEPAD_BUTTON_DPAD_LEFT;
    case PAD_BUTTON_RIGHT: return SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    case PAD_BUTTON_DOWN: return SDL_GAMEPAD_BUTTON_DPAD_DOWN;
    case PAD_BUTTON_UP: return SDL_GAMEPAD_BUTTON_DPAD_UP;
    case PAD_TRIGGER_Z: return SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER;
    case PAD_BUTTON_A: return SDL_GAMEPAD_BUTTON_SOUTH;
    case PAD_BUTTON_B: return xbox ? SDL_GAMEPAD_BUTTON_WEST : SDL_GAMEPAD_BUTTON_EAST;
    case PAD_BUTTON_X: return xbox ? SDL_GAMEPAD_BUTTON_EAST : SDL_GAMEPAD_BUTTON_WEST;
    case PAD_BUTTON_Y: return SDL_GAMEPAD_BUTTON_NORTH;
    case PAD_BUTTON_START: return SDL_GAMEPAD_BUTTON_START;
    default: return -1;
  }
}

std::string keyNameForPadButton(uint16_t padBit) {
  uint32_t count = 0;
  const PADKeyButtonBinding* bindings = kestrel::pad::PADGetKeyButtonBindings(0, &count);
  for (uint32_t i = 0; bindings != nullptr && i < count; ++i) {
    // Key codes of 0 or below count as unbound; the search goes on, so a later entry for the same
    // button can still give a name.
    if (bindings[i].pad_button != padBit || bindings[i].key <= 0) continue;
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(bindings[i].key));
    // SDL returns an empty name for scancodes it has none for; the dash keeps the key cap from
    // being blank.
    return name != nullptr && name[0] != '\0' ? name : "-";
  }
  return "-";
}

ButtonPrompt makePadButtonPrompt(uint16_t padBit, PromptFamily family) {
  // These two families return before the gamepad mapping is read, so rebinding a gamepad button
  // does not change their pictures.
  if (family == kPromptGameCube) return makeGameCubePrompt(padBit);
  if (family == kPromptKeyboard) return {keyNameForPadButton(padBit), kKeyFill, kShapeKeyCap, kKeyText};
  const int32_t button = gamepadButtonForPadButton(padBit, family);
  // The analog triggers are axes with no SDL button, so a result of -1 is named here: L becomes
  // L2, ZL or LT by family. If the mapping gives L or R a button, that button's label is shown
  // instead.
  if (button < 0 && (padBit == PAD_TRIGGER_L || padBit == PAD_TRIGGER_R)) {
    const bool left = padBit == PAD_TRIGGER_L;
    return neutral(left ? familyText(family, "L2", "ZL", "LT") : familyText(family, "R2", "ZR", "RT"), kShapeBox);
  }
  return promptLabel(family, button);
}

ButtonPrompt promptLabel(PromptFamily family, int32_t button) {
  if (button < 0) return neutral("-", kShapeBox);
  const int32_t label = sdlButtonLabel(family, button);
  // SDL knows labels for the face buttons; shoulder, stick and menu buttons come back unknown and
  // are named by number below. Button 9 gives LB for Xbox and L1 for PlayStation.
  if (label != SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN) return makeLabeledPrompt(family, label);
  switch (button) {
    // The four face buttons get this far only when SDL has no label for them, so they are named by
    // position.
    case 0: return neutral("South", kShapeCircle);
    case 1: return neutral("East", kShapeCircle);
    case 2: return neutral("West", kShapeCircle);
    case 3: return neutral("North", kShapeCircle);
    case 4: return neutral(familyText(family, "Share", "-", "View"), kShapeBox);
    case 5: return neutral(familyText(family, "PS", "Home", "Guide"), kShapeBox);
    case 6: return neutral(familyText(family, "Options", "+", "Menu"), kShapeBox);
    case 7: return neutral(familyText(family, "L3", "L stick", "LS"), kShapeBox);
    case 8: return neutral(familyText(family, "R3", "R stick", "RS"), kShapeBox);
    case 9: return neutral(familyText(family, "L1", "L", "LB"), kShapeBox);
    case 10: return neutral(familyText(family, "R1", "R", "RB"), kShapeBox);
    case 11: return neutral("D-pad up", kShapeBox);
    case 12: return neutral("D-pad down", kShapeBox);
    case 13: return neutral("D-pad left", kShapeBox);
    case 14: return neutral("D-pad right", kShapeBox);
    // Buttons from 15 up, such as paddles, take SDL's own mapping name.
    default: {
      const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
      return neutral(name != nullptr ? name : "?", kShapeBox);
    }
  }
}

ButtonPrompt makeLabeledPrompt(PromptFamily family, int32_t label) {
  // Only Xbox colours its letters; the same A on a Nintendo pad stays neutral. PlayStation symbols
  // carry a name as well as a shape, because drawPrompt draws the shape alone while
  // gamepadButtonLabel returns the name.
  const bool xbox = family == kPromptXbox;
  switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A: return {"A", xbox ? rgb(60, 170, 70) : kNeutral, kShapeCircle, kWhite};
    case SDL_GAMEPAD_BUTTON_LABEL_B: return {"B", xbox ? rgb(210, 50, 50) : kNeutral, kShapeCircle, kWhite};
    case SDL_GAMEPAD_BUTTON_LABEL_X: return {"X", xbox ? rgb(40, 110, 220) : kNeutral, kShapeCircle, kWhite};
    case SDL_GAMEPAD_BUTTON_LABEL_Y: return {"Y", xbox ? rgb(230, 180, 30) : kNeutral, kShapeCircle, kWhite};
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return {"Cross", kSymbolFill, kShapeCross, rgb(120, 160, 255)};
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE: return {"Circle", kSymbolFill, kShapeRing, rgb(255, 95, 95)};
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: return {"Square", kSymbolFill, kShapeSquare, rgb(240, 130, 210)};
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return {"Triangle", kSymbolFill, kShapeTriangle, rgb(80, 210, 170)};
    default: return neutral("?", kShapeCircle);
  }
}

ButtonPrompt makeGameCubePrompt(uint16_t padBit) {
  switch (padBit) {
    case PAD_BUTTON_LEFT: return neutral("D-pad left", kShapeBox);
    case PAD_BUTTON_RIGHT: return neutral("D-pad right", kShapeBox);
    case PAD_BUTTON_DOWN: return neutral("D-pad down", kShapeBox);
    case PAD_BUTTON_UP: return neutral("D-pad up", kShapeBox);
    case PAD_TRIGGER_Z: return {"Z", rgb(110, 70, 190), kShapeBox, kWhite};
    case PAD_TRIGGER_R: return neutral("R", kShapeBox);
    case PAD_TRIGGER_L: return neutral("L", kShapeBox);
    case PAD_BUTTON_START: return neutral("Start", kShapeBox);
    case PAD_BUTTON_A: return {"A", rgb(40, 175, 120), kShapeCircle, kWhite};
    case PAD_BUTTON_B: return {"B", rgb(215, 45, 55), kShapeCircle, kWhite};
    case PAD_BUTTON_X: return {"X", rgb(150, 155, 170), kShapeCircle, kWhite};
    case PAD_BUTTON_Y: return {"Y", rgb(150, 155, 170), kShapeCircle, kWhite};
    default: return neutral("?", kShapeBox);
  }
}

namespace {

// GameCube pictures exist only for PAD buttons: SDL buttons are asked as Xbox.
PromptFamily gamepadButtonFamily() {
  const PromptFamily family = promptFamily();
  return family == kPromptGameCube ? kPromptXbox : family;
}

}  // namespace

std::string gamepadButtonLabel(int32_t button) { return promptLabel(gamepadButtonFamily(), button).label; }
// Can name a keyboard key, as inputPromptFamily may be the keyboard; padButtonGamepadLabel below
// cannot.
std::string padButtonLabel(uint16_t padBit) { return makePadButtonPrompt(padBit, inputPromptFamily()).label; }
std::string padButtonGamepadLabel(uint16_t padBit) { return makePadButtonPrompt(padBit, promptFamily()).label; }

void drawPrompt(const ButtonPrompt& prompt) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float h = ImGui::GetFontSize();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const ImVec2 t = ImGui::CalcTextSize(prompt.label.c_str());
  float w = h;
  // Captures w by reference, so each case must set its final width before calling it, or the text
  // is centred in a square of height h.
  const auto label = [&] {
    const ImVec2 centre(o.x + w * 0.5f, o.y + h * 0.5f);
    draw->AddText(ImVec2(centre.x - t.x * 0.5f, centre.y - t.y * 0.5f), prompt.text, prompt.label.c_str());
  };
  switch (prompt.shape) {
    case kShapeCircle:
      // Up to 0.8 of the height the label fits a circle; wider text gets a pill. At h = 20 a label
      // 10 wide gives w = 20, one 30 wide gives 10 + 30 = 40.
      w = t.x > 0.8f * h ? 0.5f * h + t.x : h;
      if (w > h) draw->AddRectFilled(o, ImVec2(o.x + w, o.y + h), prompt.fill, 0.5f * h);
      else draw->AddCircleFilled(ImVec2(o.x + w * 0.5f, o.y + h * 0.5f), 0.5f * h, prompt.fill);
      label();
      break;
    case kShapeBox:
    case kShapeKeyCap:
      // Never narrower than it is high: at h = 20 a label 5 wide gives 12 + 5 = 17, raised to 20;
      // one 30 wide gives 42.
      w = std::max(h, 0.6f * h + t.x);
      if (prompt.shape == kShapeBox) {
        draw->AddRectFilled(o, ImVec2(o.x + w, o.y + h), prompt.fill, 0.5f * h);
      } else {
        draw->AddRectFilled(o, ImVec2(o.x + w, o.y + h), prompt.fill, 0.2f * h);
        draw->AddRect(o, ImVec2(o.x + w, o.y + h), kKeyOutline, 0.2f * h, 0, 1.0f);
      }
      label();
      break;
    default: {
      // Symbols keep w at h, so they occupy a square and write no text.
      const ImVec2 c(o.x + 0.5f * h, o.y + 0.5f * h);
      // Half the symbol's size: at h = 20, d is 4.8 and a square or cross spans 5.2 to 14.8 within
      // the 20.
      const float d = 0.24f * h;
      // The floor of 1.5 keeps strokes visible at small font sizes: h = 12 would give 1.08, h = 20
      // gives 1.8.
      const float thickness = std::max(0.09f * h, 1.5f);
      draw->AddCircleFilled(c, 0.5f * h, prompt.fill);
      if (prompt.shape == kShapeSquare) {
        draw->AddRect(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), prompt.text, 0, 0, thickness);
      } else if (prompt.shape == kShapeRing) {
        draw->AddCircle(c, 1.1f * d, prompt.text, 0, thickness);
      } else if (prompt.shape == kShapeCross) {
        draw->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), prompt.text, thickness);
        draw->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), prompt.text, thickness);
      } else {
        draw->AddTriangle(ImVec2(c.x, c.y - 1.15f * d), ImVec2(c.x + 1.1f * d, c.y + 0.8f * d),
                          ImVec2(c.x - 1.1f * d, c.y + 0.8f * d), prompt.text, thickness);
      }
      break;
    }
  }
  // Draw-list calls do not move ImGui's cursor; the Dummy reserves the picture's space, so what
  // follows is laid out after it.
  ImGui::Dummy(ImVec2(w, h));
}

void drawPadButtonPrompt(uint16_t padBit) { drawPrompt(makePadButtonPrompt(padBit, promptFamily())); }
void drawPadButtonInputPrompt(uint16_t padBit) { drawPrompt(makePadButtonPrompt(padBit, inputPromptFamily())); }
void drawGamepadButtonPrompt(int32_t button) { drawPrompt(promptLabel(gamepadButtonFamily(), button)); }
void drawTextPrompt(const std::string& text) { drawPrompt({text, kKeyFill, kShapeKeyCap, kKeyText}); }

}  // namespace ui
