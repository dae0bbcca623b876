// The settings window's frame: the footer's Update, Resume and Quit game
// buttons, the quit question, and the page area's scroll when the page
// changes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>

#include "online/update_check.h"
#include "tests/support/menu_frame.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace {

using namespace ui;

int g_quitRequests = 0;

class MenuWindow : public qvtest::MenuFrame {
 protected:
  void SetUp() override {
    MenuFrame::SetUp();
    g_quitRequests = 0;
    MenuCallbacks callbacks{};
    callbacks.requestQuit = [] { ++g_quitRequests; };
    openMenu(callbacks);
    present();
  }
  static bool quitQuestionOpen() {
    ImGuiWindow* window = findWindow("##settings");
    return window != nullptr && ImGui::IsPopupOpen(window->GetID("Quit?"), ImGuiPopupFlags_None);
  }
};

// Catches a Resume button that leaves the menu open, or closes it as a toggle
// does, holding back the pad buttons still down from the menu until they
// are let go.
TEST_F(MenuWindow, ResumeClosesWithoutHoldingGameInput) {
  const std::array<uint16_t, 4> none{};
  const std::array<int8_t, 4> still{};
  feedMenuPadInput(none.data(), still.data(), still.data());  // ends the opening toggle's hold
  ASSERT_TRUE(isMenuOpen());
  activate("##settings", "Resume");
  EXPECT_FALSE(isMenuOpen());
  EXPECT_FALSE(menuHoldsGameInput());
}

// Catches "Quit game" that quits at once or asks nothing, a "Quit" that does
// not ask the program to end, and a question that Cancel or Esc cannot take
// back (or that stays to swallow Esc).
TEST_F(MenuWindow, QuitGameAsksFirst) {
  activate("##settings", "Quit game");
  ASSERT_TRUE(quitQuestionOpen());
  EXPECT_EQ(g_quitRequests, 0);
  EXPECT_TRUE(menuCapturesEscape()) << "Esc answers the question, not the menu";
  activate("Quit?", "Cancel");
  EXPECT_FALSE(quitQuestionOpen());
  EXPECT_FALSE(menuCapturesEscape());

  activate("##settings", "Quit game");
  ASSERT_TRUE(quitQuestionOpen());
  tap(ImGuiKey_Escape);
  EXPECT_FALSE(quitQuestionOpen());
  EXPECT_EQ(g_quitRequests, 0);
  EXPECT_TRUE(isMenuOpen());

  activate("##settings", "Quit game");
  activate("Quit?", "Quit");
  EXPECT_EQ(g_quitRequests, 1);
  EXPECT_TRUE(quitQuestionOpen()) << "the program ends after this frame";
}

// Catches the Update button that does not lead to the Update page.
TEST_F(MenuWindow, UpdateButtonOpensTheUpdatePage) {
  activate("##settings", updateButtonLook(update::checkStatus().state).label);
  EXPECT_EQ(menuState().page, kPageUpdate);
}

// Catches a quit question placed where imgui.ini last saw a window of its
// name (a corner after a change of display size), instead of the middle.
TEST_F(MenuWindow, QuitQuestionIsCentredWhateverImguiIniSays) {
  ImGui::LoadIniSettingsFromMemory("[Window][Quit?]\nPos=3,4\nSize=200,100\nCollapsed=0\n");
  activate("##settings", "Quit game");
  present();
  const ImGuiWindow* question = findWindow("Quit?");
  ASSERT_NE(question, nullptr);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_NEAR(question->Pos.x + question->Size.x / 2, display.x / 2, 1.0f);
  EXPECT_NEAR(question->Pos.y + question->Size.y / 2, display.y / 2, 1.0f);
}

// Catches a page opening at the scroll the previous page was left at (its
// title out of view), as the page area is one window for all pages.
TEST_F(MenuWindow, EachPageOpensAtItsTop) {
  menuState().page = kPageControls;
  present();
  ImGuiWindow* content = findWindow("##content");
  ASSERT_NE(content, nullptr);
  ASSERT_GT(content->ScrollMax.y, 0) << "the Controls page scrolls at this size";
  ImGui::SetScrollY(content, content->ScrollMax.y);
  present();
  ASSERT_GT(content->Scroll.y, 0);
  menuState().page = kPageDisplay;
  present();
  EXPECT_EQ(content->Scroll.y, 0);
}

}  // namespace
