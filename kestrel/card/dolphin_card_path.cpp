/*
 * Builds the one path at which the slot, the region and the kind of card place a Dolphin memory
 * card, and returns it only when it is there; no second place is tried.
 */
#include "kestrel/card/dolphin_card_path.h"

#include <fmt/format.h>

#include "kestrel/card/card_log.h"
#include "platform/dolphin_folder.h"
#include "platform/path_status.h"
#include "util/file_util.h"

namespace kestrel::card {

std::filesystem::path find_dolphin_card_path(int32_t slot, std::string_view region, bool gciFolder) {
  const std::filesystem::path user = platform::dolphinUserFolder();
  if (user.empty()) {
    Log.error("Unable to find Dolphin Emulator user directory!");
    return {};
  }
  const char letter = slot == 0 ? 'A' : 'B';
  const std::string folder = path_to_utf8(user);
  const std::string text = gciFolder ? fmt::format("{}/GC/{}/Card {}", folder, region, letter)
                                     : fmt::format("{}/GC/MemoryCard{}.{}.raw", folder, letter, region);
  std::filesystem::path path = path_from_utf8(text);
  // Only Present passes: a path whose state cannot be told is treated like a missing one.
  if (platform::queryPathStatus(text.c_str(), nullptr) != platform::PathStatus::Present) {
    Log.error("Unable to find Dolphin Card file! Search Path: {}", text);
    return {};
  }
  return path;
}

}  // namespace kestrel::card
