// The raw image's file operations: each change works on copies of the current
// directory and table and records them as the new current copies; data
// transfers follow the file's block chain.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <SDL3/SDL_error.h>

#include "kestrel/card/card_log.h"
#include "kestrel/card/card_raw_file.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace {

constexpr uint8_t kPermPublic = 0x04;
constexpr uint8_t kPermNoCopy = 0x08;
constexpr uint8_t kPermNoMove = 0x10;

// The console library's own complaint, printed outside the log.
void null_file_message() { std::fputs("Attempted to access null file\n", stderr); }

// A handle is null when the pointer is null or its fileNo is -1, the value clear() stores. A
// handle left by a failed open or create is therefore refused here, with the message printed as a
// side effect.
bool null_handle(const FileHandle* handle) {
  if (handle && handle->fileNo != -1) return false;
  null_file_message();
  return true;
}

void clear(FileHandle* handle) {
  if (handle) *handle = {-1, 0};
}

// Copies of the current directory and table for one change.
struct Working {
  CardDirectory dir;
  CardBat bat;
};

// The blocks a write of `length` bytes at `offset` of a file goes through, in
// order; nothing when the chain, from the file's first block to the write's
// last, leaves the data area or comes back to a block it passed (a damaged
// card): the write would land outside the data or over the file's own bytes.
std::optional<std::vector<uint16_t>> write_blocks(const CardBat& bat, uint16_t cardBlocks, uint16_t start,
                                                  uint32_t offset, uint32_t length) {
  std::vector<uint16_t> blocks;
  // An empty list is a valid answer, distinct from nullopt. Returning early also keeps `length -
  // 1` below from wrapping at offset 0.
  if (length == 0) return blocks;
  const uint32_t first = offset / kBlockSize;
  // `end` is one past the last block index. With 8192-byte blocks, offset 8192 and length 8193
  // give first 1 and end 3, so the blocks at chain positions 1 and 2 are collected.
  const uint32_t end = (offset + length - 1) / kBlockSize + 1;
  std::vector<bool> passed(cardBlocks);
  uint16_t block = start;
  for (uint32_t i = 0; i < end; ++i) {
    // The range tests must precede passed[block], which has only cardBlocks elements. The mark
    // also bounds the loop: a chain that circles is stopped at the first block it meets again.
    if (block < kFirstDataBlock || block >= cardBlocks || passed[block]) return std::nullopt;
    passed[block] = true;
    if (i >= first) blocks.push_back(block);
    block = bat_next(bat, block);
  }
  return blocks;
}

}  // namespace

// The result points into the current directory, not into a copy, so a change made through it takes
// effect in memory at once. Operations that go through record() look up their entry in a working
// copy instead.
CardDirEntry* CardRawFile::used_entry(int32_t fileNo) {
  CardDirEntry* e = entry_at(directory(), fileNo);
  return e && !entry_is_free(*e) ? e : nullptr;
}

CardDirEntry* CardRawFile::handle_entry(const FileHandle* handle) {
  return null_handle(handle) ? nullptr : used_entry(handle->fileNo);
}

// Zero steps give `block` itself. A chain that ends early gives kBatEnd, which read() takes as the
// end of the file, and the step count keeps a circular chain from looping forever.
uint16_t CardRawFile::walk_chain(uint16_t block, uint32_t steps) const {
  for (uint32_t i = 0; i < steps && block != kBatEnd; ++i) block = bat_next(meta_->bats[currentBat_], block);
  return block;
}

// ---- opening, creating, closing ----

int32_t CardRawFile::open_file_by_index(int32_t fileNo, FileHandle* handle) {
  // Cleared before anything can fail, so each error return leaves a handle that null_handle()
  // refuses.
  clear(handle);
  if (const int32_t result = load()) return result;
  if (!used_entry(fileNo)) return CARD_RESULT_NOFILE;
  if (handle) *handle = {fileNo, 0};
  return CARD_RESULT_READY;
}

int32_t CardRawFile::open_file(const char* name, FileHandle* handle) {
  clear(handle);
  if (const int32_t result = load()) return result;
  // The search covers the current game and maker codes along with the name, so they must be set
  // first, as import_gci does. The same name under other codes is not found.
  const CardDirEntry* e = find_entry_by_name(directory(), game_code(), maker_code(), name);
  if (!e) return CARD_RESULT_NOFILE;
  if (handle) *handle = {entry_index(directory(), e), 0};
  return CARD_RESULT_READY;
}

