#pragma once
// The abstract memory-card device behind each card slot. Two back ends
// implement it: a folder of GCI files (one per save) and a raw card image.
// Not thread-safe: only the running guest thread calls it, one call at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "kestrel/card/card_types.h"

namespace kestrel::card {

// A game or maker code (of an identity) of exactly `length` characters.
inline bool has_length(const char* code, size_t length) { return code && std::strlen(code) == length; }

class ICard {
public:
  virtual ~ICard() = default;

  // Codes are NUL-terminated texts; only 4 (game) and 2 (maker) characters count.
  virtual void set_identity(const char* gameCode, const char* makerCode) = 0;
  virtual int32_t open_file_by_index(int32_t fileNo, FileHandle* handle) = 0;
  virtual int32_t open_file(const char* name, FileHandle* handle) = 0;
  virtual int32_t create_file(const char* name, uint32_t size, FileHandle* handle) = 0;
  virtual int32_t close_file(FileHandle* handle) = 0;
  virtual int32_t delete_file_by_index(int32_t fileNo) = 0;
  virtual int32_t delete_file(const char* name) = 0;
  virtual int32_t delete_file_by_handle(FileHandle* handle) = 0;
  virtual int32_t rename_file(const char* oldName, const char* newName) = 0;
  virtual int32_t write(FileHandle* handle, const void* data, uint32_t length) = 0;
  virtual int32_t read(FileHandle* handle, void* buffer, uint32_t length) = 0;
  // whence 0: from the start, 1: from the current offset, 2: back from the end.
  virtual void seek(FileHandle* handle, uint32_t offset, int32_t whence) = 0;
  virtual int32_t get_status(int32_t fileNo, CARDStat* stat) = 0;
  virtual int32_t get_status_by_handle(FileHandle* handle, CARDStat* stat) = 0;
  virtual int32_t set_status(int32_t fileNo, const CARDStat* stat) = 0;
  virtual int32_t set_status_by_handle(FileHandle* handle, const CARDStat* stat) = 0;
  virtual void set_game_code(const char* code) = 0;
  virtual const char* game_code() const = 0;
  virtual void set_maker_code(const char* code) = 0;
  virtual const char* maker_code() const = 0;
  virtual void serial(uint64_t* serial) = 0;
  virtual void checksums(uint16_t* checksum, uint16_t* inverse) = 0;
  virtual void free_space(int32_t* bytes, int32_t* files) = 0;
  virtual void encoding(uint16_t* encoding) = 0;
  virtual int32_t format(int32_t slot, int32_t sizeMbit, uint16_t encoding) = 0;
  virtual int32_t commit() = 0;
  virtual bool open(const std::filesystem::path& path) = 0;
  virtual void close() = 0;
  virtual std::filesystem::path path() const = 0;
  virtual int32_t status() = 0;
  virtual ProbeResult probe(const std::filesystem::path& path) = 0;
};

}  // namespace kestrel::card
