/*
 * Takes a start that has no compiled game code from the player's consent to a finished build, and
 * lets the player pick and store a disc image. In FirstStartBuild, confirm checks and asks,
 * compile runs the build while a second process fills the shader cache, and finish waits for that
 * process. compile leaves the child's id, the outcome and the bar's position in members for
 * finish, so finish belongs after it, also when the build failed.
 */
#include "app/main/first_start.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/main/build_window.h"
#include "app/main/data_folder.h"
#include "app/main/switches.h"
#include "app/main/tool_set.h"
#include "app/main/tool_set_run.h"
#include "app/settings.h"
#include "platform/display_connection.h"
#include "platform/executable_path.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "util/file_util.h"

namespace {

bool exists(const std::string& path, bool folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(path_from_utf8(path), ec);
  // The error code only keeps status() from throwing: after an error the status is neither a
  // folder nor a regular file, so a path that cannot be examined counts as missing.
  return folder ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status);
}

// Empty when the path cannot be made absolute.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path_from_utf8(path), ec);
  // The normalising works on the text alone: "a/../disc.iso" becomes "disc.iso" under the current
  // folder, without following links or needing the file to exist.
  return ec ? std::string() : path_to_utf8(absolute.lexically_normal());
}

std::string discDialogFolder() {
  const std::string& disc = settings().disc;
  if (disc.empty()) return {};
  const std::string folder = path_to_utf8(path_from_utf8(disc).parent_path());
  // A disc stored as a bare file name has no parent folder, and a stored folder may be gone since;
  // both give an empty string, like no disc at all.
  return !folder.empty() && exists(folder, true) ? folder : std::string();
}

bool askToCompile() {
  // The marker file changes only the wording of the question, not how the build runs.
  const bool bundled = exists(toolSetFolder() + "/tools/bundled-tools.txt", false);
  const std::string text =
      std::string("Before the first game, Quillon Vesper compiles the game code from your disc. This is done once and "
                  "takes a few minutes; a window shows the progress.\n\n") +
      (bundled ? "Everything it needs comes with the game: nothing to install, no internet needed.\n\n"
               : "Requirements (development build): bash, Python 3 and a C++ compiler (g++, or the one named by "
                 "CXX).\n\n") +
      "Compile now?";
  return platform::askYesNo("Quillon Vesper - first start", text,
                            "Set PSQT_AUTO_BUILD=1 to compile without being asked.");
}

// The second copy of the program that fills the shader cache meanwhile; 0
// when it was not started.
int64_t startPrecompileChild() {
  if (switchSet("PSQT_NO_SHADER_WARMUP")) return 0;
  const std::string program = platform::executablePath();
  std::string error;
  // Tied to this process: a killed first start leaves no shader window behind.
  const int64_t pid = program.empty() ? 0
                                      : platform::startTiedProcessGroup(program, {program, "--precompile-shaders"},
                                                                        exeFolder(), &error);
  if (pid != 0) logMessage(kLogInfo, "shader precompile child started (process %lld)", static_cast<long long>(pid));
  return pid;
}

}  // namespace

// An empty result has two meanings: with `failure` empty the player cancelled, otherwise no
// chooser could be opened. `failure` must not be null.
std::string chooseDiscDialog(std::string* failure) {
  const std::string chosen = platform::chooseFileToOpen(
      "Select your Pellam Skerry: Quillon Vantle (USA) GameCube disc image",
      {{"GameCube disc image (*.iso;*.gcm;*.rvz;*.wia;*.ciso;*.gcz;*.nfs)", "iso;gcm;rvz;wia;ciso;gcz;nfs"},
       {"All files", "*"}},
      discDialogFolder(), failure);
  if (!failure->empty()) logMessage(kLogError, "cannot open a file chooser: %s", failure->c_str());
  return chosen;
}

void rememberDisc(const std::string& disc) {
  // A disc given through the environment is never remembered.
  if (std::getenv("PSQT_DISC")) return;
  const std::string absolute = absolutePath(disc);
  if (absolute.empty()) return;
  Settings& set = settings();
  const std::string folder = exeFolder();
  // The settings are written only when the disc or the executable's folder differs from what is
  // stored, so an ordinary start with the same disc leaves the file alone.
  if (set.disc == absolute && set.disc_for == folder) return;
  set.disc = absolute;
  set.disc_for = folder;
  saveSettings();
}

void showErrorBox(const std::string& text) {
  // The start has failed (main ends with 1): a display lost under the box,
  // or later, must not end it as a game that was played.
  platform::setLostDisplayStatus(1);
  platform::showErrorMessage("Quillon Vesper", text);
}

// confirm and waitForOther both call openWindow, so it can run more than once for one object.
FirstStartBuild::FirstStartBuild(std::function<void()> openWindow) : openWindow_(std::move(openWindow)) {}

bool FirstStartBuild::confirm() {
  // Checked before the question, so the player is not asked to agree to a build that has no script
  // to run.
  if (!exists(toolSetScript(), false)) {
    showErrorBox(std::string("The game code has not been compiled yet, and the setup files (") +
                 boot::kToolSetScript + ") are missing next to QuillonVesper.");
    return false;
  }
  if (!switchSet("PSQT_AUTO_BUILD") && !askToCompile()) return false;
  // A machine the game cannot run on ends here, before any build.
  openWindow_();
  return true;
}

// False with `failure` set means that the build could not start or failed; false with `failure`
// untouched means that the player quit.
bool FirstStartBuild::compile(const std::string& dolPath, const std::string& modulePath, std::string* failure) {
  ToolSetRun build(dolPath, modulePath, stdout);
  std::string error;
  if (!build.start(&error)) {
    logMessage(kLogError, "cannot start %s: %s", toolSetScript().c_str(), error.c_str());
    *failure = "Cannot start the tool set to compile the game code.";
    return false;
  }
  // Started only once the build is running, so a build that cannot start leaves no child behind.
  shaderChild_ = startPrecompileChild();
  const std::optional<int> status = followBuildInWindow(build, shaderChild_);
  if (!status) {
    shaderChild_ = 0;  // ended with the build
    return false;
  }
  built_ = *status == 0;
  // finish shows this fraction while it waits: a full bar after success, or the point where a
  // failed build stopped, so the bar does not jump.
  progress_ = built_ ? 1.0f : build.progress().progress;
  if (!built_) {
    *failure = "Compiling the game code failed. Its output is in " + build.logPath() +
               " (copy its last lines into a report).";
    return false;
  }
  return true;
}

bool FirstStartBuild::finish() {
  // Taking the id out of the member makes a second finish return true at once instead of waiting
  // again for the same process.
  const int64_t child = std::exchange(shaderChild_, 0);
  return child == 0 || waitForChildInWindow(child,
                                            built_ ? "The game code is compiled; preparing shaders"
                                                   : "Compiling the game code failed; finishing the shaders",
                                            progress_);
}

bool FirstStartBuild::waitForOther() {
  openWindow_();
  // Shows the window for about a tenth of a second. True means only that the player has not quit,
  // not that the other copy is done, so the caller has to look for itself and call again.
  return waitInBuildWindow("Another copy of Quillon Vesper is compiling the game code: waiting for it");
}

// On false, an empty message means a cancel and any other text is for the player. The settings
// change only after the image has opened and its game ID matches, so a wrong choice keeps the
// earlier disc.
bool changeDisc(std::string& message) {
  std::string failure;
  const std::string chosen = chooseDiscDialog(&failure);
  if (chosen.empty()) {
    // A chooser that cannot be shown is no cancel: the player learns the other way (the log has why).
    message = failure.empty()
                  ? std::string()
                  : "No file chooser could be opened: start the game with --disc <path to your disc image>.";
    return false;
  }
  Disc disc;
  if (!exists(chosen, false) || !disc.open(chosen)) {
    message = "Cannot open " + chosen + ".";
    return false;
  }
  if (disc.gameId != boot::kGameId) {
    message = "That is not Pellam Skerry: Quillon Vantle (USA) (game ID " + disc.gameIdText() + ", expected " +
              boot::kGameId + ").";
    return false;
  }
  const std::string absolute = absolutePath(chosen);
  Settings& set = settings();
  // Falls back to the path as chosen when it cannot be made absolute, where rememberDisc would
  // store nothing.
  set.disc = absolute.empty() ? chosen : absolute;
  set.disc_for = exeFolder();
  saveSettings();
  logMessage(kLogInfo, "disc for the next start: %s", set.disc.c_str());
  return true;
}
