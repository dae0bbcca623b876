// The settings window's frame: the title band, the page list, the selected
// page's area, the hint line with the Update, Resume and Quit game buttons,
// and the quit question.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/settings.h"
#include "online/update_check.h"
#include "runtime/number_switches.h"
#include "ui/button_prompts.h"
#include "ui/menu.h"
#include "ui/menu_pages.h"
#include "ui/menu_state.h"

namespace ui {

namespace {

// ImGui's SetKeyboardFocusHere without its activation: a slider that gets
// the focus would start editing its text and keep the pad's moves. The nav
// cursor shows, so A or Space acts on the item at once.
void focusNextItem() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.DragDropActive || g.MovingWindow != nullptr) return;
  ImGui::SetNavWindow(g.CurrentWindow);
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, ImGuiDir_Down, ImGuiNavMoveFlags_IsTabbing | ImGuiNavMoveFlags_FocusApi,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingDir = 1;
  g.NavTabbingCounter = 1;
}

constexpr const char* kPageNames[kPageCount] = {"Display", "Game",  "Cheats", "Audio",
                                                "Controls", "Disc", "Update", "About"};
constexpr uint16_t kPadL = 0x0040, kPadR = 0x0020, kPadB = 0x0200, kPadA = 0x0100, kPadZ = 0x0010,
                   kPadStart = 0x1000;

struct WindowSwitches {
  bool read = false;
  std::optional<std::string> tab;     // applied once
  std::optional<float> scroll;        // applied on every draw: a fraction of the page's height
};
WindowSwitches g_switches;

// The page the page area showed last: another page starts at its top, not
// at the scroll the previous one was left at.
int32_t g_pageShown = -1;

void readSwitches() {
  if (g_switches.read) return;
  g_switches.read = true;
  if (const char* tab = std::getenv("PSQT_MENU_TAB")) g_switches.tab = tab;
  // As the C library reads it: no number is the top.
  if (const auto scroll = decimalSwitch("PSQT_MENU_SCROLL", -kMaxSwitchFloat, kMaxSwitchFloat).asRead())
    g_switches.scroll = static_cast<float>(*scroll);
}

void takePadAndSwitches(MenuState& s) {
  const int32_t shown = s.page;
  if (s.newPresses & kPadL) s.page = (s.page + kPageCount - 1) % kPageCount;
  if (s.newPresses & kPadR) s.page = (s.page + 1) % kPageCount;
  // The page list's cursor goes with the page, so that A opens the page shown.
  if (s.page != shown) s.focusRequest = 1;
  const bool back = (s.newPresses & kPadB) != 0 || ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
  if (back && menuBackGoesToPageList()) s.focusRequest = 1;
  readSwitches();
  if (g_switches.tab) {
    for (int i = 0; i < kPageCount; ++i)
      if (*g_switches.tab == kPageNames[i]) s.page = i;
    g_switches.tab.reset();
  }
}

// 0.72 of the display's width and 0.8 of its height. The pages are laid out
// for the width this gives at 16:9 (the text scales with the height): on a
// narrower display the window keeps that width as far as the display allows.
ImVec2 settingsWindowSize(ImVec2 display) {
  constexpr float kMargin = 8;
  const float wide = std::min(0.72f * 16.0f / 9.0f * display.y, display.x - 2 * kMargin);
  return {std::max(0.72f * display.x, wide), 0.8f * display.y};
}

void drawTitleBand() {
  const float h = ImGui::GetFontSize() / 3.0f;
  const ImVec2 p = ImGui::GetWindowPos();
  const float w = ImGui::GetWindowWidth();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), ImGui::GetColorU32(kAlert), 10.0f, ImDrawFlags_RoundCornersTop);
  draw->AddRectFilled(ImVec2(p.x, p.y + h), ImVec2(p.x + w, p.y + 1.6f * h), ImGui::GetColorU32(kStripe));
  ImGui::Dummy(ImVec2(0, h));
  pushTitleFont();
  ImGui::TextColored(ImVec4(1, 1, 1, 1), "QUILLON VESPER");
  ImGui::PopFont();
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 0.35f * ImGui::GetFontSize());
  ImGui::TextDisabled("SETTINGS  -  game paused");
  ImGui::Spacing();
}

