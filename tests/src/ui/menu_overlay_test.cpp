// The menu overlay: toggling by Start+Z on any port, the hold on game input,
// pad navigation, the notice's lifetime, the badge, and the font fallback.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string>

#include "runtime/main_loop_state.h"
#include "ui/menu.h"
#include "ui/menu_state.h"
#include "ui/notice.h"

namespace {

using namespace ui;

constexpr uint16_t kStart = 0x1000, kZ = 0x0010, kUp = 0x0008, kA = 0x0100;

struct Pads {
  std::array<uint16_t, 4> buttons{};
  std::array<int8_t, 4> x{}, y{};
  void feed() const { feedMenuPadInput(buttons.data(), x.data(), y.data()); }
};

class MenuPadInput : public testing::Test {
 protected:
  void SetUp() override { detail::resetMenu(); }
  void TearDown() override { detail::resetMenu(); }
};

// Catches a toggle on every frame the buttons stay held, or a port that
// cannot open the menu.
TEST_F(MenuPadInput, StartAndZToggleOnTheirEdgeOnEveryPort) {
  for (int port = 0; port < 4; ++port) {
    detail::resetMenu();
    Pads pads;
    pads.buttons[port] = kStart;
    pads.feed();
    EXPECT_FALSE(isMenuOpen());
    pads.buttons[port] = kStart | kZ;
    pads.feed();
    EXPECT_TRUE(isMenuOpen()) << "port " << port;
    pads.feed();
    EXPECT_TRUE(isMenuOpen()) << "held: no second toggle";
    pads.buttons[port] = kStart;
    pads.feed();
    pads.buttons[port] = kStart | kZ;
    pads.feed();
    EXPECT_FALSE(isMenuOpen()) << "port " << port;
  }
}

// Catches the buttons that closed the menu reaching the game, and a hold
// that outlives the release.
TEST_F(MenuPadInput, ToggleHoldsGameInputUntilEverythingIsReleased) {
  Pads pads;
  toggleMenu();
  pads.buttons[0] = kA;
  pads.feed();
  toggleMenu();
  EXPECT_FALSE(isMenuOpen());
  pads.feed();
  EXPECT_TRUE(menuHoldsGameInput());
  pads.buttons[0] = 0;
  pads.x[2] = 60;  // a stick held counts as input
  pads.feed();
  EXPECT_TRUE(menuHoldsGameInput());
  pads.x[2] = 0;
  pads.feed();
  EXPECT_FALSE(menuHoldsGameInput());
}

// Catches the stick's dead zone off by one.
TEST_F(MenuPadInput, StickBeyondFiftyIsADirection) {
  struct Case {
    int8_t x, y;
    uint16_t mask;
  };
  for (const Case& c : {Case{50, 0, 0}, Case{-50, 0, 0}, Case{0, 50, 0}, Case{0, -50, 0}, Case{51, 0, 0x0002},
                        Case{-51, 0, 0x0001}, Case{0, 51, 0x0008}, Case{0, -51, 0x0004}}) {
    Pads pads;
    pads.x[3] = c.x;
    pads.y[3] = c.y;
    EXPECT_EQ(combinedPadMask(pads.buttons.data(), pads.x.data(), pads.y.data()), c.mask)
        << int(c.x) << "," << int(c.y);
  }
}

// Catches the pad closing the menu or moving the focus while the Controls
// page waits for a gamepad button.
TEST_F(MenuPadInput, ButtonCaptureKeepsTheMenuOpenAndStill) {
  toggleMenu();
  menuState().buttonCaptureState = 1;
  EXPECT_TRUE(menuCapturesKeys());
  EXPECT_TRUE(menuCapturesEscape());
  Pads pads;
  pads.buttons[1] = kStart | kZ | kUp;
  pads.feed();
  EXPECT_TRUE(isMenuOpen());
  EXPECT_EQ(menuState().navHeld, 0);
}

// An ImGui frame without a renderer: enough for windows and time.
class MenuOverlay : public MenuPadInput {
 protected:
  void SetUp() override {
    MenuPadInput::SetUp();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(1280, 720);
  }
  void TearDown() override {
    ImGui::DestroyContext();
    fastForwardSpeed.store(1);
    MenuPadInput::TearDown();
  }
  // One present of `seconds`; true when the window `name` was drawn in it.
  static bool present(const char* name, float seconds = 1.0f / 60) {
    ImGui::GetIO().DeltaTime = seconds;
    ImGui::NewFrame();
    drawOverlay(60.0f, 1);
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    const bool drawn = window != nullptr && window->Active;
    ImGui::Render();
    return drawn;
  }
};

// Catches a notice that stays for good or is cleared before its time.
TEST_F(MenuOverlay, NoticeShowsForItsSecondsOfImGuiTime) {
  initMenu({});
  present("##notice");
  showNotice("Screenshot saved", 3.0);
  EXPECT_TRUE(present("##notice", 1.0f));
  EXPECT_TRUE(present("##notice", 1.5f));
  EXPECT_FALSE(present("##notice", 1.0f));
  EXPECT_EQ(menuState().notice, "Screenshot saved");  // expired, not cleared
  showNotice("again", 1.0);
  EXPECT_TRUE(present("##notice"));
}

// Catches the badge shown at normal speed or over the open menu.
TEST_F(MenuOverlay, FastForwardBadgeOnlyAboveNormalSpeedWithTheMenuClosed) {
  initMenu({});
  fastForwardSpeed.store(1);
  EXPECT_FALSE(present("##ff"));
  fastForwardSpeed.store(2);
  EXPECT_TRUE(present("##ff"));
  toggleMenu();
  EXPECT_FALSE(present("##ff"));
  EXPECT_TRUE(present("##settings"));
}

// Catches held pad directions turned into a stream of key presses instead
// of one press that ImGui repeats, and a release that never arrives.
TEST_F(MenuOverlay, PadNavigationSendsOnlyChanges) {
  initMenu({});
  toggleMenu();
  Pads pads;
  pads.feed();
  pads.buttons[2] = kUp;
  pads.feed();
  present("##settings");
  present("##settings");
  EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_UpArrow));
  pads.buttons[2] = 0;
  pads.feed();
  present("##settings");
  present("##settings");
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_UpArrow));
}

