// Stand-in until the first start exists: no dialog (boot then reports that no
// disc was given), nothing remembered, no compile; error boxes are real.
#include "app/main/first_start.h"
#include "platform/message_box.h"

std::string chooseDiscDialog() { return {}; }
void rememberDisc(const std::string&) {}
void showErrorBox(const std::string& text) { platform::showErrorMessage("Quillon Vesper", text); }
bool compileOnFirstStart(const std::string&, const std::string&) {
  showErrorBox("The game code has not been compiled yet, and this build cannot compile it.");
  return false;
}
bool changeDisc(std::string&) { return false; }
