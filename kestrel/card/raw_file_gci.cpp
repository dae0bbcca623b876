// Saves moved between a raw image and GCI bytes (the 64-byte entry followed by
// the save's blocks), the form a GCI folder keeps them in.
#include <cstring>
#include <memory>

#include "kestrel/card/card_raw_file.h"

namespace kestrel::card {

uint32_t CardRawFile::export_gci(const char* name, uint8_t* buffer, uint32_t bufferSize) {
  if (!name) return 0;
  FileHandle handle;
  if (open_file(name, &handle) != 0) return 0;
  const CardDirEntry entry = *used_entry(handle.fileNo);
  if (blocks_ <= kFirstDataBlock || entry.blockCount == 0 || entry.blockCount > blocks_ - kFirstDataBlock) {
    return 0;
  }
  const uint32_t dataSize = uint32_t{entry.blockCount} * kBlockSize;
  const uint32_t needed = kGciHeaderSize + dataSize;
  if (!buffer || bufferSize < needed) return needed;
  // The entry as stored, first block included: tools that read GCI files
  // take it as the card's own record.
  CardDirEntry head = entry;
  swap_dir_entry(head);
  std::memcpy(buffer, &head, sizeof head);
  seek(&handle, 0, 0);
  return read(&handle, buffer + kGciHeaderSize, dataSize) == 0 ? needed : 0;
}

bool CardRawFile::import_gci(const uint8_t* data, uint32_t size, bool replace) {
  if (!data || size < kGciHeaderSize || (size - kGciHeaderSize) % kBlockSize != 0) return false;
  CardDirEntry entry;
  std::memcpy(&entry, data, sizeof entry);
  swap_dir_entry(entry);
  const uint32_t dataSize = size - kGciHeaderSize;
  if (dataSize == 0 || dataSize / kBlockSize != entry.blockCount) return false;
  if (std::memchr(entry.gameName, 0, 4) || std::memchr(entry.company, 0, 2) || entry.fileName[0] == 0) {
    return false;
  }
  // The codes alone: set_identity would also blank the loaded header.
  char game[5] = {}, maker[3] = {}, name[kFileNameLength + 1] = {};
  std::memcpy(game, entry.gameName, 4);
  std::memcpy(maker, entry.company, 2);
  std::memcpy(name, entry.fileName, kFileNameLength);
  set_game_code(game);
  set_maker_code(maker);

  FileHandle handle;
  const int32_t found = open_file(name, &handle);
  if (found == 0) {
    if (!replace) return false;
    const uint32_t existing = used_entry(handle.fileNo)->blockCount;
    if (bat().freeBlocks + existing < entry.blockCount) return false;
    delete_file_by_handle(&handle);
  } else if (found != CARD_RESULT_NOFILE) {
    return false;
  }
  if (create_file(name, dataSize, &handle) != 0) {
    reopen();
    return false;
  }
  auto dir = std::make_unique<CardDirectory>(directory());
  CardDirEntry& placed = dir->entries[handle.fileNo];
  const uint16_t start = placed.startBlock;
  placed = entry;
  placed.startBlock = start;
  placed.blockCount = static_cast<uint16_t>(dataSize / kBlockSize);
  // Twice: create_file recorded its bare entry in the copy that would
  // otherwise stay behind as the backup.
  record(*dir, bat());
  record(directory(), bat());
  if (write(&handle, data + kGciHeaderSize, dataSize) != 0) return false;
  return commit() == 0;
}

}  // namespace kestrel::card
