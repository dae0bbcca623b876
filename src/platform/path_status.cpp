#include "platform/path_status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {
// The POSIX twins of the "not found" class: missing file or folder, a path
// component that is not a folder, a name the filesystem cannot hold, and a
// network share that has gone away.
bool meansAbsent(int err) {
  switch (err) {
  case ENOENT:
  case ENOTDIR:
  case ENAMETOOLONG:
  case ESTALE:
  case ENOLINK:
    return true;
  default:
    return false;
  }
}
} // namespace

PathStatus queryPathStatus(const char* utf8Path, std::string* error) {
  return queryPathStatusAt(AT_FDCWD, utf8Path, error);
}

PathStatus queryPathStatusAt(int folderFd, const char* name, std::string* error) {
  struct stat st;
  if (::fstatat(folderFd, name, &st, 0) == 0) {
    return PathStatus::Present;
  }
  const int err = errno;
  if (meansAbsent(err)) {
    return PathStatus::Absent;
  }
  if (error) {
    *error = std::strerror(err);
  }
  return PathStatus::Unknown;
}

} // namespace platform
