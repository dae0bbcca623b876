// Deleting and renaming saves of a GCI folder. Neither ever loses a save's
// bytes: delete moves the file aside (only copies older than the newest kept
// ones of its name are removed), rename removes the old file only after the
// new one is complete.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/gci_name.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

// A new number is tried this often when its name is taken (a file put there
// since the listing, or a deleted save whose own name looks like a copy's).
constexpr int kNameTries = 8;

// "01-GAME-save.gci" is copy 0, then "01-GAME-save (1).gci", "(2)", ...: the
// higher the number, the newer the copy.
std::string deleted_copy_name(const std::string& fileName, uint64_t copy) {
  if (copy == 0) return fileName;
  const size_t dot = fileName.rfind('.');
  const std::string stem = fileName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
  return stem + " (" + std::to_string(copy) + ")" + extension;
}

// The copy number `name` has as a deleted copy of `fileName`, if it is one.
std::optional<uint64_t> deleted_copy_number(const std::string& fileName, const std::string& name) {
  if (name == fileName) return 0;
  const size_t dot = fileName.rfind('.');
  const std::string stem = fileName.substr(0, dot) + " (";
  const std::string tail = ")" + (dot == std::string::npos ? "" : fileName.substr(dot));
  if (name.size() <= stem.size() + tail.size() || !name.starts_with(stem) || !name.ends_with(tail)) return {};
  const std::string digits = name.substr(stem.size(), name.size() - stem.size() - tail.size());
  if (digits.size() > 18 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) {
    return {};
  }
  return std::stoull(digits);
}

bool remove_file(const fs::path& path) { return SDL_RemovePath(path_to_utf8(path).c_str()); }

}  // namespace

// The copies of the name already in "_deleted", listed once per mount; null
// (logged) when the folder cannot be listed.
std::deque<uint64_t>* CardGciFolder::deleted_copies(const std::string& fileName) {
  if (const auto known = deletedCopies_.find(fileName); known != deletedCopies_.end()) return &known->second;
  std::vector<uint64_t> found;
  std::error_code ec;
  const fs::path deletedFolder = folder_ / kDeletedFolderName;
  for (fs::directory_iterator it(deletedFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto copy = deleted_copy_number(fileName, path_to_utf8(it->path().filename()))) found.push_back(*copy);
  }
  if (ec) {
    Log.warn("Failed to list '{}': {}", path_to_utf8(deletedFolder), ec.message());
    return nullptr;
  }
  std::sort(found.begin(), found.end());
  return &deletedCopies_.emplace(fileName, std::deque<uint64_t>(found.begin(), found.end())).first->second;
}

// Removes the oldest copies beyond the number kept. A file under a copy's
// name that holds another save (one whose own name looks like a copy's) is
// not this save's copy: it is left alone.
void CardGciFolder::drop_oldest_copies(const std::string& fileName, std::deque<uint64_t>& copies) {
  while (copies.size() > kKeptDeletedCopies) {
    const fs::path oldest = folder_ / kDeletedFolderName / path_from_utf8(deleted_copy_name(fileName, copies.front()));
    copies.pop_front();
    CardDirEntry head;
    if (!read_gci_header(oldest, head) || gci_file_name(head) != fileName) continue;
    if (!remove_file(oldest))
      Log.warn("Failed to remove the old deleted save '{}': {}", path_to_utf8(oldest), SDL_GetError());
  }
}

