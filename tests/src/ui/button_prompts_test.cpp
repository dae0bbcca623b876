// Active gamepad tracking and the prompt families, with virtual SDL gamepads
// carrying real controllers' vendor and product ids.
#include "ui/button_prompts.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "kestrel/config.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/input/pad.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using namespace ui;

struct Device {
  uint16_t vendor, product;
  PromptFamily family;
};
constexpr Device kXbox{0x045E, 0x0B12, kPromptXbox};
constexpr Device kDualSense{0x054C, 0x0CE6, kPromptPlayStation};
constexpr Device kSwitchPro{0x057E, 0x2009, kPromptNintendo};
constexpr Device kGameCubeAdapter{0x057E, 0x0337, kPromptGameCube};
constexpr Device kGameCubeController{0x057E, 0x2073, kPromptGameCube};

class ActiveGamepad : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    detail::resetActiveGamepad();
    settings().button_glyphs = kGlyphsAuto;
  }
  void TearDown() override {
    for (SDL_Gamepad* pad : pads_) SDL_CloseGamepad(pad);
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    detail::resetActiveGamepad();
    settings().button_glyphs = kGlyphsAuto;
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }
  SDL_Gamepad* attach(const Device& device) {
    const SDL_JoystickID id = qvtest::attachVirtualGamepad({"Prompt Pad", device.vendor, device.product});
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids_.push_back(id);
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    pads_.push_back(pad);
    return pad;
  }
  void detach(SDL_Gamepad* pad) {
    const SDL_JoystickID id = SDL_GetGamepadID(pad);
    SDL_CloseGamepad(pad);
    std::erase(pads_, pad);
    SDL_DetachVirtualJoystick(id);
    std::erase(ids_, id);
  }
  static void set(SDL_Gamepad* pad, int button, bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(pad), button, down);
  }
  static void frame() {
    SDL_UpdateGamepads();
    updateActiveGamepad();
  }
  std::vector<SDL_JoystickID> ids_;
  std::vector<SDL_Gamepad*> pads_;
};

// Catches a family picked by SDL's type alone: GameCube ids win over any type.
TEST_F(ActiveGamepad, FamilyFollowsVendorAndProduct) {
  for (const Device& d : {kXbox, kDualSense, kSwitchPro, kGameCubeAdapter, kGameCubeController}) {
    SDL_Gamepad* pad = attach(d);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(gamepadPromptFamily(pad), d.family) << std::hex << d.vendor << ":" << d.product;
  }
  EXPECT_EQ(familyForDevice(0x057E, 0x2073, SDL_GAMEPAD_TYPE_XBOXONE), kPromptGameCube);
  EXPECT_EQ(familyForDevice(0x1234, 0x0001, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR), kPromptNintendo);
  EXPECT_EQ(familyForDevice(0x1234, 0x0001, 11), kPromptGameCube);
  EXPECT_EQ(familyForDevice(0x1234, 0x0001, SDL_GAMEPAD_TYPE_STANDARD), kPromptXbox);
}

// Catches the prompts not following the device used last.
TEST_F(ActiveGamepad, KeyPressAndPadInputSwitchTheStyle) {
  SDL_Gamepad* ps = attach(kDualSense);
  frame();
  EXPECT_EQ(inputPromptFamily(), kPromptPlayStation);  // the first pad seen
  clearActiveGamepad();
  EXPECT_EQ(inputPromptFamily(), kPromptKeyboard);
  EXPECT_EQ(promptFamily(), kPromptPlayStation);  // pictures never show keys
  set(ps, SDL_GAMEPAD_BUTTON_SOUTH, true);
  frame();
  EXPECT_EQ(inputPromptFamily(), kPromptPlayStation);

  settings().button_glyphs = kGlyphsKeyboard;
  EXPECT_EQ(inputPromptFamily(), kPromptKeyboard);
  EXPECT_EQ(promptFamily(), kPromptXbox);
  settings().button_glyphs = kGlyphsNintendo;
  EXPECT_EQ(promptFamily(), kPromptNintendo);
}

