#pragma once
// The open settings menu in an ImGui context without a renderer, with the
// menu's own fonts and a settings file of its own: each present draws the
// overlay once; keys reach ImGui as its key events, the pads as their masks.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "tests/support/temp_dir.h"
#include "ui/menu.h"
#include "ui/menu_state.h"

namespace qvtest {

class MenuFrame : public testing::Test {
 protected:
  void SetUp() override {
    ui::detail::resetMenu();
    unsetenv("PSQT_MENU_TAB");
    unsetenv("PSQT_MENU_SCROLL");
    settings() = Settings{};
    loadSettings((dir_ / "settings.ini").string());
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  }
  void TearDown() override {
    ImGui::DestroyContext();
    ui::detail::resetMenu();
    unsetenv("PSQT_MENU_TAB");
    unsetenv("PSQT_MENU_SCROLL");
    settings() = Settings{};
  }
  // The menu opened on a display of `size`.
  static void openMenu(const MenuCallbacks& callbacks, ImVec2 size = ImVec2(1280, 720)) {
    ImGui::GetIO().DisplaySize = size;
    ui::initMenu(callbacks);
    ui::toggleMenu();
  }
  static void present() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ui::drawOverlay(60.0f, 1);
    ImGui::Render();
  }
  // One present; the text it drew in every window (ImGui's log: items on one
  // row joined by a space, rows on lines of their own, clipped items too).
  static std::string presentText() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::LogToBuffer();
    ui::drawOverlay(60.0f, 1);
    const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::Render();
    return text;
  }
  static void key(ImGuiKey k, bool down) {
    ImGui::GetIO().AddKeyEvent(k, down);
    present();
  }
  static void tap(ImGuiKey k) {
    key(k, true);
    key(k, false);
  }
  // A pad button on port 0 held over two presents, then let go.
  static void padTap(uint16_t button) {
    const std::array<int8_t, 4> still{};
    std::array<uint16_t, 4> buttons{};
    buttons[0] = button;
    ui::feedMenuPadInput(buttons.data(), still.data(), still.data());
    present();
    present();
    buttons[0] = 0;
    ui::feedMenuPadInput(buttons.data(), still.data(), still.data());
    present();
  }
  static void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    present();
  }
  // Opens `page` with the focus on its first control.
  static void openPage(int32_t page) {
    ui::menuState().page = page;
    ui::menuState().focusRequest = 2;
    present();
    present();
  }
  static std::string navWindow() {
    const ImGuiWindow* w = ImGui::GetCurrentContext()->NavWindow;
    return w != nullptr ? w->Name : "";
  }
  // The window named `name`, or the child window `name` of another ("##content"
  // finds "##settings/##content_1234"); null when none is drawn.
  static ImGuiWindow* findWindow(const std::string& name) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      const std::string full = w->Name;
      if (full == name || full.find("/" + name + "_") != std::string::npos) return w;
    }
    return nullptr;
  }
  // Presses the item `item` of the window `window` (as findWindow names it)
  // as the keyboard or a pad does: the focus moves onto it, the window
  // scrolls it into view, and it is pressed.
  static void activate(const std::string& window, const char* item) {
    if (ImGuiWindow* w = findWindow(window)) {
      ImGui::SetFocusID(w->GetID(item), w);
      present();  // lays the item out where the focus can find it
      ImGui::ScrollToRect(w, ImGui::WindowRectRelToAbs(w, w->NavRectRel[ImGuiNavLayer_Main]));
      present();
      ImGui::ActivateItemByID(w->GetID(item));
    }
    present();
    present();
  }

  TempDir dir_;
};

}  // namespace qvtest
