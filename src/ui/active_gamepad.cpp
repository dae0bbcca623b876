// The device used last: a key press makes it the keyboard; a gamepad whose
// buttons or sticks change becomes the active gamepad.
#include "ui/active_gamepad.h"

#include <map>

#include "app/settings.h"

namespace ui {

namespace {

constexpr int16_t kAxisThreshold = 16000;
constexpr int32_t kSdlGameCubeType = 11;  // SDL's GameCube adapter type

struct ActiveGamepad {
  std::map<SDL_JoystickID, uint64_t> inputMasks;  // never shrinks
  // 0 stands for no gamepad, as SDL never gives that id to a device.
  SDL_JoystickID activeId = 0;
  bool gamepadUsedLast = false;
  // Set once the first open gamepad has been made active without any input; later ones take over
  // by changed input or when the active one is gone.
  bool activeInitialised = false;
};
ActiveGamepad g_active;

}  // namespace

uint64_t gamepadActivityMask(SDL_Gamepad* gamepad) {
  uint64_t mask = 0;
  for (int b = 0; b < 26; ++b)
    if (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(b))) mask |= uint64_t{1} << b;
  // Buttons fill bits 0 to 25 and axes bits 40 to 51, so the two never overlap: button 0 held with
  // axis 1 at -20000 gives bits 0 and 43. An axis at exactly 16000 sets nothing.
  for (int a = 0; a < 6; ++a) {
    const int16_t value = SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(a));
    if (value > kAxisThreshold) mask |= uint64_t{1} << (40 + 2 * a);
    if (value < -kAxisThreshold) mask |= uint64_t{1} << (41 + 2 * a);
  }
  return mask;
}

void clearActiveGamepad() { g_active.gamepadUsedLast = false; }

void updateActiveGamepad() {
  ActiveGamepad& s = g_active;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  bool activeSeen = false;
  for (int i = 0; ids != nullptr && i < count; ++i) {
    SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);
    if (pad == nullptr) continue;
    const uint64_t mask = gamepadActivityMask(pad);
    const auto known = s.inputMasks.find(ids[i]);
    // A gamepad seen for the first time is only recorded, and an unchanged mask claims nothing, so
    // a button held down does not take over from the keyboard. Going from 0x1 to 0x3 or from 0x3
    // to 0x1 claims; letting go of everything, 0x1 to 0, does not.
    if (known != s.inputMasks.end() && mask != 0 && mask != known->second) {
      s.activeId = ids[i];
      s.gamepadUsedLast = true;
    }
    s.inputMasks[ids[i]] = mask;
    if (!s.activeInitialised) {
      s.activeId = ids[i];
      s.gamepadUsedLast = true;
      s.activeInitialised = true;
    }
    // Tested after the claims above, so the fallback below runs only when the active gamepad was
    // not among the open ones.
    activeSeen = activeSeen || ids[i] == s.activeId;
  }
  if (!activeSeen && s.activeId != 0) {
    if (count > 0 && ids != nullptr) {
      // gamepadUsedLast is left alone, so a keyboard user keeps keyboard prompts when the active
      // gamepad goes.
      s.activeId = ids[0];
    } else {
      s.activeId = 0;
      s.gamepadUsedLast = false;
    }
  }
  // SDL_GetGamepads hands the array to the caller; SDL_free accepts null too.
  SDL_free(ids);
}

SDL_Gamepad* activeGamepad() { return g_active.activeId == 0 ? nullptr : SDL_GetGamepadFromID(g_active.activeId); }

bool hasActiveGamepad() { return activeGamepad() != nullptr; }

int32_t activeGamepadPort() {
  SDL_Gamepad* pad = activeGamepad();
  if (pad == nullptr) return 0;
  const int index = SDL_GetGamepadPlayerIndex(pad);
  return index >= 0 && index <= 3 ? index : 0;
}

PromptFamily familyForDevice(uint16_t vendor, uint16_t product, int32_t type) {
  // These ids are tested first and so win over whatever type SDL reports.
  if (vendor == 0x057E && (product == 0x0337 || product == 0x2073)) return kPromptGameCube;
  // Relies on SDL numbering its PS3, PS4 and PS5 types in a row.
  if (type >= SDL_GAMEPAD_TYPE_PS3 && type <= SDL_GAMEPAD_TYPE_PS5) return kPromptPlayStation;
  if (type >= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && type <= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR)
    return kPromptNintendo;
  if (type == kSdlGameCubeType) return kPromptGameCube;
  return kPromptXbox;
}

PromptFamily gamepadPromptFamily(SDL_Gamepad* gamepad) {
  if (gamepad == nullptr) return kPromptXbox;
  return familyForDevice(SDL_GetGamepadVendor(gamepad), SDL_GetGamepadProduct(gamepad),
                         SDL_GetGamepadType(gamepad));
}

PromptFamily inputPromptFamily() {
  switch (settings().button_glyphs) {
    case kGlyphsXbox: return kPromptXbox;
    case kGlyphsPlaystation: return kPromptPlayStation;
    case kGlyphsNintendo: return kPromptNintendo;
    case kGlyphsGamecube: return kPromptGameCube;
    case kGlyphsKeyboard: return kPromptKeyboard;
    default: break;
  }
  SDL_Gamepad* pad = activeGamepad();
  return g_active.gamepadUsedLast && pad != nullptr ? gamepadPromptFamily(pad) : kPromptKeyboard;
}

PromptFamily promptFamily() {
  const PromptFamily input = inputPromptFamily();
  if (input != kPromptKeyboard) return input;
  SDL_Gamepad* pad = activeGamepad();
  // Automatic with the keyboard used last still shows the connected gamepad's style; the Keyboard
  // setting, or having no gamepad, falls through to Xbox.
  if (settings().button_glyphs != kGlyphsKeyboard && pad != nullptr) return gamepadPromptFamily(pad);
  return kPromptXbox;
}

const char* promptFamilyName(int32_t family) {
  switch (family) {
    case kPromptKeyboard: return "keyboard";
    case kPromptXbox: return "Xbox";
    case kPromptPlayStation: return "PlayStation";
    case kPromptNintendo: return "Nintendo";
    case kPromptGameCube: return "GameCube";
    default: return "?";
  }
}

int32_t familyGamepadType(PromptFamily family) {
  switch (family) {
    case kPromptPlayStation: return SDL_GAMEPAD_TYPE_PS5;
    case kPromptNintendo: return SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO;
    case kPromptGameCube: return kSdlGameCubeType;
    default: return SDL_GAMEPAD_TYPE_XBOXONE;
  }
}

void detail::resetActiveGamepad() { g_active = ActiveGamepad{}; }

}  // namespace ui