// Catches a held input that keeps stealing the active role, a stick below
// the threshold that takes it, and unplugging that leaves a dangling pad.
TEST_F(ActiveGamepad, ChangedInputTakesOverAndUnpluggingFallsBack) {
  SDL_Gamepad* first = attach(kXbox);
  SDL_Gamepad* second = attach(kDualSense);
  frame();
  EXPECT_EQ(activeGamepad(), first);
  SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(second), SDL_GAMEPAD_AXIS_LEFTX, 15000);
  frame();
  EXPECT_EQ(activeGamepad(), first);
  SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(second), SDL_GAMEPAD_AXIS_LEFTX, 20000);
  frame();
  EXPECT_EQ(activeGamepad(), second);
  EXPECT_NE(gamepadActivityMask(second) & (uint64_t{1} << 40), 0u);
  set(first, SDL_GAMEPAD_BUTTON_NORTH, true);
  frame();
  EXPECT_EQ(activeGamepad(), first);
  frame();  // the stick still at 20000 changes nothing
  EXPECT_EQ(activeGamepad(), first);

  detach(first);
  frame();
  EXPECT_EQ(activeGamepad(), second);
  detach(second);
  frame();
  EXPECT_EQ(activeGamepad(), nullptr);
  EXPECT_EQ(inputPromptFamily(), kPromptKeyboard);
}

// Catches GameCube buttons shown on the wrong face buttons per family.
TEST_F(ActiveGamepad, PadButtonPromptsPerFamily) {
  attach(kXbox);
  frame();
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_B, kPromptXbox).label, "X");  // B on West
  EXPECT_TRUE(padBOnWestButton());
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_A, kPromptXbox).label, "A");
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_B, kPromptPlayStation).label, "Circle");
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_B, kPromptPlayStation).shape, kShapeRing);
  EXPECT_EQ(makePadButtonPrompt(PAD_TRIGGER_L, kPromptNintendo).label, "ZL");
  EXPECT_EQ(makePadButtonPrompt(PAD_TRIGGER_R, kPromptPlayStation).label, "R2");
  EXPECT_EQ(makePadButtonPrompt(PAD_TRIGGER_Z, kPromptGameCube).label, "Z");
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_START, kPromptXbox).label, "Menu");
  EXPECT_EQ(promptLabel(kPromptNintendo, SDL_GAMEPAD_BUTTON_BACK).label, "-");
  EXPECT_EQ(makeGameCubePrompt(PAD_BUTTON_A).shape, kShapeCircle);
  EXPECT_EQ(makePadButtonPrompt(PAD_BUTTON_A, kPromptKeyboard).shape, kShapeKeyCap);
}

// Catches prompts that show a PAD button's default gamepad button instead of
// the one the active gamepad's mapping binds to it, so that a rebinding in
// the menu would leave the pictures (footer, Controls page) wrong. PAD state
// is the process's, so the child keeps it away from the other tests.
TEST(PadButtonPrompts, FollowTheActiveGamepadsMapping) {
  qvtest::TempDir config;
  const qvtest::ChildResult child = qvtest::runInChild([&]() -> std::string {
    const std::string folder = config.path().string();
    kestrel::library_config().configPath = folder.c_str();
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return std::string("gamepad: ") + SDL_GetError();
    const SDL_JoystickID id = qvtest::attachVirtualGamepad({"Mapped Pad", kXbox.vendor, kXbox.product});
    if (id == 0) return std::string("attach: ") + SDL_GetError();
    kestrel::gamepad::on_gamepad_added(id);
    kestrel::pad::PADInit();
    detail::resetActiveGamepad();
    SDL_UpdateGamepads();
    updateActiveGamepad();
    if (!hasActiveGamepad()) return "no active gamepad";
    const uint32_t port = static_cast<uint32_t>(activeGamepadPort());
    const auto label = [](uint16_t bit, PromptFamily family) { return makePadButtonPrompt(bit, family).label; };
    if (label(PAD_BUTTON_A, kPromptXbox) != "A" || label(PAD_BUTTON_B, kPromptXbox) != "X")
      return "defaults: A " + label(PAD_BUTTON_A, kPromptXbox) + ", B " + label(PAD_BUTTON_B, kPromptXbox);
    kestrel::pad::PADSetButtonMapping(port, {SDL_GAMEPAD_BUTTON_NORTH, PAD_BUTTON_A});
    kestrel::pad::PADSetButtonMapping(port, {SDL_GAMEPAD_BUTTON_EAST, PAD_BUTTON_B});
    std::string seen = label(PAD_BUTTON_A, kPromptXbox) + " " + label(PAD_BUTTON_B, kPromptXbox) + " " +
                       label(PAD_BUTTON_A, kPromptPlayStation);
    if (seen != "Y B Triangle") return "mapped: " + seen;
    if (padBOnWestButton()) return "B still noted on the West button";
    return "ok";
  });
  EXPECT_EQ(child.output, "ok") << child.log;
}

}  // namespace
