#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Whether the name still leads to the file that `fd` has open.
bool stillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLock::Result FileLock::tryTake(const std::string& utf8Path, std::string* error) {
  release();
  // Each retry follows a holder that deleted the file: a few cover any race.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(utf8Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return Result::HeldElsewhere;
      errno = code;
      break;
    }
    if (stillNamed(fd, utf8Path)) {
      fd_ = fd;
      return Result::Taken;
    }
    ::close(fd);
    errno = EAGAIN;
  }
  if (error) *error = std::strerror(errno);
  return Result::Failed;
}

}  // namespace platform
