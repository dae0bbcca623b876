#pragma once
// The menu overlay's own state and the pieces its files share: the colours
// the menu pages use, the fonts and style, the windows drawn each present.
// Main thread.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/menu_callbacks.h"

namespace ui {

enum MenuPage : int32_t {
  kPageDisplay = 0,
  kPageGame,
  kPageCheats,
  kPageAudio,
  kPageControls,
  kPageDisc,
  kPageUpdate,
  kPageAbout,
  kPageCount,
};

struct MenuState {
  bool open = false;
  bool holdGameInput = false;  // cleared once no pad input is held
  uint16_t lastPadMask = 0;
  uint16_t navHeld = 0;     // combined pad mask while open
  uint16_t navSent = 0;     // the mask last turned into key events
  uint16_t newPresses = 0;  // pressed since the last drawOverlay (pad, and keys bound to L and R)
  int32_t focusRequest = 1; // 1 the page list's selected entry, 2 the page's first control
  int32_t page = kPageDisplay;
  bool popupOpen = false;
  bool drawnOpen = false;  // `open` as the last drawOverlay saw it (for the log)
  std::string notice;
  double noticeUntil = 0;  // ImGui time
  ImFont* regularFont = nullptr;
  ImFont* boldFont = nullptr;
  MenuCallbacks callbacks{};
  // Binding capture on the Controls page.
  int32_t keyRebindRow = -1;  // 0..11 button bindings, 100..109 axis directions
  // Taken from the press events, so that a key or button let go before the
  // page is drawn still counts: the lowest pressed since the capture's last
  // step, the key (0 none) and the button of each port's gamepad (-1 none).
  int32_t capturedKey = 0;
  int32_t capturedButtons[4] = {-1, -1, -1, -1};
  int32_t buttonCaptureState = 0;  // 1 wait for release, 2 wait for a press, 3 wait until let go
  uint16_t captureTarget = 0x0100;
  double captureStart = 0;  // ImGui time
  // The footer's width as last drawn: its buttons go to a line of their own
  // when they would cover it.
  float footerWidth = 0;
};
MenuState& menuState();

inline const ImVec4 kAccent(1.0f, 0.8f, 0.25f, 1.0f);
inline const ImVec4 kAlert(0.86f, 0.12f, 0.16f, 1.0f);
inline const ImVec4 kStripe(0.16f, 0.42f, 0.86f, 1.0f);
inline const ImVec4 kSuccess(0.4f, 0.9f, 0.5f, 1.0f);
inline const ImVec4 kCapture(1.0f, 0.8f, 0.2f, 1.0f);

// The four ports' masks with each main stick as a direction pad (beyond ±50).
uint16_t combinedPadMask(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]);
// Turns changes of the held pad buttons into ImGui key events.
void mapPadToMenuNav();
// B or Backspace would now take the focus back to the page list: no popup,
// no active item, no key being captured.
bool menuBackGoesToPageList();
// Ends both binding captures without a change: they live only while the menu
// is open on the Controls page, or a later key (the F1 that opens the menu
// again) would be taken as the binding.
void endBindingCaptures();

struct FontCandidates {
  std::vector<std::string> regular;  // 40 px
  std::vector<std::string> bold;     // 56 px
};
const FontCandidates& menuFontCandidates();
void loadMenuFonts(const FontCandidates& candidates);
void applyMenuStyle();
void updateFontScale();
// The title font at its own size; pair with ImGui::PopFont.
void pushTitleFont();

void drawFpsCounter(float fps, uint64_t frameNumber);
void drawFastForwardBadge(uint32_t speed);
void drawNotice();
void drawMenuWindow();

// The first footer button: its label and whether a newer release waits.
struct UpdateButtonLook {
  const char* label;
  bool highlighted;
};
UpdateButtonLook updateButtonLook(int checkState);

namespace detail {
// Back to the state at start (tests).
void resetMenu();
// The window's switches read again at its next draw (tests).
void resetMenuWindow();
}  // namespace detail

}  // namespace ui
