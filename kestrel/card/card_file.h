#pragma once
// One card file on disk, reopened for every transfer so that no handle stays
// open between guest calls. Writes go through the atomic file writer, so the
// file is always either its old or its new content.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/path_status.h"

namespace kestrel::card {

// Whether a card path exists; `error` receives the system's message when that
// cannot be told.
platform::PathStatus path_status(const std::filesystem::path& path, std::string* error = nullptr);

class CardFile {
public:
  CardFile() = default;
  // Opens the file for reading and writing ("w+b" when `create`, which
  // truncates) and closes it again; openable() tells whether that worked.
  explicit CardFile(std::filesystem::path path, bool create = false);

  bool openable() const { return openable_; }
  const std::filesystem::path& path() const { return path_; }

  bool read_at(void* buffer, uint32_t length, int64_t offset) const;
  // Replaces the file with a copy that holds the bytes at `offset` (which may
  // extend the file when it starts at its end).
  bool write_at(const void* data, uint32_t length, int64_t offset);
  // 0 when the size cannot be had.
  uint64_t size() const;
  // Removes the file and empties the object.
  void remove();

private:
  std::filesystem::path path_;
  bool openable_ = false;
};

}  // namespace kestrel::card
