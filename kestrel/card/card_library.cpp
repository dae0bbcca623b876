// Library set-up: CARDInit opens (or makes) the slots' cards, plus the
// settings the host gives before it and the calls that reach a slot's back
// end directly.
#include "kestrel/card/card_library.h"

#include <system_error>

#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/card_raw_file.h"
#include "kestrel/config.h"
#include "platform/path_status.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

CardLibrary g_library;

std::unique_ptr<ICard> make_back_end(int32_t setting) {
  if (setting == kBackendGciFolder) return std::make_unique<CardGciFolder>();
  return std::make_unique<CardRawFile>();
}

// True when the card at the slot's path was opened.
bool load_slot(ICard& card, const fs::path& path) {
  std::string error;
  switch (path_status(path, &error)) {
  case platform::PathStatus::Unknown:
    Log.warn("Failed to inspect GC Card path '{}': {}", path_to_utf8(path), error);
    return false;
  case platform::PathStatus::Present:
    if (card.open(path)) {
      Log.info("Loaded GC Card Image: {}", path_to_utf8(path));
      return true;
    }
    break;
  case platform::PathStatus::Absent: break;
  }
  if (path_status(path) == platform::PathStatus::Present) {
    Log.warn("Failed to load GC Card Image: {}", path_to_utf8(path));
  }
  return false;
}

}  // namespace

CardLibrary& card_library() { return g_library; }

int32_t public_kind() {
  return g_library.kindSetting == kBackendGciFolder ? kCardKindGciFolder : kCardKindRawImage;
}

// Errors are results here: a current folder that cannot be had leaves the
// default card paths empty.
fs::path base_folder() {
  const char* configPath = library_config().configPath;
  if (configPath && *configPath) return path_from_utf8(configPath);
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (ec) Log.warn("Failed to get the current folder: {}", ec.message());
  return current;
}

void CARDInit(const char* gameCode, const char* makerCode) {
  CardLibrary& lib = g_library;
  if (lib.initialised) return;
  lib.initialised = true;
  Log.info("CARD API Initialized BUILT <{} {}>", __DATE__, __TIME__);
  for (std::unique_ptr<ICard>& slot : lib.slots) {
    slot = make_back_end(lib.kindSetting);
    slot->set_identity(gameCode, makerCode);
  }
  const fs::path base = base_folder();
  bool loaded = false;
  for (uint32_t s = 0; s < 2; ++s) {
    if (lib.paths[s].empty()) lib.paths[s] = default_card_path(base, gameCode, public_kind(), s);
    // Without a path there is nothing to open, and nowhere to make a card.
    if (!lib.paths[s].empty()) loaded = load_slot(*lib.slots[s], lib.paths[s]) || loaded;
  }
  const fs::path& pathA = lib.paths[0];
  if (!loaded && !pathA.empty() && path_status(pathA) == platform::PathStatus::Absent) {
    ICard& card = *lib.slots[0];
    card.open(pathA);
    card.format(0, 128, 0);
    card.close();
    card.open(pathA);
  }
}

void CARDSetBackendKind(int32_t setting) {
  if (setting != kBackendRawImage && setting != kBackendGciFolder) {
    Log.warn("Unknown card back-end kind {} ignored", setting);
    return;
  }
  g_library.kindSetting = setting;
}

int32_t CARDGetBackendKind() { return g_library.kindSetting; }

void CARDSetCodes(int32_t chan, const char* gameCode, const char* makerCode) {
  if (chan < 0 || chan > 1 || !g_library.slots[chan]) return;
  g_library.slots[chan]->set_game_code(gameCode);
  g_library.slots[chan]->set_maker_code(makerCode);
}

bool CARDGetModeFlag() { return g_library.modeFlag; }

bool CARDSetModeFlag(bool flag) {
  const bool previous = g_library.modeFlag;
  g_library.modeFlag = flag;
  return previous;
}

bool CARDReloadCard(int32_t chan) {
  CardLibrary& lib = g_library;
  if (chan < 0 || chan > 1 || !lib.initialised || !lib.slots[chan] || lib.paths[chan].empty()) return false;
  lib.slots[chan]->close();
  return lib.slots[chan]->open(lib.paths[chan]);
}

namespace detail {

void reset_card_library() {
  g_library.slots[1].reset();
  g_library.slots[0].reset();
  g_library = CardLibrary{};
}

}  // namespace detail

}  // namespace kestrel::card
