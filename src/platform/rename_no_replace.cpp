#include "platform/rename_no_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {
RenameResult failed(int err, std::string* error) {
  if (error) *error = std::strerror(err);
  return RenameResult::Failed;
}
} // namespace

RenameResult renameNoReplace(const char* fromUtf8, const char* toUtf8, std::string* error) {
  if (::renameat2(AT_FDCWD, fromUtf8, AT_FDCWD, toUtf8, RENAME_NOREPLACE) == 0) {
    return RenameResult::Done;
  }
  const int err = errno;
  if (err == EEXIST) return RenameResult::TargetExists;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failed(err, error);
  // File systems without the flag: check first, then rename.
  struct stat st;
  if (::lstat(toUtf8, &st) == 0) return RenameResult::TargetExists;
  if (errno != ENOENT) return failed(errno, error);
  if (std::rename(fromUtf8, toUtf8) != 0) return failed(errno, error);
  return RenameResult::Done;
}

} // namespace platform