// The three footer buttons, the first reading as the update check says.
struct FooterButtons {
  UpdateButtonLook update;
  float width = 0;  // with the spacing before them
};

FooterButtons footerButtons() {
  FooterButtons b;
  b.update = updateButtonLook(update::checkStatus().state);
  const ImGuiStyle& style = ImGui::GetStyle();
  b.width = 2.0f * style.ItemSpacing.x;
  for (const char* label : {b.update.label, "Resume", "Quit game"})
    b.width += ImGui::CalcTextSize(label).x + 2.0f * style.FramePadding.x;
  return b;
}

// The buttons share the hint line unless they would cover the hints; then
// they take a line of their own below, and the panes give up that height.
bool buttonsOnOwnLine(const MenuState& s, const FooterButtons& buttons) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
  return s.footerWidth + style.ItemSpacing.x + buttons.width > line;
}

float paneHeight(bool twoFooterLines) {
  return -(twoFooterLines ? 2.6f : 1.6f) * ImGui::GetFrameHeightWithSpacing();
}

// Entries are 1.8 font sizes high where the list has the room; in a shorter
// list they give up height, down to a line of text, so all eight stay in view.
float pageEntryHeight() {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float fit = (ImGui::GetContentRegionAvail().y + spacing) / static_cast<float>(kPageCount) - spacing;
  return std::clamp(fit, ImGui::GetFontSize(), 1.8f * ImGui::GetFontSize());
}

void drawPageList(MenuState& s, float height) {
  ImGui::BeginChild("##sections", ImVec2(0.22f * ImGui::GetWindowWidth(), height));
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.1f, 0.5f));
  const float entryHeight = pageEntryHeight();
  for (int i = 0; i < kPageCount; ++i) {
    const bool selected = i == s.page;
    if (selected) {
      // Also while it has the nav cursor: the selected page stays red.
      ImGui::PushStyleColor(ImGuiCol_Header, kAlert);
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kAlert);
      if (s.focusRequest == 1) {
        focusNextItem();
        s.focusRequest = 0;
      }
    }
    if (ImGui::Selectable(kPageNames[i], selected, 0, ImVec2(0, entryHeight))) {
      s.page = i;
      s.focusRequest = 2;
    }
    if (selected) ImGui::PopStyleColor(2);
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

bool drawMenuPage(int32_t page) {
  if (page != kPageControls) endBindingCaptures();
  switch (page) {
    case kPageDisplay: return drawDisplayPage();
    case kPageGame: return drawGamePage();
    case kPageCheats: return drawCheatsPage();
    case kPageAudio: return drawAudioPage();
    case kPageControls: return drawControlsPage();
    case kPageDisc: drawDiscPage(); return false;
    case kPageUpdate: return drawUpdatePage();
    default: drawAboutPage(); return false;
  }
}

bool drawPageArea(MenuState& s, float height) {
  ImGui::SameLine();
  if (s.page != g_pageShown) ImGui::SetNextWindowScroll(ImVec2(0, 0));
  g_pageShown = s.page;
  ImGui::BeginChild("##content", ImVec2(0, height), ImGuiChildFlags_AlwaysUseWindowPadding);
  if (g_switches.scroll) ImGui::SetScrollY(*g_switches.scroll * ImGui::GetScrollMaxY());
  pushTitleFont();
  ImGui::TextColored(kAccent, "%s", kPageNames[s.page]);
  ImGui::PopFont();
  ImGui::Separator();
  ImGui::PushItemWidth(0.45f * ImGui::GetContentRegionAvail().x);
  if (s.focusRequest == 2) {
    focusNextItem();
    s.focusRequest = 0;
  }
  const bool changed = drawMenuPage(s.page);
  ImGui::PopItemWidth();
  ImGui::EndChild();
  return changed;
}

