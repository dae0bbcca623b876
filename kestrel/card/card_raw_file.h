#pragma once
// The memory-card back end over one raw card image: the header, two copies of
// the directory, two copies of the block-allocation table, then the data
// blocks. Every change records a new directory and table copy (the update
// counters tell which copy is current); data writes and commits replace the
// whole image through the atomic file writer, so the file is always either
// the old or the new card.
// Not thread-safe: only the running guest thread calls it.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "kestrel/card/card_blocks.h"
#include "kestrel/card/card_file.h"
#include "kestrel/card/icard.h"

struct SDL_IOStream;

namespace kestrel::card {

inline constexpr uint32_t kLegacyShortfall = 0x8000;  // 4 blocks missing at the end

class CardRawFile final : public ICard {
public:
  CardRawFile();
  ~CardRawFile() override;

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

  // The files of the card's identity, in directory order: {index, 0}, or
  // {-1, 0} when there is none (more).
  FileHandle first_file();
  FileHandle next_file(const FileHandle& handle);
  // The entry's 32-byte name field; null without a file.
  const char* file_name(const FileHandle& handle);

  // Permission bits of a file's entry, changed in the current directory only.
  bool is_public(const FileHandle& handle);
  bool copy_allowed(const FileHandle& handle);
  bool move_allowed(const FileHandle& handle);
  void set_public(const FileHandle& handle, bool value);
  void set_copy_allowed(const FileHandle& handle, bool value);
  void set_move_allowed(const FileHandle& handle, bool value);
  int32_t offset(const FileHandle& handle) const { return handle.offset; }

  // A save as GCI bytes (entry, then data): the size it needs, 0 when it
  // cannot be exported; the buffer is filled only when it is large enough.
  uint32_t export_gci(const char* name, uint8_t* buffer, uint32_t bufferSize);
  // Adds a save from GCI bytes; an existing save of that name is replaced only
  // with `replace`.
  bool import_gci(const uint8_t* data, uint32_t size, bool replace);

  // The metadata as loaded (for checks): the current copy indices and blocks.
  int current_directory_index() { return load() == 0 ? currentDir_ : -1; }
  int current_bat_index() { return load() == 0 ? currentBat_ : -1; }
  const CardDirectory& directory_copy(int index) const { return meta_->dirs[index]; }
  const CardBat& bat_copy(int index) const { return meta_->bats[index]; }

private:
  struct Metadata {
    CardHeader header;
    CardDirectory dirs[2];
    CardBat bats[2];
  };

  int32_t load();
  CardDirectory& directory() { return meta_->dirs[currentDir_]; }
  CardBat& bat() { return meta_->bats[currentBat_]; }
  void record(const CardDirectory& dir, const CardBat& bat);
  bool write_metadata(SDL_IOStream* stream);
  bool reopen();
  void remove_leftovers() const;
  void legacy_repair();
  CardDirEntry* used_entry(int32_t fileNo);
  CardDirEntry* handle_entry(const FileHandle* handle);
  uint16_t walk_chain(uint16_t block, uint32_t steps) const;
  int32_t delete_in(CardDirectory& dir, CardBat& bat, CardDirEntry& entry);
  void set_permission(const FileHandle& handle, uint8_t bit, bool set);

  std::unique_ptr<Metadata> meta_;
  std::filesystem::path path_;
  CardFile file_;
  uint8_t currentDir_ = 0;
  uint8_t currentBat_ = 0;
  uint16_t blocks_ = 0;
  char gameCode_[5] = {};
  char makerCode_[3] = {};
  bool dirty_ = false;
  bool loaded_ = false;
};

}  // namespace kestrel::card
