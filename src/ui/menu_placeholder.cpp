// Stand-in until the menu overlay exists: it only remembers whether it is
// open (so the loop's hold-and-pause path runs), captures nothing and draws
// nothing; the warm-up's progress goes to the log instead.

#include "runtime/log.h"
#include "ui/menu.h"

namespace ui {

namespace {
bool g_open = false;
}  // namespace

void initMenu(const MenuCallbacks&) {}
void toggleMenu() { g_open = !g_open; }
bool isMenuOpen() { return g_open; }
bool menuHoldsGameInput() { return g_open; }
bool menuCapturesKeys() { return false; }
bool menuCapturesEscape() { return false; }
void feedMenuPadInput(const uint16_t*, const int8_t*, const int8_t*) {}
void drawOverlay(float, uint64_t) {}
void drawProgressOverlay(const char* title, const char* text, float) {
  logMessage(kLogDebug, "%s: %s", title, text);
}

}  // namespace ui
