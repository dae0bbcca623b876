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
  return renameNoReplaceAt(AT_FDCWD, fromUtf8, AT_FDCWD, toUtf8, error);
}

RenameResult renameNoReplaceAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                               std::string* error) {
  if (::renameat2(fromFolderFd, from, toFolderFd, to, RENAME_NOREPLACE) == 0) {
    return RenameResult::Done;
  }
  const int err = errno;
  if (err == EEXIST) return RenameResult::TargetExists;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failed(err, error);
  // File systems without the flag: check first, then rename.
  struct stat st;
  if (::fstatat(toFolderFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return RenameResult::TargetExists;
  if (errno != ENOENT) return failed(errno, error);
  if (::renameat(fromFolderFd, from, toFolderFd, to) != 0) return failed(errno, error);
  return RenameResult::Done;
}

} // namespace platform
