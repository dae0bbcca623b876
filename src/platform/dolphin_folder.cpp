/*
 * Builds the candidate folders from the environment, then looks at the disk to choose between
 * them.
 */
#include "platform/dolphin_folder.h"

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {
// A variable set to nothing counts as unset.
const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}
} // namespace

std::filesystem::path dolphinUserFolder() {
  const char* home = nonEmptyEnv("HOME");
  std::filesystem::path xdg;
  if (const char* dataHome = nonEmptyEnv("XDG_DATA_HOME")) {
    xdg = std::filesystem::path(dataHome) / "dolphin-emu";
  } else if (home) {
    xdg = std::filesystem::path(home) / ".local" / "share" / "dolphin-emu";
  } else {
    return {};
  }
  std::error_code ec;
  // With both folders missing the XDG path is returned; one that cannot be checked counts as
  // missing instead of throwing.
  if (!std::filesystem::exists(xdg, ec) && home) {
    std::filesystem::path legacy = std::filesystem::path(home) / ".dolphin-emu";
    if (std::filesystem::exists(legacy, ec)) return legacy;
  }
  return xdg;
}

} // namespace platform
