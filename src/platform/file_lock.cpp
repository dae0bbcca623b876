#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/file_identity.h"

namespace platform {

namespace {

// Whether the name still leads to the file that `fd` has open.
bool stillNamed(int fd, const std::string& path) {
  const std::optional<FileIdentity> open = fileIdentity(fd);
  return open && open == fileIdentity(path.c_str());
}

// A lock needs no writing: a file this process may only read still serves.
// A link in the lock file's place is refused (ELOOP): a dangling one would
// make the file wherever it leads.
int openLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0 || (errno != EACCES && errno != EROFS)) return fd;
  const int code = errno;
  const int readOnly = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (readOnly < 0) errno = code;
  return readOnly;
}

FileLock::Failure openFailure(int code) {
  return code == EISDIR || code == ELOOP ? FileLock::Failure::NotAFile : FileLock::Failure::Open;
}

FileLock::Failure lockFailure(int code) {
  return locksUnsupported(code) ? FileLock::Failure::Unsupported : FileLock::Failure::Lock;
}

// The pause between two looks at a lock held elsewhere.
constexpr auto kLookPause = std::chrono::milliseconds(10);

}  // namespace

bool locksUnsupported(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS; }

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLock::Result FileLock::tryTake(const std::string& utf8Path, std::string* error, Mode mode) {
  release();
  failure_ = Failure::Nothing;
  const int how = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
  // Each retry follows a holder that deleted the file: a few cover any race.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openLockFile(utf8Path);
    if (fd < 0) {
      failure_ = openFailure(errno);
      break;
    }
    if (::flock(fd, how | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return Result::HeldElsewhere;
      failure_ = lockFailure(code);
      errno = code;
      break;
    }
    if (stillNamed(fd, utf8Path)) {
      fd_ = fd;
      return Result::Taken;
    }
    ::close(fd);
    failure_ = Failure::Lock;
    errno = EAGAIN;
  }
  if (error) *error = std::strerror(errno);
  return Result::Failed;
}

FileLock::Result FileLock::take(const std::string& utf8Path, Mode mode, std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& stop, const std::function<void()>& beforeWait,
                                std::string* error) {
  Result result = tryTake(utf8Path, error, mode);
  if (result != Result::HeldElsewhere) return result;
  if (beforeWait) beforeWait();
  while (std::chrono::steady_clock::now() < deadline && !(stop && stop())) {
    std::this_thread::sleep_for(kLookPause);
    result = tryTake(utf8Path, error, mode);
    if (result != Result::HeldElsewhere) return result;
  }
  return Result::HeldElsewhere;
}

}  // namespace platform
