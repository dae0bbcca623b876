// The Display page's controls that store another value than the entry or
// position the player picks: the MSAA sample count, the menu stretch limit's
// shape, and the texture mip bias in quarter steps.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app/settings.h"
#include "tests/support/menu_frame.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace {

using namespace ui;

class DisplayPageValues : public qvtest::MenuFrame {
 protected:
  void SetUp() override {
    MenuFrame::SetUp();
    openMenu({});
    menuState().page = kPageDisplay;
    present();
  }
  // Opens the page's combo `label` and, as a pad player does, moves `moves`
  // entries down its list (up when negative) from the current one and picks
  // that entry.
  static void choose(const char* label, int moves) {
    activate("##content", label);
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string(w->Name).rfind("##Combo_", 0) == 0) list = w;
    ASSERT_NE(list, nullptr) << label << " did not open";
    for (int i = 0; i < std::abs(moves); ++i) tap(moves > 0 ? ImGuiKey_DownArrow : ImGuiKey_UpArrow);
    tap(ImGuiKey_Space);
  }
  // The page's line that holds `label`, as drawn (a frame's text in braces).
  static std::string lineWith(const char* label) {
    const std::string text = presentText();
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at) + 1;  // npos + 1 is 0
    return text.substr(start, text.find('\n', at) - start);
  }
};

// Catches an MSAA entry stored as its index instead of its sample count.
TEST_F(DisplayPageValues, MsaaEntriesStoreSampleCounts) {
  ASSERT_EQ(settings().msaa, 4u);  // "Off", "2x", "4x", "8x"
  for (const auto& [moves, samples] : {std::pair{-1, 2u}, {2, 8u}, {-3, 1u}, {2, 4u}}) {
    choose("Anti-aliasing (MSAA)", moves);
    EXPECT_EQ(settings().msaa, samples) << moves;
  }
}

// Catches a menu stretch limit stored as the wrong shape, and a stored value
// shown as the wrong entry (21:9 for any limit above 2, none for 0 or less).
TEST_F(DisplayPageValues, MenuStretchLimitStoresItsShape) {
  Settings& s = settings();
  s.widescreen = true;
  s.stretch_menus = true;
  s.menu_max_aspect = 16.0f / 9.0f;  // "16:9 (bars on wider screens)", "21:9", "None (fill any screen)"
  choose("Menu stretch limit", 1);
  EXPECT_FLOAT_EQ(s.menu_max_aspect, 64.0f / 27.0f);
  choose("Menu stretch limit", 1);
  EXPECT_EQ(s.menu_max_aspect, 0.0f);
  choose("Menu stretch limit", -2);
  EXPECT_FLOAT_EQ(s.menu_max_aspect, 16.0f / 9.0f);

  for (const auto& [stored, shown] :
       {std::pair{-1.0f, "None"}, {0.0f, "None"}, {2.0f, "16:9"}, {2.01f, "21:9"}, {1.5f, "16:9"}}) {
    s.menu_max_aspect = stored;
    EXPECT_EQ(lineWith("Menu stretch limit").rfind(std::string("{ ") + shown, 0), 0u)
        << stored << ": " << lineWith("Menu stretch limit");
  }
}

// Catches a mip bias slider whose steps are not quarters, that passes its
// range, or whose text does not show the value stored.
TEST_F(DisplayPageValues, MipBiasMovesInQuarterSteps) {
  Settings& s = settings();
  EXPECT_EQ(lineWith("Texture mip bias"), "{ 0 (original) } Texture mip bias");
  activate("##content", "Texture mip bias");  // as the pad's A: the arrows move it
  tap(ImGuiKey_LeftArrow);
  EXPECT_EQ(s.lod_bias, -0.25f);
  EXPECT_EQ(lineWith("Texture mip bias"), "{ -0.25 } Texture mip bias");
  for (int i = 0; i < 10; ++i) tap(ImGuiKey_LeftArrow);
  EXPECT_EQ(s.lod_bias, -1.5f);
  for (int i = 0; i < 20; ++i) tap(ImGuiKey_RightArrow);
  EXPECT_EQ(s.lod_bias, 1.0f);
  EXPECT_EQ(lineWith("Texture mip bias"), "{ +1.00 } Texture mip bias");
}

}  // namespace
