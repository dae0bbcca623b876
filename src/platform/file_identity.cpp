/*
 * Reduces a stat result to its device and inode numbers, whether the file is given by path or by
 * descriptor.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace platform {

namespace {

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const char* utf8Path) {
  struct stat st;
  if (::stat(utf8Path, &st) != 0) return std::nullopt;
  return identityOf(st);
}

// Asks about the open file itself, so it still answers after the name was removed or given to
// another file.
std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityOf(st);
}

} // namespace platform