// Catches a tap lost when the pad was polled twice between two drawn frames
// (a slow present): pressed and let go unseen, it still moves once.
TEST_F(MenuOverlay, PadTapBetweenTwoFramesStillReachesImGui) {
  initMenu({});
  toggleMenu();
  present("##settings");
  Pads pads;
  pads.buttons[1] = kUp;
  pads.feed();
  pads.buttons[1] = 0;
  pads.feed();
  present("##settings");
  present("##settings");
  EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_UpArrow));
  present("##settings");
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_UpArrow));
}

// Catches the warm-up's progress window missing, or drawn outside a frame.
TEST_F(MenuOverlay, ProgressWindowDrawsOnlyInsideAFrame) {
  initMenu({});
  drawProgressOverlay("Preparing shaders", "3 of 10", 0.3f);  // no frame: nothing, no assertion
  ImGui::NewFrame();
  drawProgressOverlay("Preparing shaders", "3 of 10", 2.0f);
  const ImGuiWindow* window = ImGui::FindWindowByName("##progress");
  EXPECT_TRUE(window != nullptr && window->Active);
  ImGui::Render();
}

// Catches a stage text wider than the progress window (a long path in it)
// cut at the window's right edge instead of kept inside it.
TEST_F(MenuOverlay, ProgressTextWiderThanTheWindowWrapsInside) {
  initMenu({});
  const std::string text = "Reading DOL /home/player/" + std::string(120, 'd') + "/module_build/main.dol";
  const ImGuiWindow* window = nullptr;
  for (int frame = 0; frame < 2; ++frame) {  // the content's size is measured a frame late
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    drawProgressOverlay("Preparing the game", text.c_str(), 0.5f);
    window = ImGui::FindWindowByName("##progress");
    ImGui::Render();
  }
  ASSERT_NE(window, nullptr);
  EXPECT_LE(window->ContentSize.x, window->Size.x - 2 * window->WindowPadding.x + 0.5f);
}

// Catches a menu that cannot draw without a font file, or text that is not
// scaled to the same height with ImGui's small default font.
TEST_F(MenuOverlay, WithoutFontFilesTheDefaultFontIsScaledToTheSameHeight) {
  loadMenuFonts({{"/nonexistent/regular.ttf"}, {"/nonexistent/bold.ttf"}});
  EXPECT_EQ(menuState().boldFont, menuState().regularFont);
  toggleMenu();
  EXPECT_TRUE(present("##settings"));
  updateFontScale();
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 720.0f * 18 / 540 / 13);

  ImGui::DestroyContext();
  ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = ImVec2(1280, 1080);
  loadMenuFonts(menuFontCandidates());
  updateFontScale();
  const float base = menuState().regularFont->LegacySize > 20 ? 40.0f : 13.0f;  // DejaVu when installed
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 36.0f / base);
}

}  // namespace
