// The menu's state: opening and closing (keys, the gamepad Back button and
// Start+Z on any port), the hold on game input after a toggle, pad
// navigation, and the overlay drawn each present.
#include "ui/menu.h"

#include <SDL3/SDL_gamepad.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>

#include "app/settings.h"
#include "kestrel/input/pad.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "ui/menu_pages.h"
#include "ui/menu_state.h"

namespace ui {

namespace {

constexpr uint16_t kLeft = 0x0001, kRight = 0x0002, kDown = 0x0004, kUp = 0x0008;
constexpr uint16_t kStartZ = 0x1010;
constexpr uint16_t kButtonA = 0x0100, kButtonB = 0x0200, kButtonL = 0x0040, kButtonR = 0x0020;
constexpr int kStickThreshold = 50;

MenuState g_menu;

// ImGui calls are only valid inside a frame the graphics core began.
bool inImGuiFrame() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && context->WithinFrameScope;
}

}  // namespace

MenuState& menuState() { return g_menu; }

void detail::resetMenu() {
  g_menu = MenuState{};
  resetMenuWindow();
  resetMenuPages();
}

void initMenu(const MenuCallbacks& callbacks) {
  g_menu.callbacks = callbacks;
  if (ImGui::GetCurrentContext() == nullptr) return;
  loadMenuFonts(menuFontCandidates());
  applyMenuStyle();
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void endBindingCaptures() {
  g_menu.keyRebindRow = -1;
  g_menu.buttonCaptureState = 0;
  g_menu.capturedKey = 0;
  for (int32_t& button : g_menu.capturedButtons) button = -1;
}

void toggleMenu() {
  g_menu.open = !g_menu.open;
  g_menu.focusRequest = 1;
  g_menu.holdGameInput = true;
  endBindingCaptures();
}

void closeMenu() {
  g_menu.open = false;
  endBindingCaptures();
}

bool isMenuOpen() { return g_menu.open; }
bool menuHoldsGameInput() { return g_menu.open || g_menu.holdGameInput; }
bool menuCapturesKeys() { return g_menu.open && (g_menu.buttonCaptureState != 0 || g_menu.keyRebindRow >= 0); }
bool menuCapturesEscape() {
  return g_menu.open && (g_menu.keyRebindRow >= 0 || g_menu.buttonCaptureState != 0 || g_menu.popupOpen);
}

void takeMenuKey(int32_t scancode) {
  if (!g_menu.open || scancode <= 0) return;
  if (g_menu.keyRebindRow >= 0) {
    // Keys pressed together: the lowest, as when they are held at once.
    if (g_menu.capturedKey == 0 || scancode < g_menu.capturedKey) g_menu.capturedKey = scancode;
    return;
  }
  if (menuCapturesKeys()) return;
  // A key typed into a field is no paging.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput) return;
  uint32_t count = 0;
  const PADKeyButtonBinding* keys = kestrel::pad::PADGetKeyButtonBindings(0, &count);
  for (uint32_t i = 0; keys != nullptr && i < count; ++i)
    if (keys[i].key == scancode) g_menu.newPresses |= keys[i].pad_button & (kButtonL | kButtonR);
}

void takeMenuButton(uint32_t joystick, int32_t button) {
  MenuState& s = g_menu;
  if (!s.open || s.buttonCaptureState == 0 || button < 0) return;
  SDL_Gamepad* pad = SDL_GetGamepadFromID(joystick);
  const int port = pad != nullptr ? SDL_GetGamepadPlayerIndex(pad) : -1;
  if (port < 0 || port > 3) return;
  int32_t& captured = s.capturedButtons[port];
  if (captured < 0 || button < captured) captured = button;
}

uint16_t combinedPadMask(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]) {
  uint16_t mask = 0;
  for (int port = 0; port < 4; ++port) {
    uint16_t m = buttons[port];
    if (stickX[port] < -kStickThreshold) m |= kLeft;
    if (stickX[port] > kStickThreshold) m |= kRight;
    if (stickY[port] > kStickThreshold) m |= kUp;
    if (stickY[port] < -kStickThreshold) m |= kDown;
    mask |= m;
  }
  return mask;
}

void feedMenuPadInput(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]) {
  MenuState& s = g_menu;
  const uint16_t m = combinedPadMask(buttons, stickX, stickY);
  const uint16_t prev = s.lastPadMask;
  s.lastPadMask = m;
  if (s.holdGameInput && m == 0) s.holdGameInput = false;
  if (s.open && s.buttonCaptureState != 0) {
    s.navHeld = 0;
    return;
  }
  if ((m & kStartZ) == kStartZ && (prev & kStartZ) != kStartZ) {
    s.open = !s.open;
    s.focusRequest = 1;
    endBindingCaptures();
    s.navSent = 0;
    s.navHeld = 0;
    s.holdGameInput = true;
    return;
  }
  s.newPresses |= m & ~prev;
  if (s.open) s.navHeld = m;
}

void mapPadToMenuNav() {
  static constexpr struct {
    uint16_t bit;
    ImGuiKey key;
  } kNav[] = {{kUp, ImGuiKey_UpArrow},       {kDown, ImGuiKey_DownArrow}, {kLeft, ImGuiKey_LeftArrow},
              {kRight, ImGuiKey_RightArrow}, {kButtonA, ImGuiKey_Space},  {kButtonB, ImGuiKey_Escape}};
  MenuState& s = g_menu;
  ImGuiIO& io = ImGui::GetIO();
  // A press let go before this frame was drawn is still sent, and let go on the next.
  const uint16_t held = s.navHeld | s.newPresses;
  for (const auto& nav : kNav) {
    if (((held ^ s.navSent) & nav.bit) == 0) continue;
    const bool down = (held & nav.bit) != 0;
    // When B takes the focus back to the page list, ImGui's own Escape would
    // then move it out of the list onto the list's frame.
    if (nav.bit == kButtonB && down && menuBackGoesToPageList()) continue;
    io.AddKeyEvent(nav.key, down);
  }
  s.navSent = held;
}

void drawOverlay(float fps, uint64_t frameNumber) {
  if (g_menu.open != g_menu.drawnOpen) {
    g_menu.drawnOpen = g_menu.open;
    logMessage(kLogInfo, "menu %s at frame %llu", g_menu.open ? "opened" : "closed",
               static_cast<unsigned long long>(frameNumber));
  }
  if (!inImGuiFrame()) return;
  updateFontScale();
  if (settings().show_fps || std::getenv("PSQT_FRAMENO") != nullptr) drawFpsCounter(fps, frameNumber);
  const uint32_t speed = fastForwardSpeed.load();
  if (speed >= 2 && !g_menu.open) drawFastForwardBadge(speed);
  drawNotice();
  if (g_menu.open) {
    mapPadToMenuNav();
    drawMenuWindow();
  }
  g_menu.newPresses = 0;
}

}  // namespace ui
