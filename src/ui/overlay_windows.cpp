// The overlay's small windows: the frame counter, the fast-forward badge, the
// notice, and the shader warm-up's progress window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "ui/menu.h"
#include "ui/menu_state.h"
#include "ui/notice.h"

namespace ui {

namespace {

// With no mouse input, navigation or focus on appearing, a badge can come up over the game or the
// settings window without taking input from either. Auto-resize fits it to its text.
constexpr ImGuiWindowFlags kBadgeFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// `pivot` is the point of the window placed on `position`, as fractions of its size: (1, 1) pins
// the lower right corner, so longer text grows up and to the left. The caller calls ImGui::End
// whatever this returns.
bool beginBadge(const char* name, ImVec2 position, ImVec2 pivot, float alpha) {
  ImGui::SetNextWindowPos(position, ImGuiCond_Always, pivot);
  ImGui::SetNextWindowBgAlpha(alpha);
  return ImGui::Begin(name, nullptr, kBadgeFlags);
}

}  // namespace

void drawFpsCounter(float fps, uint64_t frameNumber) {
  // The environment is looked up once, at the first call; any value turns the frame number on.
  static const bool withFrame = std::getenv("PSQT_FRAMENO") != nullptr;
  if (beginBadge("##fps", ImVec2(8, 8), ImVec2(0, 0), 0.45f)) {
    if (withFrame) ImGui::Text("%.0f fps  frame %llu", fps, static_cast<unsigned long long>(frameNumber));
    else ImGui::Text("%.0f fps", fps);
  }
  ImGui::End();
}

void drawFastForwardBadge(uint32_t speed) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Pinned by its upper right corner, so a speed with more digits widens it to the left and not
  // off the display.
  if (beginBadge("##ff", ImVec2(display.x - 8, 8), ImVec2(1, 0), 0.45f))
    ImGui::TextColored(kAccent, ">> %ux", speed);
  ImGui::End();
}

void drawNotice() {
  const MenuState& s = menuState();
  // An expired notice keeps its text; only the time hides it.
  if (s.notice.empty() || ImGui::GetTime() >= s.noticeUntil) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (beginBadge("##notice", ImVec2(display.x - 8, display.y - 8), ImVec2(1, 1), 0.6f))
    ImGui::TextUnformatted(s.notice.c_str());
  ImGui::End();
}

void showNotice(const std::string& text, double seconds) {
  MenuState& s = menuState();
  s.notice = text;
  // Before the context exists the notice starts from ImGui time 0.
  s.noticeUntil = (ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0) + seconds;
}

void drawProgressOverlay(const char* title, const char* text, float fraction) {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  // ImGui windows may only be opened between NewFrame and EndFrame, so a progress report from
  // outside a frame, or before the context exists, draws nothing.
  if (context == nullptr || !context->WithinFrameScope) return;
  updateFontScale();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 leaves that axis to ImGui, which fits it to the wrapped text, while the width
  // stays at half the display.
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.5f, 0), ImGuiCond_Always);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                     ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##progress", nullptr, flags)) {
    ImGui::TextColored(kAccent, "%s", title != nullptr ? title : "");
    // Stage texts carry paths that may be wider than the window.
    ImGui::TextWrapped("%s", text != nullptr ? text : "");
    ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1, 0), "");
  }
  ImGui::End();
}

}  // namespace ui
