#include "platform/rename_no_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
RenameResult failed(int err, std::string* error) {
  if (error) *error = std::strerror(err);
  return RenameResult::Failed;
}
} // namespace

RenameResult renameNoReplace(const char* fromUtf8, const char* toUtf8, std::string* error) {
  if (const auto result = renameNoReplaceAtomicallyAt(AT_FDCWD, fromUtf8, AT_FDCWD, toUtf8, error)) return *result;
  // Nor hard links: check first, then rename.
  struct stat st;
  if (::fstatat(AT_FDCWD, toUtf8, &st, AT_SYMLINK_NOFOLLOW) == 0) return RenameResult::TargetExists;
  if (errno != ENOENT) return failed(errno, error);
  if (::renameat(AT_FDCWD, fromUtf8, AT_FDCWD, toUtf8) != 0) return failed(errno, error);
  return RenameResult::Done;
}

std::optional<RenameResult> renameNoReplaceAtomicallyAt(int fromFolderFd, const char* from, int toFolderFd,
                                                        const char* to, std::string* error) {
  if (::renameat2(fromFolderFd, from, toFolderFd, to, RENAME_NOREPLACE) == 0) {
    return RenameResult::Done;
  }
  const int err = errno;
  if (err == EEXIST) return RenameResult::TargetExists;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failed(err, error);
  // File systems without the flag (NFS, many FUSE ones): a hard link takes the
  // new name only where none is, atomically even there, so two copies never
  // both take one name.
  if (::linkat(fromFolderFd, from, toFolderFd, to, 0) == 0) {
    // Should this fail, the old name is a second link to the same file:
    // a writer's temporary name goes at the next start's sweep.
    ::unlinkat(fromFolderFd, from, 0);
    return RenameResult::Done;
  }
  if (errno == EEXIST) return RenameResult::TargetExists;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return failed(errno, error);
  return std::nullopt;
}

} // namespace platform