// The save becomes the newest copy of its name in "_deleted"; the oldest
// copies beyond the number kept go.
bool CardGciFolder::move_to_deleted(const GciEntry& e) {
  const fs::path deletedFolder = folder_ / kDeletedFolderName;
  if (!::create_directory(deletedFolder)) {
    Log.warn("Failed to create '{}': {}", path_to_utf8(deletedFolder), SDL_GetError());
    return false;
  }
  std::deque<uint64_t>* copies = deleted_copies(e.fileName);
  if (!copies) return false;
  const std::string from = path_to_utf8(file_path(e.fileName));
  uint64_t copy = copies->empty() ? 0 : copies->back() + 1;
  std::string error;
  for (int tries = 0; tries < kNameTries; ++tries, ++copy) {
    const std::string to = path_to_utf8(deletedFolder / path_from_utf8(deleted_copy_name(e.fileName, copy)));
    switch (platform::renameNoReplace(from.c_str(), to.c_str(), &error)) {
    case platform::RenameResult::Done:
      // Both folders' names changed: a delete that comes undone after a
      // power cut would bring the save back.
      syncFolderOf(from);
      syncFolderOf(to);
      copies->push_back(copy);
      drop_oldest_copies(e.fileName, *copies);
      return true;
    case platform::RenameResult::TargetExists: continue;
    case platform::RenameResult::Failed:
      Log.warn("Failed to move '{}' to '{}': {}", from, to, error);
      return false;
    }
  }
  Log.warn("Failed to move '{}': the names of its next deleted copies are taken", from);
  return false;
}

int32_t CardGciFolder::delete_file_by_index(int32_t fileNo) {
  if (status_ != CARD_RESULT_READY) return status_;
  GciEntry* e = live_entry(fileNo);
  if (!e) return CARD_RESULT_NOFILE;
  if (!move_to_deleted(*e)) return CARD_RESULT_IOERROR;
  e->open = false;
  e->deleted = true;
  e->dirty = false;
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::delete_file(const char* name) {
  if (status_ != CARD_RESULT_READY) return status_;
  GciEntry* e = find(name);
  return e ? delete_file_by_index(static_cast<int32_t>(e - entries_.data())) : CARD_RESULT_NOFILE;
}

int32_t CardGciFolder::delete_file_by_handle(FileHandle* handle) {
  if (status_ != CARD_RESULT_READY) return status_;
  return handle ? delete_file_by_index(handle->fileNo) : CARD_RESULT_NOFILE;
}

int32_t CardGciFolder::rename_file(const char* oldName, const char* newName) {
  if (status_ != CARD_RESULT_READY) return status_;
  if (!newName || std::strlen(newName) > kFileNameLength) return CARD_RESULT_NAMETOOLONG;
  GciEntry* e = find(oldName);
  if (!e) return CARD_RESULT_NOFILE;
  if (find(newName)) return CARD_RESULT_EXIST;
  const std::string newFileName = gci_name_for(newName);
  if (newFileName.empty()) return CARD_RESULT_FATAL_ERROR;

  const fs::path oldPath = file_path(e->fileName);
  const fs::path newPath = file_path(newFileName);
  const bool moves = oldPath != newPath;
  if (moves) {
    switch (platform::queryPathStatus(path_to_utf8(newPath).c_str(), nullptr)) {
    case platform::PathStatus::Present: return CARD_RESULT_EXIST;
    case platform::PathStatus::Unknown: return CARD_RESULT_IOERROR;
    case platform::PathStatus::Absent: break;
    }
  }
  std::optional<std::vector<uint8_t>> bytes = read_file(oldPath);
  if (!bytes || bytes->size() != e->fileSize) return CARD_RESULT_IOERROR;

  // Pending status changes travel with the entry into the new file.
  CardDirEntry updated = e->entry;
  set_entry_name(updated, newName);
  CardDirEntry head = updated;
  swap_dir_entry(head);
  std::memcpy(bytes->data(), &head, sizeof head);
  if (!write_file_atomic(newPath, *bytes)) {
    Log.warn("Failed to write GCI file '{}': {}", newFileName, SDL_GetError());
    return CARD_RESULT_IOERROR;
  }
  if (moves && !remove_file(oldPath)) {
    // Both files hold the save; keep the old one as the single copy.
    if (!remove_file(newPath)) status_ = CARD_RESULT_IOERROR;
    return CARD_RESULT_IOERROR;
  }
  if (moves) syncFolderOf(path_to_utf8(oldPath));
  e->entry = updated;
  e->fileName = newFileName;
  e->dirty = false;
  return CARD_RESULT_READY;
}

}  // namespace kestrel::card
