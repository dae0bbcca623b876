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
