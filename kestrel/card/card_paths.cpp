// Where the slots' cards live: the default paths per region and kind, the
// path query the CARD service asks before CARDInit, and the two ways a host
// may point the slots elsewhere before CARDInit.
#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "kestrel/card/card_library.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/dolphin_card_path.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

// The fourth character picks the region: "GABP" gives EUR, "GABJ" gives JAP, and a letter not
// listed here falls to USA. A null code or one of another length gives an empty string, which
// default_card_path turns into an empty path.
std::string card_region(const char* gameCode) {
  if (!gameCode || std::strlen(gameCode) != 4) return {};
  switch (gameCode[3]) {
  case 'P': return "EUR";
  case 'J': return "JAP";
  default: return "USA";
  }
}

// With a code ending in 'P' and slot 1, the folder kind gives "Card B" inside base/EUR, the raw
// kind base/MemoryCardB.EUR.raw. CARDInit leaves a slot unopened when the result is empty.
fs::path default_card_path(const fs::path& base, const char* gameCode, int32_t kind, uint32_t slot) {
  const std::string region = card_region(gameCode);
  if (base.empty() || region.empty()) return {};
  const char letter = slot == 0 ? 'A' : 'B';
  if (kind == kCardKindGciFolder) return base / region / fmt::format("Card {}", letter);
  return base / fmt::format("MemoryCard{}.{}.raw", letter, region);
}

int32_t CARDGetPathKind(uint32_t slot) {
  const CardLibrary& lib = card_library();
  if (slot > 1 || !lib.initialised || lib.paths[slot].empty()) return 0;
  return public_kind();
}

// Returns the size needed including the terminator, so a caller can ask with a null buffer first.
// A buffer that is too small receives an empty string, not a cut path; 0 means there is no path.
uint32_t CARDGetPath(const char* gameCode, int32_t kind, uint32_t slot, char* buffer, uint32_t bufferSize) {
  if (buffer && bufferSize > 0) buffer[0] = '\0';
  if ((kind != kCardKindGciFolder && kind != kCardKindRawImage) || slot > 1) return 0;
  // Before CARDInit the slot's kind is 0, which matches neither accepted kind, so the answer is
  // the default path for the caller's game code.
  const fs::path path = CARDGetPathKind(slot) == kind ? card_library().paths[slot]
                                                      : default_card_path(base_folder(), gameCode, kind, slot);
  if (path.empty()) return 0;
  const std::string utf8 = path_to_utf8(path);
  const uint32_t needed = static_cast<uint32_t>(utf8.size() + 1);
  if (buffer && bufferSize >= needed) std::memcpy(buffer, utf8.c_str(), needed);
  return needed;
}

// A path naming a file (or nothing, or a link) is cut back to its folder.
void CARDSetBasePath(const char* utf8Path, uint32_t slot) {
  CardLibrary& lib = card_library();
  if (lib.initialised) Log.fatal("CARDSetBasePath() called after CARDInit()!");
  std::string text = utf8Path ? utf8Path : "";
  fs::path folder = path_from_utf8(text);
  // A bare root has no relative part and is taken as it is.
  if (folder.has_relative_path()) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      Log.error("Failed to inspect card base path '{}': {}", text, ec.message());
      return;
    }
    if (!fs::is_directory(status)) {
      // "/saves/card.raw" becomes "/saves/"; a bare "card.raw" has no separator and becomes empty,
      // which leaves the slot path empty too. A path that does not exist is cut in the same way.
      const size_t cut = text.find_last_of("/\\");
      text = cut == std::string::npos ? "" : text.substr(0, cut + 1);
      folder = path_from_utf8(text);
      Log.warn("Path supplied a filename, discarding. New Path: {}", text);
    }
  }
  for (uint32_t s = 0; s < 2; ++s) {
    // A slot number above 1 addresses both slots.
    if (slot > 1 || slot == s)
      lib.paths[s] = default_card_path(folder, lib.preInitGameCode.c_str(), public_kind(), s);
  }
}

void CARDDetectDolphin(uint32_t slot) {
  CardLibrary& lib = card_library();
  if (lib.initialised) Log.fatal("CARDDetectDolphin() called after CARDInit()!");
  const std::string region = card_region(lib.preInitGameCode.c_str());
  const bool gci = lib.kindSetting == kBackendGciFolder;
  if (slot <= 1) {
    lib.paths[slot] = find_dolphin_card_path(static_cast<int32_t>(slot), region, gci);
    if (lib.paths[slot].empty()) Log.error("Failed to detect Dolphin Card!");
    else Log.info("Detected Dolphin Card at: {}", path_to_utf8(lib.paths[slot]));
    return;
  }
  // Searching for both slots counts as failed only when neither card is found. A slot left empty
  // here gets its default path in CARDInit.
  for (uint32_t s = 0; s < 2; ++s) lib.paths[s] = find_dolphin_card_path(static_cast<int32_t>(s), region, gci);
  if (lib.paths[0].empty() && lib.paths[1].empty()) {
    Log.error("Failed to detect Dolphin Card!");
    return;
  }
  Log.info("Detected Dolphin Card at: {} and {}", path_to_utf8(lib.paths[0]), path_to_utf8(lib.paths[1]));
}

}  // namespace kestrel::card
