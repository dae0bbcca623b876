// The overlay's fonts, style and font scale: text 18 px high at a 540-pixel
// display, whatever font could be loaded.
#include <SDL3/SDL_iostream.h>
#include <imgui.h>

#include <algorithm>

#include "ui/menu_state.h"

namespace ui {

namespace {

// Loads the overlay's fonts, sets its colours and spacing, and keeps the text in proportion to the
// display. loadMenuFonts leaves its results in the shared MenuState, where updateFontScale and
// pushTitleFont read them, so it has to run before either can use a loaded font. The fonts are
// loaded at fixed sizes and updateFontScale then changes only the style's scale factor, so a
// resized window needs no new font.
constexpr float kRegularSize = 40.0f;
constexpr float kTitleSize = 56.0f;
constexpr float kDefaultFontSize = 13.0f;

// Only a file that opens is handed to the atlas, which would assert on a missing one.
ImFont* loadFirst(const std::vector<std::string>& paths, float size) {
  ImGuiIO& io = ImGui::GetIO();
  for (const std::string& path : paths) {
    SDL_IOStream* file = SDL_IOFromFile(path.c_str(), "rb");
    if (file == nullptr) continue;
    SDL_CloseIO(file);
    // A null font sends the loop on to the next path, so the order of the list is the order of
    // preference.
    if (ImFont* font = io.Fonts->AddFontFromFileTTF(path.c_str(), size)) return font;
  }
  return nullptr;
}

}  // namespace

const FontCandidates& menuFontCandidates() {
  static const FontCandidates candidates{
      {"C:/Windows/Fonts/segoeui.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
       "/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/noto/NotoSans-Regular.ttf",
       "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
      {"C:/Windows/Fonts/seguibl.ttf", "C:/Windows/Fonts/segoeuib.ttf",
       "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
       "/usr/share/fonts/noto/NotoSans-Bold.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"}};
  return candidates;
}

void loadMenuFonts(const FontCandidates& candidates) {
  MenuState& s = menuState();
  s.regularFont = loadFirst(candidates.regular, kRegularSize);
  if (s.regularFont == nullptr) {
    ImFontConfig config;
    config.SizePixels = kDefaultFontSize;
    s.regularFont = ImGui::GetIO().Fonts->AddFontDefault(&config);
  }
  s.boldFont = loadFirst(candidates.bold, kTitleSize);
  // Titles then share the regular font, and with it the body text's height.
  if (s.boldFont == nullptr) s.boldFont = s.regularFont;
  ImGui::GetIO().FontDefault = s.regularFont;
}

void updateFontScale() {
  const float height = ImGui::GetIO().DisplaySize.y;
  // 1080 pixels give 36; the limits take hold at 450 pixels and below (15) and at 2160 and above
  // (72).
  const float target = std::clamp(height * 18.0f / 540.0f, 15.0f, 72.0f);
  const ImFont* regular = menuState().regularFont;
  // A font from a file was loaded at 40 and the built-in one at 13, so 20 tells them apart. For a
  // target of 36 the scale is 36 / 40 = 0.9, or 36 / 13 = about 2.77.
  const float base = regular != nullptr && regular->LegacySize > 20.0f ? kRegularSize : kDefaultFontSize;
  ImGui::GetStyle().FontScaleMain = target / base;
}

void pushTitleFont() {
  ImFont* font = menuState().boldFont;
  // The size is taken before FontScaleMain: a 56 title at scale 0.45 comes out about 25 px high.
  // The caller has to pop the font.
  ImGui::PushFont(font, font != nullptr ? font->LegacySize : 0.0f);
}

void applyMenuStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(18, 16);
  style.WindowRounding = 10;
  style.ChildRounding = 8;
  style.PopupRounding = 6;
  style.FramePadding = ImVec2(10, 6);
  style.FrameRounding = 6;
  style.ItemSpacing = ImVec2(10, 9);
  style.ScrollbarSize = 14;
  style.GrabRounding = 6;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.94f, 0.95f, 0.98f, 1.0f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.60f, 0.72f, 1.0f);
  c[ImGuiCol_WindowBg] = ImVec4(0.04f, 0.06f, 0.12f, 0.96f);
  c[ImGuiCol_ChildBg] = ImVec4(0.07f, 0.10f, 0.19f, 1.0f);
  c[ImGuiCol_PopupBg] = ImVec4(0.06f, 0.09f, 0.17f, 0.98f);
  c[ImGuiCol_FrameBg] = ImVec4(0.12f, 0.17f, 0.30f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.17f, 0.25f, 0.44f, 1.0f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.20f, 0.30f, 0.52f, 1.0f);
  c[ImGuiCol_CheckMark] = kAccent;
  c[ImGuiCol_SliderGrab] = kAlert;
  c[ImGuiCol_SliderGrabActive] = ImVec4(1.0f, 0.3f, 0.3f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.14f, 0.20f, 0.36f, 1.0f);
  c[ImGuiCol_ButtonHovered] = kStripe;
  c[ImGuiCol_ButtonActive] = kAlert;
  c[ImGuiCol_Header] = ImVec4(0.16f, 0.24f, 0.44f, 1.0f);
  c[ImGuiCol_HeaderHovered] = kStripe;
  c[ImGuiCol_HeaderActive] = kAlert;
  c[ImGuiCol_Separator] = ImVec4(0.25f, 0.32f, 0.50f, 1.0f);
  // Even rows show the page behind them; odd ones are lightened by 3% white.
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = ImVec4(1.0f, 1.0f, 1.0f, 0.03f);
  c[ImGuiCol_NavCursor] = kAccent;
}

}  // namespace ui
