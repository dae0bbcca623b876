// Mounting a GCI folder: one pass over the folder that collects every valid
// save and refuses a folder that holds a damaged one, and removes what
// interrupted saves left behind.
#include <SDL3/SDL_iostream.h>

#include <system_error>

#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/gci_name.h"
#include "platform/path_status.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

enum class ItemResult { Take, Skip, Fail };

// One folder item; fills `out` on Take. `collected` is the count so far.
ItemResult scan_item(const fs::directory_entry& item, size_t collected, GciEntry& out,
                     int32_t& failStatus) {
  const fs::path& itemPath = item.path();
  if (itemPath.extension() != ".gci") return ItemResult::Skip;  // case-sensitive on purpose
  const std::string fileName = path_to_utf8(itemPath.filename());
  const std::string shown = path_to_utf8(itemPath);
  // The player put these files here: say which are not used, and why.
  if (!is_canonical_gci_name(fileName)) {
    Log.warn("Ignoring GCI file with a noncanonical filename: '{}'", shown);
    return ItemResult::Skip;
  }
  std::error_code ec;
  const fs::file_status st = item.status(ec);
  if (ec) {
    Log.warn("Failed to inspect GCI folder entry '{}': {}", shown, ec.message());
    return ItemResult::Fail;
  }
  if (!fs::is_regular_file(st)) return ItemResult::Skip;

  IoStreamHandle stream = open_file(itemPath, "rb");
  if (!stream) {
    Log.warn("Failed to open GCI file '{}'", shown);
    return ItemResult::Fail;
  }
  CardDirEntry entry;
  if (!read_exact(stream.get(), &entry, sizeof entry)) {
    Log.warn("Failed to read GCI file '{}'", shown);
    return ItemResult::Fail;
  }
  swap_dir_entry(entry);
  if (gci_file_name(entry) != fileName) {
    Log.warn("Ignoring GCI file whose filename does not match its CARD identity: '{}'", shown);
    return ItemResult::Skip;
  }
  if (collected >= static_cast<size_t>(kDirEntryCount)) {
    failStatus = CARD_RESULT_BROKEN;
    return ItemResult::Fail;
  }
  const Sint64 size = SDL_GetIOSize(stream.get());
  if (size < kGciHeaderSize || entry.blockCount == 0 ||
      size != int64_t{kGciHeaderSize} + int64_t{entry.blockCount} * kBlockSize) {
    Log.warn("Invalid GCI file size: '{}'", shown);
    return ItemResult::Fail;
  }
  out = GciEntry{entry, static_cast<uint32_t>(size), fileName};
  return ItemResult::Take;
}

}  // namespace

bool CardGciFolder::open(const fs::path& path) {
  entries_.clear();
  deletedCopies_.clear();
  status_ = CARD_RESULT_NOCARD;
  folder_ = path;
  const std::string shown = path_to_utf8(path);
  std::string error;
  switch (platform::queryPathStatus(shown.c_str(), &error)) {
  case platform::PathStatus::Absent: return false;
  case platform::PathStatus::Unknown:
    Log.warn("Failed to inspect GCI folder '{}': {}", shown, error);
    return false;
  case platform::PathStatus::Present: break;
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;

  status_ = CARD_RESULT_IOERROR;  // stays unless the scan finishes
  std::vector<GciEntry> found;
  if (!scan(found)) return false;
  entries_ = std::move(found);
  status_ = CARD_RESULT_READY;
  return true;
}

bool CardGciFolder::scan(std::vector<GciEntry>& found) {
  const std::string shown = path_to_utf8(folder_);
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) {
    Log.warn("Failed to enumerate GCI folder '{}': {}", shown, ec.message());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    GciEntry entry;
    switch (scan_item(*it, found.size(), entry, status_)) {
    case ItemResult::Skip: continue;
    case ItemResult::Fail: return false;
    case ItemResult::Take: found.push_back(std::move(entry)); break;
    }
  }
  if (ec) {
    Log.warn("Failed to continue enumerating GCI folder '{}': {}", shown, ec.message());
    return false;
  }
  // What interrupted saves left: each save is whole in its own file (the
  // rename never happened), so they hold nothing the player would miss.
  const LeftoverSweep sweep = remove_writer_leftovers(folder_, is_canonical_gci_name);
  if (!sweep.line.empty()) Log.log(sweep.level, "{}", sweep.line);
  return true;
}

}  // namespace kestrel::card