int32_t CardRawFile::create_file(const char* name, uint32_t size, FileHandle* handle) {
  clear(handle);
  if (const int32_t result = load()) return result;
  // The order of these tests decides which error the caller sees when several apply: size or null
  // name, long name, existing name, too few blocks, then no free entry.
  if (size == 0 || size % kBlockSize != 0 || !name) return CARD_RESULT_FATAL_ERROR;
  if (std::strlen(name) > kFileNameLength) return CARD_RESULT_NAMETOOLONG;
  if (find_entry_by_name(directory(), game_code(), maker_code(), name)) return CARD_RESULT_EXIST;
  const uint32_t count = size / kBlockSize;
  if (bat().freeBlocks < count) return CARD_RESULT_INSSPACE;
  if (!has_free_entry(directory())) return CARD_RESULT_NOENT;

  // All changes go to this copy until record(), so a failure in between leaves the current
  // directory and table as they were.
  auto work = std::make_unique<Working>(Working{directory(), bat()});
  CardDirEntry* e = alloc_dir_entry(work->dir, game_code(), maker_code(), name);
  // A missing entry is turned into kBatEnd, the same value a failed allocation gives, so the one
  // test below covers both.
  const uint16_t first = e ? bat_allocate(work->bat, static_cast<uint16_t>(count), blocks_) : kBatEnd;
  if (first == kBatEnd) return CARD_RESULT_FATAL_ERROR;
  e->time = static_cast<uint32_t>(card_time());
  e->startBlock = first;
  e->blockCount = static_cast<uint16_t>(count);
  // The index is taken against work->dir because `e` points into it. It stays valid after
  // record(), since the entry keeps its position.
  if (handle) *handle = {entry_index(work->dir, e), 0};
  record(work->dir, work->bat);
  return CARD_RESULT_READY;
}

// Only rewinds the offset. fileNo stays, and nothing is written to the image here.
int32_t CardRawFile::close_file(FileHandle* handle) {
  if (handle) handle->offset = 0;
  return CARD_RESULT_READY;
}

// ---- deleting and renaming ----

int32_t CardRawFile::delete_in(CardDirectory& dir, CardBat& table, CardDirEntry& e) {
  // The chain must be freed before the entry is blanked, because startBlock is read from that
  // entry.
  bat_free_chain(table, e.startBlock);
  e = blank_dir_entry();
  record(dir, table);
  return CARD_RESULT_READY;
}

// Any index below 127 is accepted, also a free entry (which frees nothing).
int32_t CardRawFile::delete_file_by_index(int32_t fileNo) {
  if (const int32_t result = load()) return result;
  auto work = std::make_unique<Working>(Working{directory(), bat()});
  CardDirEntry* e = entry_at(work->dir, fileNo);
  return e ? delete_in(work->dir, work->bat, *e) : CARD_RESULT_NOFILE;
}

int32_t CardRawFile::delete_file(const char* name) {
  if (const int32_t result = load()) return result;
  auto work = std::make_unique<Working>(Working{directory(), bat()});
  CardDirEntry* e = find_entry_by_name(work->dir, game_code(), maker_code(), name);
  return e ? delete_in(work->dir, work->bat, *e) : CARD_RESULT_NOFILE;
}

int32_t CardRawFile::delete_file_by_handle(FileHandle* handle) {
  if (null_handle(handle)) return CARD_RESULT_NOFILE;
  return delete_file_by_index(handle->fileNo);
}

int32_t CardRawFile::rename_file(const char* oldName, const char* newName) {
  if (const int32_t result = load()) return result;
  // A null new name gets the same result as one that is too long.
  if (!newName || std::strlen(newName) > kFileNameLength) return CARD_RESULT_NAMETOOLONG;
  auto dir = std::make_unique<CardDirectory>(directory());
  CardDirEntry* e = find_entry_by_name(*dir, game_code(), maker_code(), oldName);
  if (!e) return CARD_RESULT_NOFILE;
  // Renaming a file to the name it already has also ends here, because the search finds the file
  // itself.
  if (find_entry_by_name(*dir, game_code(), maker_code(), newName)) return CARD_RESULT_EXIST;
  set_entry_name(*e, newName);
  // The current table is passed unchanged, as a rename moves no blocks.
  record(*dir, bat());
  return CARD_RESULT_READY;
}

// ---- data transfer ----

