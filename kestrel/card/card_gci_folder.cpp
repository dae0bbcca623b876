/*
 * Serves a card from a folder in which each save is a file of its own: a 64-byte big-endian
 * directory entry, then the data. The entries are held in memory in host order, and a file number
 * is an index into that list. Data transfers go straight to the file, while status changes wait as
 * dirty entries until commit() writes their heads. Opening, creating and committing return status_
 * when it is not ready, and look-ups then find nothing.
 */
#include "kestrel/card/card_gci_folder.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrel/card/card_file.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/gci_name.h"
#include "platform/path_status.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

// Takes a copy, so the entry in memory stays in host order.
CardDirEntry big_endian(CardDirEntry entry) {
  swap_dir_entry(entry);
  return entry;
}

}  // namespace

// `out` is in host order and may be used only when this returns true.
bool read_gci_header(const fs::path& path, CardDirEntry& out) {
  CardFile file(path);
  if (!file.openable() || !file.read_at(&out, sizeof out, 0)) return false;
  swap_dir_entry(out);
  return true;
}

// ---- identity and card-level queries ----

void CardGciFolder::set_identity(const char* gameCode, const char* makerCode) {
  set_game_code(gameCode);
  set_maker_code(makerCode);
}

void CardGciFolder::set_game_code(const char* code) {
  // Five bytes include the terminator. A code of the wrong length leaves the earlier one in place.
  if (has_length(code, 4)) std::memcpy(gameCode_, code, 5);
}

void CardGciFolder::set_maker_code(const char* code) {
  if (has_length(code, 2)) std::memcpy(makerCode_, code, 3);
}

// Null until a full code has been set, which makes find() fail rather than match on a partial
// identity.
const char* CardGciFolder::game_code() const { return has_length(gameCode_, 4) ? gameCode_ : nullptr; }
const char* CardGciFolder::maker_code() const { return has_length(makerCode_, 2) ? makerCode_ : nullptr; }

void CardGciFolder::serial(uint64_t* serial) {
  if (serial) *serial = 0;
}

void CardGciFolder::checksums(uint16_t* checksum, uint16_t* inverse) {
  if (checksum) *checksum = 0;
  if (inverse) *inverse = 0;
}

void CardGciFolder::encoding(uint16_t* encoding) {
  if (encoding) *encoding = encoding_;
}

// Counts the saves of every game: they all share the one folder's capacity.
void CardGciFolder::free_space(int32_t* bytes, int32_t* files) {
  // Summed in 64 bits, since block counts come from files and are not bounded here. Saves of 3 and
  // 5 blocks use 65536 bytes; the heads are not counted.
  int64_t used = 0;
  int32_t live = 0;
  for (const GciEntry& e : entries_) {
    if (e.deleted) continue;
    used += int64_t{e.entry.blockCount} * kBlockSize;
    ++live;
  }
  // A folder may hold more than the capacity; it then reports 0 bytes free instead of a negative
  // number.
  if (bytes) *bytes = static_cast<int32_t>(std::max<int64_t>(0, kGciCapacityBytes - used));
  if (files) *files = kDirEntryCount - live;
}

// The two unnamed arguments have no effect. Success also leads from an error status back to ready.
int32_t CardGciFolder::format(int32_t, int32_t, uint16_t encoding) {
  encoding_ = encoding;
  if (folder_.empty() || !::create_directory(folder_)) return CARD_RESULT_IOERROR;
  status_ = CARD_RESULT_READY;
  return CARD_RESULT_READY;
}

void CardGciFolder::close() {
  // Dirty entries are dropped unwritten, so commit() must come first if status changes are to be
  // kept.
  entries_.clear();
  deletedCopies_.clear();
  folder_.clear();
  status_ = CARD_RESULT_NOCARD;
}

fs::path CardGciFolder::path() const { return {}; }

int32_t CardGciFolder::status() { return status_; }

