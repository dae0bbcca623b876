#pragma once
// Where an installed Dolphin emulator keeps its user folder on this platform.
#include <filesystem>

namespace platform {

// $XDG_DATA_HOME/dolphin-emu (default ~/.local/share/dolphin-emu), or
// ~/.dolphin-emu when only that one exists; empty when no home folder is
// known. The folder itself may not exist. Reads the environment; call it
// where no other thread changes the environment.
std::filesystem::path dolphinUserFolder();

} // namespace platform
