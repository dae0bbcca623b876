/*
 * Gives access to a card file through its path alone. The constructor tries the path once, and
 * that result gates every later transfer, though each one opens the file anew and can still fail
 * by itself.
 */
#include "kestrel/card/card_file.h"

#include <SDL3/SDL_filesystem.h>

#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

platform::PathStatus path_status(const std::filesystem::path& path, std::string* error) {
  return platform::queryPathStatus(path_to_utf8(path).c_str(), error);
}

CardFile::CardFile(std::filesystem::path path, bool create) : path_(std::move(path)) {
  if (path_.empty()) return;
  // "r+b" does not create a missing file, so openable() then stays false.
  openable_ = open_file(path_, create ? "w+b" : "r+b") != nullptr;
}

bool CardFile::read_at(void* buffer, uint32_t length, int64_t offset) const {
  if (offset < 0 || !openable_) return false;
  IoStreamHandle stream = open_file(path_, "rb");
  return stream && ::read_at(stream.get(), static_cast<uint64_t>(offset), buffer, length);
}

bool CardFile::write_at(const void* data, uint32_t length, int64_t offset) {
  if (offset < 0 || !openable_) return false;
  // Starting from the existing content keeps the bytes outside the written range; commit() is
  // reached only after a successful write.
  AtomicFileWriter writer = AtomicFileWriter::open(path_, AtomicFileWriter::Mode::CopyExisting);
  return writer.is_open() &&
         ::write_at(writer.stream(), static_cast<uint64_t>(offset), data, length) &&
         writer.commit();
}

uint64_t CardFile::size() const {
  // Asks the file system directly, so the size does not depend on openable().
  SDL_PathInfo info;
  if (path_.empty() || !SDL_GetPathInfo(path_to_utf8(path_).c_str(), &info)) return 0;
  return info.size;
}

void CardFile::remove() {
  if (!path_.empty()) SDL_RemovePath(path_to_utf8(path_).c_str());
  path_.clear();
  openable_ = false;
}

}  // namespace kestrel::card