ProbeResult CardGciFolder::probe(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as no card.
  if (path_status(path) == platform::PathStatus::Present && fs::is_directory(path, ec)) {
    return {CARD_RESULT_READY, 128, static_cast<int32_t>(kBlockSize)};
  }
  return {};
}

// ---- look-ups ----

GciEntry* CardGciFolder::live_entry(int32_t fileNo) {
  if (status_ != CARD_RESULT_READY || fileNo < 0 || static_cast<size_t>(fileNo) >= entries_.size()) {
    return nullptr;
  }
  GciEntry& e = entries_[static_cast<size_t>(fileNo)];
  // Deleted entries keep their slot, so the numbers of the files after them do not shift.
  return e.deleted ? nullptr : &e;
}

// The open flag belongs to the entry, not the handle: after two opens of one save, a single close
// ends both handles.
GciEntry* CardGciFolder::open_entry(const FileHandle* handle) {
  GciEntry* e = handle ? live_entry(handle->fileNo) : nullptr;
  return e && e->open ? e : nullptr;
}

GciEntry* CardGciFolder::find(const char* name) {
  // Both codes are required here, unlike in the directory search, where a missing code matches
  // everything.
  if (status_ != CARD_RESULT_READY || !game_code() || !maker_code()) return nullptr;
  for (GciEntry& e : entries_) {
    if (e.deleted || std::memcmp(e.entry.gameName, gameCode_, 4) != 0 ||
        std::memcmp(e.entry.company, makerCode_, 2) != 0) {
      continue;
    }
    if (entry_name_matches(e.entry, name)) return &e;
  }
  return nullptr;
}

fs::path CardGciFolder::file_path(const std::string& fileName) const {
  return folder_ / path_from_utf8(fileName);
}

std::string CardGciFolder::gci_name_for(const char* saveName) const {
  // An empty result stands for an unusable name, which callers report as a fatal error.
  if (!saveName || !*saveName) return {};
  return gci_file_name(gameCode_, makerCode_, saveName);
}

// ---- opening, creating, closing ----

