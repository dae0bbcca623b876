#pragma once
// Boot: from a disc image to a guest ready to run. Picks and opens the disc,
// checks the game ID, creates guest memory and maps the hardware, reads the
// DOL, finds (or has the caller build) a game module made from that DOL, then
// loads the DOL and writes the boot information into low memory. Runs once,
// on the main thread, before any other runtime thread exists. Boot never
// shows a window: failures go to the caller's showError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct BootOptions {
  std::string disc;  // the remembered disc image (UTF-8), or empty
  // Asks the user for a disc image; empty when cancelled, or when no chooser
  // could be shown: then `failure` says why (the caller's function logs it).
  // May be null.
  std::function<std::string(std::string* failure)> chooseDisc;
  // Also look for the image under its default name.
  bool tryDefaultDiscName = false;
  std::function<void(const std::string& message)> showError;
  std::string modulePath;  // empty: guest::modulePath()
  std::string dataFolder;  // empty: no module is looked for or built there
  // Asked once boot knows the module must be built and no other copy of the
  // program is building it, with the data folder's build lock let go: a
  // player who takes his time to answer holds up no other copy's build. A
  // copy that finds another copy's build waits for it (waitForOtherBuild)
  // and is asked only when that build left no module. False ends the boot
  // without a further message (the function shows its own). Null: the build
  // needs no consent.
  std::function<bool()> confirmCompile;
  // Builds the module from the DOL file into modulePath, with the build lock
  // held; true when it did. On false, `failure` says why for the user (boot
  // reports it once the lock is let go) or stays empty when there is nothing
  // to tell (the user quit). It shows nothing itself. May be null.
  std::function<bool(const std::string& dolPath, const std::string& modulePath, std::string* failure)> compileModule;
  // Called once this copy's turn to build is over and the build lock is let
  // go, before a failure is reported: what the caller started beside the
  // build ends here. False ends the boot without a further message (the user
  // quit). May be null.
  std::function<bool()> afterBuild;
  // Called again and again while another copy of the program builds the
  // module for the same data folder (boot then uses that module); each call
  // returns within a moment. False stops the wait and the boot without a
  // further message (the player quit). Null: boot waits without a word.
  std::function<bool()> waitForOtherBuild;
  std::string chosenDisc;  // output: the disc image boot ran with
  std::function<void(const std::string& disc)> rememberDisc;
  // Where the build tool set lies (tools/, its sources, config/); empty means
  // the executable's folder. A development build runs from the build tree
  // while the tool set stays in the source tree.
  std::string toolSetFolder;
};

namespace boot {

inline constexpr const char kGameId[] = "PSQU42";
inline constexpr const char kDefaultDiscName[] = "Pellam Skerry: Quillon Vantle (USA).iso";
inline constexpr const char kToolSetScript[] = "tools/make_module.sh";

// The DOL's entry point: written by the DOL load, read by the game thread.
extern uint32_t entryPoint;

// The whole boot; true when the guest is ready to run. Null options behave as
// an empty record that also tries the default disc name. The record is used
// during the call only; boot keeps no pointer to it.
bool bootGame(int argc, char** argv, BootOptions* options);

// The folder of the running executable.
std::filesystem::path exeDirectory();
// The whole file in binary, or "" when it cannot be opened.
std::string readFile(const std::string& utf8Path);

// fnv1a64Hex over each build input of the tool set (relative path text, a NUL,
// the file's bytes), in a fixed order; "" when any input cannot be read,
// which turns the stamp check off.
std::string buildStamp(const std::filesystem::path& toolSetFolder);

// Logs the message at error level and hands it to the caller's showError.
void reportError(const std::string& message);

// The steps of bootGame that work on the booted disc, in the order it runs them.
// Tries one module candidate: loads it and checks it was built from this
// disc's DOL (else unloads it); a failure leaves its reason for boot's message.
bool tryModule(const std::string& path);
// Copies each disc file named in the tool set's config/overlays.txt to
// buildFolder/files/<name>; no list means nothing to copy.
bool extractOverlayFiles(const std::string& buildFolder, std::string* message);
bool loadDol();
bool writeBootInfo();

// Whether a DOL (its 256-byte header) and an FST of fstSize bytes can be
// placed: every section inside guest RAM without wrapping, the FST and the
// reserved window inside MEM1 above the OS globals and clear of the sections.
// `reason` says which rule failed.
bool checkImageLayout(const uint8_t* dolHeader, uint32_t fstSize, std::string* reason);

}  // namespace boot

namespace guest {

// Takes `size` rounded up to 32 bytes from the runtime's reserved window below
// the FST; 0 (after an error line) once the window is used up, and the caller
// decides what follows. Blocks are never given back. Any thread.
uint32_t allocReserved(uint32_t size);

}  // namespace guest
