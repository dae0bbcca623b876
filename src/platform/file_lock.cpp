#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Whether the name still leads to the file that `fd` has open.
bool stillNamed(int fd, const std::string& path) {
  const std::optional<FileIdentity> open = fileIdentity(fd);
  return open && open == fileIdentity(path.c_str());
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

FileLock::Named FileLock::takeWhileNamed(const std::string& utf8Path, const FileIdentity& expected,
                                         const std::function<void()>& beforeWait, std::string* error) {
  release();
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Named::Replaced;
    if (error) *error = std::strerror(errno);
    return Named::Failed;
  }
  Named result = Named::Replaced;
  if (fileIdentity(fd) == expected) {
    int taken = ::flock(fd, LOCK_EX | LOCK_NB);
    if (taken != 0 && errno == EWOULDBLOCK) {
      beforeWait();
      while ((taken = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    if (taken != 0) {
      if (error) *error = std::strerror(errno);
      result = Named::Failed;
    } else if (stillNamed(fd, utf8Path)) {
      fd_ = fd;
      return Named::Taken;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform
