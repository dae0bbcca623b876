#pragma once
// The update install: downloads the package of a release found by the check,
// verifies its SHA-256 digest, unpacks it into the work folder ".update"
// beside the program, moves each file into the program folder while the file
// it replaces is moved aside (".old-update"), and leaves the moved-aside files
// for the next start to delete. The package and its unpacked files are
// removed as soon as the install ends, whether it succeeded or not.
//
// The swap is journalled: before the first file moves, ".update/install.journal"
// lists every planned move. A failure rolls back at once; an install killed
// half-way is rolled back by cleanupAfterUpdate at the next start. Either way
// the program folder ends as the old release or the new one, never a mix.
// One process at a time installs or cleans up: each holds the lock file
// ".update/install.lock", so a second instance started meanwhile leaves the
// journal, the package and the program's files alone.
//
// Nothing installed reaches outside the program folder: a package link must
// point below its own folder and, followed through every link the folder will
// hold, stay inside; no file is moved through a folder that is a link.
//
// Threads: startInstall, restartProgram and cleanupAfterUpdate run on the main
// thread; installNow on the detached install thread; the status record is
// shared under updateMutex (update_check.h).
#include "online/update_check.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace update {

// Values of Install::state.
struct InstallState {
  enum : int {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Unpacking = 3,
    Installing = 4,
    Installed = 5,  // the new files are in place; a restart runs them
    Failed = 6,
  };
};

struct Install {
  int state = InstallState::Idle;
  float progress = 0.0f;  // downloaded share in Downloading; 1 in 2..5; 0 when failed
  std::string message;    // why it failed
};

// One file moved into the program folder; `movedAside` is empty when nothing
// stood at `target` before.
struct SwappedFile {
  std::filesystem::path target;
  std::filesystem::path movedAside;
};

inline constexpr const char kProgramFileName[] = "QuillonVesper";
inline constexpr uint64_t kMaxPackageBytes = 0x40000000;  // 1 GiB

// The folder of the running executable; empty when it cannot be read, which
// turns installing, restarting and clean-up off.
std::filesystem::path programFolder();

// Whether `release` can be installed here; on false `reason` says why.
// Main thread and install thread.
bool canInstall(const Release& release, std::string& reason);
// Starts the install of a copy of `release` on a detached thread unless the
// launcher manages updates or an install runs or has finished. Main thread.
void startInstall(const Release& release);
// A copy of the shared status. Any thread.
Install installStatus();
void setInstallStatus(int state, float progress, const std::string& message);
// Ends the install as failed with `message` (logged as an error).
Install failInstall(const std::string& message);
// The whole install, blocking; returns the final status. Install thread.
Install installNow(const Release& release);

// Whether a download address lies under the release service's published
// downloads of this repository (or under PSQT_UPDATE_API when that is set).
bool checkDownloadAddress(const std::string& url);
// Lower-case hexadecimal SHA-256 of `bytes` (OpenSSL's libcrypto).
std::string sha256Hex(const std::vector<uint8_t>& bytes);
// Undoes swapped files, last first: a target gets its moved-aside file back
// (when that still exists: a move that never happened leaves the old file),
// or is removed when nothing stood there before. Results are ignored; safe to
// repeat.
void rollbackInstall(const std::vector<SwappedFile>& swapped);

// Starts the program file of the program folder again with the arguments this
// process was started with, "--disc" and its value left out. Main thread.
bool restartProgram();
// At start-up: rolls back an install that did not finish, deletes the files a
// finished one moved aside and removes the work folder. Main thread, before
// the data folder is chosen.
void cleanupAfterUpdate();
// Nothing to do at exit: an install still running ends with the process.
void shutdown();

}  // namespace update