void hintWord(const char* word) {
  ImGui::SameLine(0, 4);
  ImGui::TextDisabled("%s", word);
  ImGui::SameLine(0, 14);
}

void separatorWord(const char* word) {
  ImGui::SameLine(0, 3);
  ImGui::TextDisabled("%s", word);
  ImGui::SameLine(0, 3);
}

void drawFooterHints() {
  const PromptFamily family = inputPromptFamily();
  if (family == kPromptKeyboard) {
    drawTextPrompt("Enter");
    hintWord("select");
    drawTextPrompt("Backspace");
    hintWord("back");
  } else {
    drawPadButtonInputPrompt(kPadA);
    hintWord("select");
    drawPadButtonInputPrompt(kPadB);
    hintWord("back");
  }
  drawPadButtonInputPrompt(kPadL);
  separatorWord("/");
  drawPadButtonInputPrompt(kPadR);
  hintWord("section");
  if (family == kPromptKeyboard) {
    drawTextPrompt("Esc");
  } else if (family == kPromptGameCube) {
    drawPadButtonInputPrompt(kPadZ);
    separatorWord("+");
    drawPadButtonInputPrompt(kPadStart);
  } else {
    drawGamepadButtonPrompt(SDL_GAMEPAD_BUTTON_BACK);
  }
  hintWord("close");
}

void drawMenuFooter() {
  const float start = ImGui::GetCursorPosX();
  drawFooterHints();
  menuState().footerWidth = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x - start;
}

void drawButtons(MenuState& s, const FooterButtons& buttons, bool ownLine) {
  if (ownLine) ImGui::NewLine();
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - buttons.width);
  if (buttons.update.highlighted) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.42f, 0.08f, 1.0f));
  const bool update = ImGui::Button(buttons.update.label);
  if (buttons.update.highlighted) ImGui::PopStyleColor();
  if (update) {
    s.page = kPageUpdate;
    s.focusRequest = 2;
  }
  ImGui::SameLine();
  if (ImGui::Button("Resume")) closeMenu();
  ImGui::SameLine();
  if (ImGui::Button("Quit game")) ImGui::OpenPopup("Quit?");
}

// Always in the middle of the display: a place remembered in imgui.ini (or
// from another display size) could put it in a corner.
void drawQuitQuestion(MenuState& s) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal("Quit?", nullptr, flags)) return;
  ImGui::TextUnformatted("Quit Quillon Vesper?");
  ImGui::Spacing();
  if (ImGui::Button("Quit", ImVec2(120, 0)) && s.callbacks.requestQuit != nullptr) s.callbacks.requestQuit();
  ImGui::SameLine();
  ImGui::SetItemDefaultFocus();
  if (ImGui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, true))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

bool menuBackGoesToPageList() {
  const MenuState& s = menuState();
  return !s.popupOpen && !ImGui::IsAnyItemActive() && s.keyRebindRow < 0;
}

UpdateButtonLook updateButtonLook(int checkState) {
  if (checkState == update::CheckState::Available) return {"Update available", true};
  return {"Update", false};
}

void detail::resetMenuWindow() {
  g_switches = {};
  g_pageShown = -1;
}

void drawMenuWindow() {
  MenuState& s = menuState();
  takePadAndSwitches(s);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(settingsWindowSize(display), ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::Begin("##settings", nullptr, flags)) {
    ImGui::End();
    return;
  }
  drawTitleBand();
  const FooterButtons buttons = footerButtons();
  const bool ownLine = buttonsOnOwnLine(s, buttons);
  drawPageList(s, paneHeight(ownLine));
  const bool changed = drawPageArea(s, paneHeight(ownLine));
  ImGui::Spacing();
  drawMenuFooter();
  drawButtons(s, buttons, ownLine);
  drawQuitQuestion(s);
  s.popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  ImGui::End();
  if (changed) saveSettings();
}

}  // namespace ui
