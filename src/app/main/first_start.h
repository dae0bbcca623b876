#pragma once
// What the player meets on the first start: the disc choice, remembering the
// disc, error boxes and compiling the game code; and the menu's disc change.
// Main thread.
#include <cstdint>
#include <functional>
#include <string>

// The chosen disc image (UTF-8), empty when cancelled or when no file
// chooser could be opened (then `failure` holds the reason, also logged).
std::string chooseDiscDialog(std::string* failure);
void rememberDisc(const std::string& disc);
// An error box titled "Quillon Vesper" that says why the start failed;
// returns once it is closed. The program then ends with status 1, and so
// does a display lost from now on.
void showErrorBox(const std::string& text);

// A first start's build of the game code, through boot's callbacks (main
// makes one for its boot). The build shows its progress in the program's
// window, which `openWindow` opens; a quit meanwhile ends what runs and
// calls requestQuit.
class FirstStartBuild {
 public:
  explicit FirstStartBuild(std::function<void()> openWindow);
  // BootOptions::confirmCompile: the tool set must be there, and the player
  // is asked unless PSQT_AUTO_BUILD is set; then the window opens (a machine
  // the game cannot run on ends there). Failures are shown.
  bool confirm();
  // BootOptions::compileModule: runs the tool set, and beside it the shader
  // precompile child; what the player is to be shown goes to `failure`.
  bool compile(const std::string& dolPath, const std::string& modulePath, std::string* failure);
  // BootOptions::afterBuild: waits for the shader child; false after a quit.
  bool finish();
  // BootOptions::waitForOtherBuild: another copy of the program compiles the
  // game code for this data folder; says so in the window for a moment.
  // False after a quit.
  bool waitForOther();

 private:
  std::function<void()> openWindow_;
  int64_t shaderChild_ = 0;  // 0: none to wait for
  bool built_ = false;
  float progress_ = 0.0f;  // how far the build got
};

// Stores a newly chosen disc for the next start; see MenuCallbacks.
bool changeDisc(std::string& message);
