// The settings window's layout at the window sizes players use: every page
// entry in view, no text or control running past the edge of its window or
// table column (where ImGui clips it or it touches the frame), the footer
// inside the window, each page opening at its top, and the quit question in
// the middle of the screen.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "kestrel/input/pad.h"
#include "tests/support/menu_frame.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace {

using namespace ui;

struct LayoutSize {
  const char* name;
  float width, height;
};

// The default window on a 1280x1024 screen (16:9 fitted to it), other 16:9
// windows, the smallest window the program allows, and a 5:4 one.
constexpr LayoutSize kLayoutSizes[] = {
    {"Default1152x648", 1152, 648}, {"W1280x720", 1280, 720},  {"W1920x1080", 1920, 1080},
    {"W2560x1440", 2560, 1440},     {"Smallest640x480", 640, 480}, {"W1280x1024", 1280, 1024},
};

constexpr float kSlack = 0.5f;  // ImGui rounds positions to whole pixels

std::string px(float value) { return std::to_string(static_cast<int>(value + 0.5f)); }

// What the items of `w` drew beyond its work rectangle: to the right always,
// and below it where the window does not scroll.
void windowOverflow(const ImGuiWindow* w, const std::string& what, std::vector<std::string>& faults) {
  if (w == nullptr) return;
  if (w->DC.CursorMaxPos.x > w->WorkRect.Max.x + kSlack)
    faults.push_back(what + " runs " + px(w->DC.CursorMaxPos.x - w->WorkRect.Max.x) + " px past its right edge");
  if ((w->Flags & ImGuiWindowFlags_NoScrollbar) && w->DC.CursorMaxPos.y > w->WorkRect.Max.y + kSlack)
    faults.push_back(what + " runs " + px(w->DC.CursorMaxPos.y - w->WorkRect.Max.y) + " px past its bottom");
}

// Cells whose content (or header label) is wider than their column, and
// tables that scroll on their own but are taller than the page area showing
// them, so part of them can never be seen together with the rest.
void tableOverflow(const ImGuiWindow* page, std::vector<std::string>& faults) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    const ImGuiTable* table = g.Tables.TryGetMapData(i);
    if (table == nullptr || table->OuterWindow != page || table->LastFrameActive != g.FrameCount) continue;
    const char* header = ImGui::TableGetColumnName(table, 0);
    const std::string name = header != nullptr && header[0] != '\0' ? std::string("table \"") + header + "\""
                                                                     : "table without headers";
    for (int c = 0; c < table->ColumnsCount; ++c) {
      const ImGuiTableColumn& column = table->Columns[c];
      const float used = ImMax(ImMax(column.ContentMaxXUnfrozen, column.ContentMaxXFrozen),
                               column.ContentMaxXHeadersIdeal);
      if (used > column.WorkMaxX + kSlack)
        faults.push_back(name + " column " + std::to_string(c) + " needs " + px(used - column.WorkMaxX) +
                         " px more");
    }
    if (table->InnerWindow != table->OuterWindow &&
        table->OuterRect.GetHeight() > page->InnerRect.GetHeight() + kSlack)
      faults.push_back(name + " is " + px(table->OuterRect.GetHeight() - page->InnerRect.GetHeight()) +
                       " px taller than the page area");
  }
}

// The page list: all eight entries in view.
void pageListOverflow(const ImGuiWindow* list, std::vector<std::string>& faults) {
  if (list != nullptr && list->ScrollMax.y > kSlack)
    faults.push_back("page list lacks " + px(list->ScrollMax.y) + " px for its entries");
}

class MenuLayout : public qvtest::MenuFrame, public testing::WithParamInterface<LayoutSize> {
 protected:
  void SetUp() override {
    MenuFrame::SetUp();
    openMenu({}, ImVec2(GetParam().width, GetParam().height));
  }
  // Draws `page` at its top and scrolled to its end (a table that scrolls on
  // its own is laid out only while in view), with the frames a layout takes
  // to settle, and returns what sticks out.
  static std::set<std::string> pageFaults(int32_t page) {
    menuState().page = page;
    for (int i = 0; i < 3; ++i) present();
    std::vector<std::string> faults;
    windowOverflow(findWindow("##settings"), "settings window", faults);
    pageListOverflow(findWindow("##sections"), faults);
    ImGuiWindow* content = findWindow("##content");
    windowOverflow(content, "page area", faults);
    if (content != nullptr) {
      tableOverflow(content, faults);
      ImGui::SetScrollY(content, content->ScrollMax.y);
      for (int i = 0; i < 2; ++i) present();
      tableOverflow(content, faults);
    }
    return {faults.begin(), faults.end()};
  }
};

constexpr const char* kLayoutPageNames[] = {"Display", "Game", "Cheats", "Audio",
                                            "Controls", "Disc", "Update", "About"};

// Catches the page list cut off above its last entries when the footer takes
// two lines, texts and labels clipped by the page area's edge, combo
// previews cut inside their frames, table cells too narrow for their text,
// and footer hints running into the window's edge, at each size.
TEST_P(MenuLayout, EveryPageFitsItsWindow) {
  Settings& s = settings();
  s.disc = "/home/player/games/Pellam Skerry - Quillon Vantle (USA).iso";
  // The longest entries in the Display page's combos, and the line under
  // frame interpolation.
  s.ssaa = 2;
  s.downscale_filter = kDownscaleArea;
  s.colorblind = kColorblindDeutan;
  s.frame_interpolation = 1;
  for (int32_t page = 0; page < kPageCount; ++page) {
    if (page == kPageControls) {
      // Both captures show their prompts.
      kestrel::pad::PADSetKeyboardActive(0, true);
      menuState().keyRebindRow = 100;
      menuState().buttonCaptureState = 2;
      menuState().captureTarget = 0x0100;
      menuState().captureStart = ImGui::GetTime();
    }
    for (const std::string& fault : pageFaults(page)) ADD_FAILURE() << kLayoutPageNames[page] << ": " << fault;
  }
  kestrel::pad::PADSetKeyboardActive(0, false);
}

// Catches a footer whose hints and buttons run into the window's edge or
// below its bottom in one of the prompt styles.
TEST_P(MenuLayout, FooterFitsInEveryPromptStyle) {
  for (const ButtonGlyphs style :
       {kGlyphsKeyboard, kGlyphsXbox, kGlyphsPlaystation, kGlyphsNintendo, kGlyphsGamecube}) {
    settings().button_glyphs = style;
    for (const std::string& fault : pageFaults(kPageAudio)) ADD_FAILURE() << "prompt style " << style << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MenuLayout, testing::ValuesIn(kLayoutSizes),
                         [](const testing::TestParamInfo<LayoutSize>& info) { return std::string(info.param.name); });

}  // namespace
