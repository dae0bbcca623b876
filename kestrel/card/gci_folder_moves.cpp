// Deleting and renaming saves of a GCI folder. Neither ever loses a save's
// bytes: delete moves the file aside, rename removes the old file only after
// the new one is complete.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_log.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

// Enough for every save a player could delete under one name.
constexpr int kMaxDeletedCopies = 10000;

// "01-GAME-save.gci", then "01-GAME-save (1).gci", "(2)", ...
std::string deleted_copy_name(const std::string& fileName, int copy) {
  if (copy == 0) return fileName;
  const size_t dot = fileName.rfind('.');
  const std::string stem = fileName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
  return stem + " (" + std::to_string(copy) + ")" + extension;
}

bool remove_file(const fs::path& path) { return SDL_RemovePath(path_to_utf8(path).c_str()); }

}  // namespace

// An earlier deleted copy of the same name is kept: the newer one gets a
// numbered name beside it.
bool CardGciFolder::move_to_deleted(const GciEntry& e) {
  const fs::path deletedFolder = folder_ / kDeletedFolderName;
  if (!::create_directory(deletedFolder)) {
    Log.warn("Failed to create '{}': {}", path_to_utf8(deletedFolder), SDL_GetError());
    return false;
  }
  const std::string from = path_to_utf8(file_path(e.fileName));
  std::string error;
  for (int copy = 0; copy < kMaxDeletedCopies; ++copy) {
    const std::string to = path_to_utf8(deletedFolder / path_from_utf8(deleted_copy_name(e.fileName, copy)));
    switch (platform::renameNoReplace(from.c_str(), to.c_str(), &error)) {
    case platform::RenameResult::Done:
      // Both folders' names changed: a delete that comes undone after a
      // power cut would bring the save back.
      syncFolderOf(from);
      syncFolderOf(to);
      return true;
    case platform::RenameResult::TargetExists: continue;
    case platform::RenameResult::Failed:
      Log.warn("Failed to move '{}' to '{}': {}", from, to, error);
      return false;
    }
  }
  Log.warn("Failed to move '{}': too many deleted copies of that name", from);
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
