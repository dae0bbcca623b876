// The Controls page as the prompt style shapes it, with virtual SDL gamepads
// carrying real controllers' vendor and product ids.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <string>

#include "kestrel/input/pad.h"
#include "tests/support/menu_frame.h"
#include "tests/support/text_files.h"
#include "tests/support/virtual_gamepad.h"
#include "ui/active_gamepad.h"
#include "ui/menu_state.h"

namespace {

using namespace ui;

using qvtest::countOf;

class ControlsPageStyles : public qvtest::MenuFrame {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    detail::resetActiveGamepad();
    MenuFrame::SetUp();
    kestrel::pad::PADSetKeyboardActive(0, false);  // no key rows with their own "Change" buttons
    openMenu({});
    menuState().page = kPageControls;
  }
  void TearDown() override {
    MenuFrame::TearDown();
    detail::resetActiveGamepad();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }
};

// Catches "Change" buttons offered in the GameCube style, where the pad's
// buttons are the GameCube's own and cannot be rebound, and its "Open this
// menu" row (the Back button a GameCube pad lacks); both stay for an Xbox pad.
TEST_F(ControlsPageStyles, GameCubeStyleHasNoChangeButtonsAndNoMenuRow) {
  const struct {
    const char* device;
    uint16_t vendor, product;
    bool gameCube;
  } pads[] = {{"GameCube adapter", 0x057E, 0x0337, true}, {"Xbox pad", 0x045E, 0x0B12, false}};
  for (const auto& p : pads) {
    const SDL_JoystickID id = qvtest::attachVirtualGamepad({"Style Pad", p.vendor, p.product});
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    SDL_UpdateGamepads();
    updateActiveGamepad();
    ASSERT_EQ(promptFamily() == kPromptGameCube, p.gameCube) << p.device;
    const std::string page = presentText();
    EXPECT_EQ(countOf(page, "Change"), p.gameCube ? 0u : 6u) << p.device << "\n" << page;  // A B X Y Z Start
    EXPECT_EQ(countOf(page, "Open this menu"), p.gameCube ? 0u : 1u) << p.device << "\n" << page;
    EXPECT_EQ(countOf(page, "Fast-forward"), 1u) << p.device;
    SDL_CloseGamepad(pad);
    SDL_DetachVirtualJoystick(id);
    detail::resetActiveGamepad();
  }
}

}  // namespace