int32_t CardGciFolder::open_file_by_index(int32_t fileNo, FileHandle* handle) {
  if (status_ != CARD_RESULT_READY) return status_;
  GciEntry* e = live_entry(fileNo);
  if (!e || !handle) return CARD_RESULT_NOFILE;
  *handle = {fileNo, 0};
  e->open = true;
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::open_file(const char* name, FileHandle* handle) {
  if (status_ != CARD_RESULT_READY) return status_;
  if (GciEntry* e = find(name)) {
    // The entry's position in the list is its file number.
    return open_file_by_index(static_cast<int32_t>(e - entries_.data()), handle);
  }
  const std::string gciName = gci_name_for(name);
  if (gciName.empty()) return CARD_RESULT_FATAL_ERROR;
  // A file there that the scan refused would be overwritten by a later create.
  if (path_status(file_path(gciName)) != platform::PathStatus::Absent) {
    Log.error("GCI path '{}' is occupied by a file that does not match its CARD identity", gciName);
    // The error status stays, so later calls fail too until something such as format() sets the
    // card ready again.
    status_ = CARD_RESULT_IOERROR;
    return CARD_RESULT_IOERROR;
  }
  return CARD_RESULT_NOFILE;
}

// Writes a complete zero-filled save to disk and then lists it. The order of the checks decides
// which result a caller sees when several apply, for example an existing name before lack of
// space. The handle is optional.
int32_t CardGciFolder::create_file(const char* name, uint32_t size, FileHandle* handle) {
  if (status_ != CARD_RESULT_READY) return status_;
  if (!name || std::strlen(name) > kFileNameLength) return CARD_RESULT_NAMETOOLONG;
  // Saves consist of whole blocks, because the entry records the size only as a block count.
  if (size == 0 || size % kBlockSize != 0) return CARD_RESULT_FATAL_ERROR;
  if (find(name)) return CARD_RESULT_EXIST;
  int32_t freeBytes = 0, freeFiles = 0;
  free_space(&freeBytes, &freeFiles);
  if (freeFiles < 1) return CARD_RESULT_NOENT;
  if (static_cast<int64_t>(freeBytes) < int64_t{size}) return CARD_RESULT_INSSPACE;
  const std::string gciName = gci_name_for(name);
  if (gciName.empty()) return CARD_RESULT_FATAL_ERROR;
  const fs::path path = file_path(gciName);
  // The path may be taken by a file that is not in the list. An unknown state counts as an error,
  // since writing could destroy such a file.
  switch (path_status(path)) {
  case platform::PathStatus::Present: return CARD_RESULT_EXIST;
  case platform::PathStatus::Unknown: return CARD_RESULT_IOERROR;
  case platform::PathStatus::Absent: break;
  }

  CardDirEntry entry = make_dir_entry(name);
  std::memcpy(entry.gameName, gameCode_, 4);
  std::memcpy(entry.company, makerCode_, 2);
  entry.time = static_cast<uint32_t>(card_time());
  // A size of 24576 bytes gives 3 blocks.
  entry.blockCount = static_cast<uint16_t>(size / kBlockSize);
  // Transfers find the data by file offset, so every new save can carry the same start block.
  entry.startBlock = kFirstDataBlock;
  entry.permission = 4;
  entry.iconAddr = 0xFFFFFFFF;
  entry.commentAddr = 0xFFFFFFFF;
  entry.iconSpeed = 1;

  // For one block the file has 64 + 8192 = 8256 bytes.
  std::vector<uint8_t> bytes(kGciHeaderSize + size_t{size}, 0);
  const CardDirEntry head = big_endian(entry);
  std::memcpy(bytes.data(), &head, sizeof head);
  // The list changes only after this succeeds, so a failed write leaves no entry without a file.
  if (!write_file_atomic(path, bytes)) {
    Log.warn("Failed to write GCI file '{}': {}", gciName, SDL_GetError());
    return CARD_RESULT_IOERROR;
  }

  GciEntry fresh{entry, kGciHeaderSize + size, gciName, true, false, false};
  size_t index = entries_.size();
  // The first deleted slot is reused before the list grows. Growing may move the entries, so a
  // GciEntry pointer must not be kept across a create.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].deleted) {
      index = i;
      break;
    }
  }
  if (index == entries_.size()) entries_.push_back(std::move(fresh));
  else entries_[index] = std::move(fresh);
  if (handle) *handle = {static_cast<int32_t>(index), 0};
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::close_file(FileHandle* handle) {
  GciEntry* e = open_entry(handle);
  if (!e) return CARD_RESULT_NOFILE;
  e->open = false;
  return CARD_RESULT_READY;
}

// ---- status records ----