// Data and pending metadata land in one atomic replacement of the image; any
// failure reloads the image, so memory never keeps what the file refused.
int32_t CardRawFile::write(FileHandle* handle, const void* data, uint32_t length) {
  if (const int32_t result = load()) return result;
  const CardDirEntry* e = handle_entry(handle);
  if (!e) return CARD_RESULT_NOFILE;
  // seek() can wrap an offset to a negative value; it is refused here, before the cast would make
  // it a large positive one.
  if (handle->offset < 0) return CARD_RESULT_LIMIT;
  const uint32_t offset = static_cast<uint32_t>(handle->offset);
  const uint32_t size = uint32_t{e->blockCount} * kBlockSize;
  // Comparing by subtraction avoids overflow in offset + length, and the first test keeps the
  // subtraction from wrapping. In a 16384-byte file at offset 8192, a length of 8192 passes and
  // 8193 gives the limit error. write_blocks() relies on this for its own sum.
  if (size < offset || size - offset < length) return CARD_RESULT_LIMIT;

  AtomicFileWriter writer = AtomicFileWriter::open(path_, AtomicFileWriter::Mode::CopyExisting);
  const auto fail = [&](int32_t result) {
    // The SDL error text is read before cancel() and reopen(), which could replace it. A broken
    // chain is no SDL error and is not logged here.
    if (result == CARD_RESULT_IOERROR) Log.error("Failed to write card image '{}': {}", path_to_utf8(path_), SDL_GetError());
    writer.cancel();
    reopen();
    return result;
  };
  if (!writer.is_open()) {
    Log.error("Failed to write card image '{}': {}", path_to_utf8(path_), SDL_GetError());
    // No data has been written yet, so a reload is needed only to drop pending metadata.
    if (dirty_) reopen();
    return CARD_RESULT_IOERROR;
  }
  // The whole chain is checked before the first byte is written, so a damaged one never leads to a
  // partial transfer.
  const std::optional<std::vector<uint16_t>> blocks = write_blocks(bat(), blocks_, e->startBlock, offset, length);
  if (!blocks) return fail(CARD_RESULT_BROKEN);
  // The mask gives the offset within a block, which needs a power-of-two block size. Only the
  // first block can start in the middle: with 8192-byte blocks, offset 8000 and length 400 write
  // 192 bytes, then 208 at the start of the next block.
  uint32_t position = offset & (kBlockSize - 1);
  const auto* src = static_cast<const uint8_t*>(data);
  uint32_t left = length;
  for (const uint16_t block : *blocks) {
    const uint32_t chunk = std::min(left, kBlockSize - position);
    if (!::write_at(writer.stream(), uint64_t{block} * kBlockSize + position, src, chunk)) {
      return fail(CARD_RESULT_IOERROR);
    }
    src += chunk;
    left -= chunk;
    position = 0;
  }
  // Metadata goes into the same writer as the data, so the two take effect together. A write of
  // zero length skips the loop but still stores pending metadata. dirty_ and the handle's offset
  // change only after the commit succeeds.
  if ((dirty_ && !write_metadata(writer.stream())) || !writer.commit()) return fail(CARD_RESULT_IOERROR);
  dirty_ = false;
  handle->offset = static_cast<int32_t>(offset + length);
  return CARD_RESULT_READY;
}

// Follows the chain without a length test: reading past the file's last
// block ends with "no file" when the chain runs out.
int32_t CardRawFile::read(FileHandle* handle, void* buffer, uint32_t length) {
  if (const int32_t result = load()) return result;
  if (null_handle(handle)) return CARD_RESULT_NOFILE;
  const CardDirEntry* e = entry_at(directory(), handle->fileNo);
  if (!e) return CARD_RESULT_NOFILE;
  const uint32_t offset = static_cast<uint32_t>(handle->offset);
  // The shift counts whole 8192-byte blocks to skip. Offset 20000 walks two links and starts at
  // byte 3616 of the third block.
  uint16_t block = walk_chain(e->startBlock, (offset >> 13) & 0xFFFF);
  uint32_t position = offset & (kBlockSize - 1);
  // Tested before the chain's end is looked at, so an empty read succeeds even beyond the last
  // block.
  if (length == 0) return CARD_RESULT_READY;
  auto* dst = static_cast<uint8_t*>(buffer);
  for (uint32_t left = length; block != kBatEnd;) {
    const uint32_t chunk = std::min(left, kBlockSize - position);
    if (!file_.read_at(dst, chunk, int64_t{block} * kBlockSize + position)) return CARD_RESULT_FATAL_ERROR;
    dst += chunk;
    left -= chunk;
    position += chunk;
    // This test must come before the step to the next block. A read that ends exactly at the end
    // of the file would otherwise reach kBatEnd and report "no file". The offset moves only here,
    // so a failed read leaves it alone, though the buffer may be partly filled.
    if (left == 0) {
      handle->offset = static_cast<int32_t>(offset + length);
      return CARD_RESULT_READY;
    }
    if (position == kBlockSize) {
      block = bat_next(bat(), block);
      position = 0;
    }
  }
  return CARD_RESULT_NOFILE;
}

