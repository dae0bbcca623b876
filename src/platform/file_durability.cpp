#include "platform/file_durability.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool failed(std::string* error) {
  if (error) *error = std::strerror(errno);
  return false;
}

bool syncPath(const char* utf8Path, int flags, std::string* error) {
  const int fd = ::open(utf8Path, flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(error);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return synced || failed(error);
}

} // namespace

bool syncFile(const char* utf8Path, std::string* error) { return syncPath(utf8Path, 0, error); }

bool syncFolder(const char* utf8Path, std::string* error) {
  return syncPath(utf8Path, O_DIRECTORY, error);
}

bool copyPermissions(const char* fromUtf8, const char* toUtf8, std::string* error) {
  struct stat st;
  if (::stat(fromUtf8, &st) != 0) return failed(error);
  return ::chmod(toUtf8, st.st_mode & 07777) == 0 || failed(error);
}

} // namespace platform