int32_t CardGciFolder::get_status(int32_t fileNo, CARDStat* stat) {
  const GciEntry* e = live_entry(fileNo);
  if (!e || !stat) return CARD_RESULT_NOFILE;
  *stat = dir_entry_to_stat(e->entry);
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::get_status_by_handle(FileHandle* handle, CARDStat* stat) {
  return handle ? get_status(handle->fileNo, stat) : CARD_RESULT_NOFILE;
}

int32_t CardGciFolder::set_status(int32_t fileNo, const CARDStat* stat) {
  GciEntry* e = live_entry(fileNo);
  if (!e || !stat) return CARD_RESULT_NOFILE;
  copy_stat_fields(e->entry, *stat);
  // Only memory has changed so far; the mark makes the next commit() write the head.
  e->dirty = true;
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::set_status_by_handle(FileHandle* handle, const CARDStat* stat) {
  return handle ? set_status(handle->fileNo, stat) : CARD_RESULT_NOFILE;
}

// ---- data transfer ----

void CardGciFolder::seek(FileHandle* handle, uint32_t offset, int32_t whence) {
  const GciEntry* e = open_entry(handle);
  if (!e) return;
  // Unsigned arithmetic: the guest may pass any offset, and wrapping is its answer.
  switch (whence) {
  case 0: handle->offset = static_cast<int32_t>(offset); break;
  // With the offset at 16, adding 0xFFFFFFF0 wraps to 0, so a step backwards works as well.
  case 1: handle->offset = static_cast<int32_t>(static_cast<uint32_t>(handle->offset) + offset); break;
  // Counts back from the end of the data: in a file of 8256 bytes an offset of 64 leads to 8128.
  case 2: handle->offset = static_cast<int32_t>(e->fileSize - offset - kGciHeaderSize); break;
  default: break;
  }
}

// Offsets count from the save's data, which starts after the 64-byte head.
int32_t CardGciFolder::check_range(const GciEntry& e, const FileHandle& handle, uint32_t length) const {
  // seek() stores what it is given, so a negative position is caught here.
  if (handle.offset < 0) return CARD_RESULT_LIMIT;
  const int64_t dataSize = int64_t{e.fileSize} - kGciHeaderSize;
  // Comparing with the remaining bytes avoids an overflowing sum. With 8192 data bytes and offset
  // 8000, a length of 192 passes and 193 does not.
  if (handle.offset > dataSize || int64_t{length} > dataSize - handle.offset) return CARD_RESULT_LIMIT;
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::read(FileHandle* handle, void* buffer, uint32_t length) {
  const GciEntry* e = open_entry(handle);
  if (!e) return CARD_RESULT_NOCARD;
  // Relies on the ready result being 0. The handle's offset is not advanced by a transfer, so
  // reading on needs a seek().
  if (const int32_t result = check_range(*e, *handle, length)) return result;
  CardFile file(file_path(e->fileName));
  if (!file.openable()) return CARD_RESULT_NOFILE;
  if (!file.read_at(buffer, length, int64_t{kGciHeaderSize} + handle->offset)) return CARD_RESULT_IOERROR;
  return CARD_RESULT_READY;
}

int32_t CardGciFolder::write(FileHandle* handle, const void* data, uint32_t length) {
  const GciEntry* e = open_entry(handle);
  if (!e) return CARD_RESULT_NOCARD;
  // The range check confines writes to the existing data, so a save never grows here.
  if (const int32_t result = check_range(*e, *handle, length)) return result;
  CardFile file(file_path(e->fileName));
  if (!file.openable()) return CARD_RESULT_NOFILE;
  if (!file.write_at(data, length, int64_t{kGciHeaderSize} + handle->offset)) {
    Log.warn("Failed to write GCI file '{}': {}", e->fileName, SDL_GetError());
    return CARD_RESULT_IOERROR;
  }
  return CARD_RESULT_READY;
}

// ---- metadata commit ----

bool CardGciFolder::write_header(const GciEntry& e) {
  CardFile file(file_path(e.fileName));
  const CardDirEntry head = big_endian(e.entry);
  // Only the first 64 bytes change; the data behind them are carried over.
  return file.openable() && file.write_at(&head, sizeof head, 0);
}

// Writes the dirty heads in list order and stops at the first failure. Entries after it stay dirty
// and are tried again by the next commit.
int32_t CardGciFolder::commit() {
  if (status_ != CARD_RESULT_READY) return status_;
  for (GciEntry& e : entries_) {
    if (e.deleted || !e.dirty) continue;
    if (write_header(e)) {
      e.dirty = false;
      continue;
    }
    Log.warn("Failed to update GCI file '{}': {}", e.fileName, SDL_GetError());
    // Memory follows the file: the change is dropped when the file can be read.
    CardDirEntry onDisk;
    if (read_gci_header(file_path(e.fileName), onDisk)) {
      e.entry = onDisk;
      e.dirty = false;
    } else {
      // With neither a written nor a readable head, memory and file may differ, so the whole card
      // stops being ready.
      status_ = CARD_RESULT_IOERROR;
    }
    return CARD_RESULT_IOERROR;
  }
  return CARD_RESULT_READY;
}

}  // namespace kestrel::card
