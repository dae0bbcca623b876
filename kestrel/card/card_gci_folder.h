#pragma once
// The memory-card back end over a folder with one ".gci" file per save: the
// save's 64-byte directory entry (big-endian) followed by its data. The folder
// is scanned at mount; every change of a save is written to its file through
// the atomic file writer (a status change at the next commit). Deleted saves
// are moved into the "_deleted" subfolder, where the newest copies of each
// save's name are kept and older ones removed.
// Not thread-safe: only the running guest thread calls it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrel/card/card_blocks.h"
#include "kestrel/card/icard.h"

namespace kestrel::card {

struct GciEntry {
  CardDirEntry entry;      // host order
  uint32_t fileSize = 0;   // 64 + data bytes
  std::string fileName;    // within the folder, UTF-8
  bool open = false;
  bool deleted = false;    // slot free for reuse; its file was moved away
  bool dirty = false;      // entry differs from the file's head until commit
};

// What the folder reports as its capacity (a 128 Mbit card's data area).
inline constexpr int32_t kGciCapacityBytes = 0xFF6000;
inline constexpr const char* kDeletedFolderName = "_deleted";
// Deleted copies kept per save name: a game that deletes a save at every
// save must not fill the disk, nor run out of names.
inline constexpr size_t kKeptDeletedCopies = 10;

// The 64-byte head of a GCI file in host order; false when it cannot be read.
bool read_gci_header(const std::filesystem::path& path, CardDirEntry& out);

class CardGciFolder final : public ICard {
public:
  CardGciFolder() = default;

  void set_identity(const char* gameCode, const char* makerCode) override;
  int32_t open_file_by_index(int32_t fileNo, FileHandle* handle) override;
  int32_t open_file(const char* name, FileHandle* handle) override;
  int32_t create_file(const char* name, uint32_t size, FileHandle* handle) override;
  int32_t close_file(FileHandle* handle) override;
  int32_t delete_file_by_index(int32_t fileNo) override;
  int32_t delete_file(const char* name) override;
  int32_t delete_file_by_handle(FileHandle* handle) override;
  int32_t rename_file(const char* oldName, const char* newName) override;
  int32_t write(FileHandle* handle, const void* data, uint32_t length) override;
  int32_t read(FileHandle* handle, void* buffer, uint32_t length) override;
  void seek(FileHandle* handle, uint32_t offset, int32_t whence) override;
  int32_t get_status(int32_t fileNo, CARDStat* stat) override;
  int32_t get_status_by_handle(FileHandle* handle, CARDStat* stat) override;
  int32_t set_status(int32_t fileNo, const CARDStat* stat) override;
  int32_t set_status_by_handle(FileHandle* handle, const CARDStat* stat) override;
  void set_game_code(const char* code) override;
  const char* game_code() const override;
  void set_maker_code(const char* code) override;
  const char* maker_code() const override;
  void serial(uint64_t* serial) override;
  void checksums(uint16_t* checksum, uint16_t* inverse) override;
  void free_space(int32_t* bytes, int32_t* files) override;
  void encoding(uint16_t* encoding) override;
  int32_t format(int32_t slot, int32_t sizeMbit, uint16_t encoding) override;
  int32_t commit() override;
  bool open(const std::filesystem::path& path) override;
  void close() override;
  std::filesystem::path path() const override;
  int32_t status() override;
  ProbeResult probe(const std::filesystem::path& path) override;

  const std::vector<GciEntry>& entries() const { return entries_; }

private:
  bool scan(std::vector<GciEntry>& found);
  GciEntry* live_entry(int32_t fileNo);
  GciEntry* open_entry(const FileHandle* handle);
  GciEntry* find(const char* name);
  std::filesystem::path file_path(const std::string& fileName) const;
  std::string gci_name_for(const char* saveName) const;
  int32_t check_range(const GciEntry& entry, const FileHandle& handle, uint32_t length) const;
  bool write_header(const GciEntry& entry);
  bool move_to_deleted(const GciEntry& entry);
  std::deque<uint64_t>* deleted_copies(const std::string& fileName);
  void drop_oldest_copies(const std::string& fileName, std::deque<uint64_t>& copies);

  std::vector<GciEntry> entries_;
  // Per save file name, the numbers of its copies in "_deleted", oldest first;
  // listed at the name's first delete of a mount, kept up to date afterwards.
  std::map<std::string, std::deque<uint64_t>> deletedCopies_;
  std::filesystem::path folder_;
  int32_t status_ = CARD_RESULT_NOCARD;
  uint16_t encoding_ = 0;
  char gameCode_[5] = {};
  char makerCode_[3] = {};
};

}  // namespace kestrel::card
