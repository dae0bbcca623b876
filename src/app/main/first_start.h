#pragma once
// What the player meets on the first start: the disc choice, remembering the
// disc, error boxes and compiling the game code; and the menu's disc change.
// Main thread.
#include <functional>
#include <string>

// The chosen disc image (UTF-8), empty when cancelled or when no file
// chooser could be opened (then `failure` holds the reason, also logged).
std::string chooseDiscDialog(std::string* failure);
void rememberDisc(const std::string& disc);
// An error box titled "Quillon Vesper"; returns once it is closed.
void showErrorBox(const std::string& text);
// Whether the game code is to be compiled now: the tool set must be there,
// and the player is asked unless PSQT_AUTO_BUILD is set. Failures are shown.
bool confirmCompileOnFirstStart();
// Builds the game module from the DOL; true on success (failures are shown).
// The build's progress shows in the program's window, which `openWindow`
// opens; a quit meanwhile ends the build and returns false (requestQuit).
bool compileOnFirstStart(const std::string& dolPath, const std::string& modulePath,
                         const std::function<void()>& openWindow);
// Another copy of the program compiles the game code for this data folder:
// says so in the program's window (`openWindow` opens it) for a moment; false
// after a quit (requestQuit).
bool waitForOtherBuild(const std::function<void()>& openWindow);
// Stores a newly chosen disc for the next start; see MenuCallbacks.
bool changeDisc(std::string& message);