void CardRawFile::seek(FileHandle* handle, uint32_t offset, int32_t whence) {
  if (null_handle(handle) || load() != 0) return;
  const CardDirEntry* e = entry_at(directory(), handle->fileNo);
  if (!e) return;
  // Unsigned arithmetic: the guest may pass any offset, and wrapping is its answer.
  switch (whence) {
  case 0: handle->offset = static_cast<int32_t>(offset); break;
  // An offset of 0xFFFFFFFF moves back by one byte.
  case 1: handle->offset = static_cast<int32_t>(static_cast<uint32_t>(handle->offset) + offset); break;
  // In a 16384-byte file, offset 8192 lands at 8192. An offset larger than the file wraps to a
  // negative position, which write() refuses.
  case 2: handle->offset = static_cast<int32_t>(uint32_t{e->blockCount} * kBlockSize - offset); break;
  default: break;
  }
}

// ---- status records ----

int32_t CardRawFile::get_status(int32_t fileNo, CARDStat* stat) {
  if (const int32_t result = load()) return result;
  const CardDirEntry* e = used_entry(fileNo);
  if (!e || !stat) return CARD_RESULT_NOFILE;
  *stat = dir_entry_to_stat(*e);
  return CARD_RESULT_READY;
}

int32_t CardRawFile::get_status_by_handle(FileHandle* handle, CARDStat* stat) {
  if (null_handle(handle)) return CARD_RESULT_NOFILE;
  return get_status(handle->fileNo, stat);
}

int32_t CardRawFile::set_status(int32_t fileNo, const CARDStat* stat) {
  if (const int32_t result = load()) return result;
  auto dir = std::make_unique<CardDirectory>(directory());
  CardDirEntry* e = entry_at(*dir, fileNo);
  if (!e || entry_is_free(*e) || !stat) return CARD_RESULT_NOFILE;
  copy_stat_fields(*e, *stat);
  record(*dir, bat());
  return CARD_RESULT_READY;
}

int32_t CardRawFile::set_status_by_handle(FileHandle* handle, const CARDStat* stat) {
  if (null_handle(handle)) return CARD_RESULT_NOFILE;
  return set_status(handle->fileNo, stat);
}

// ---- listing and permission bits ----

FileHandle CardRawFile::first_file() {
  if (load() != 0) return {};
  const CardDirEntry* e = find_used_entry(directory(), 0, game_code(), maker_code());
  return e ? FileHandle{entry_index(directory(), e), 0} : FileHandle{};
}

FileHandle CardRawFile::next_file(const FileHandle& handle) {
  if (null_handle(&handle) || load() != 0) return {};
  // The search resumes one past the handle's index, so a listing can go on even if that file was
  // deleted in the meantime.
  const CardDirEntry* e = find_used_entry(directory(), handle.fileNo + 1, game_code(), maker_code());
  return e ? FileHandle{entry_index(directory(), e), 0} : FileHandle{};
}

const char* CardRawFile::file_name(const FileHandle& handle) {
  if (null_handle(&handle) || load() != 0) return nullptr;
  const CardDirEntry* e = used_entry(handle.fileNo);
  // The name is not copied: the pointer leads into the current directory, so a caller that needs
  // it beyond the next change must copy it.
  return e ? e->fileName : nullptr;
}

bool CardRawFile::is_public(const FileHandle& handle) {
  const CardDirEntry* e = load() == 0 ? handle_entry(&handle) : nullptr;
  return e && (e->permission & kPermPublic) != 0;
}

bool CardRawFile::copy_allowed(const FileHandle& handle) {
  const CardDirEntry* e = load() == 0 ? handle_entry(&handle) : nullptr;
  // The bit forbids copying, so a clear bit means allowed. A null handle or a free entry gives
  // false, not the answer of a clear bit.
  return e && (e->permission & kPermNoCopy) == 0;
}

bool CardRawFile::move_allowed(const FileHandle& handle) {
  const CardDirEntry* e = load() == 0 ? handle_entry(&handle) : nullptr;
  return e && (e->permission & kPermNoMove) == 0;
}

// Changes the current directory in place: neither recorded nor marked dirty.
void CardRawFile::set_permission(const FileHandle& handle, uint8_t bit, bool set) {
  CardDirEntry* e = load() == 0 ? handle_entry(&handle) : nullptr;
  if (!e) return;
  // The other bits are kept: setting 0x08 in 0x04 gives 0x0C, and clearing it gives 0x04 again.
  e->permission = static_cast<uint8_t>(set ? e->permission | bit : e->permission & ~bit);
}

void CardRawFile::set_public(const FileHandle& handle, bool value) { set_permission(handle, kPermPublic, value); }
// Negated because the stored bit is the prohibition: allowing a copy clears it.
void CardRawFile::set_copy_allowed(const FileHandle& handle, bool value) { set_permission(handle, kPermNoCopy, !value); }
void CardRawFile::set_move_allowed(const FileHandle& handle, bool value) { set_permission(handle, kPermNoMove, !value); }

}  // namespace kestrel::card
