#include "platform/folder_handle.h"

#include "platform/descriptor_stream.h"

#include <SDL3/SDL_error.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

bool systemFailure(std::string* error) {
  if (error) *error = std::strerror(errno);
  return false;
}

// Read access lets the folder be synced; a folder the player may write to but
// not list is still written to, unsynced.
int openFolderAt(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

SDL_IOStream* streamAt(int dirFd, const std::string& shownPath, const std::string& name, int flags) {
  const int fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    SDL_SetError("Couldn't open %s/%s: %s", shownPath.c_str(), name.c_str(), std::strerror(errno));
    return nullptr;
  }
  return streamFromDescriptor(fd);
}

} // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle FolderHandle::open(const std::string& utf8Path, std::string* error) {
  const int fd = openFolderAt(AT_FDCWD, utf8Path.c_str());
  if (fd < 0) {
    systemFailure(error);
    return {};
  }
  return {fd, utf8Path};
}

FolderHandle FolderHandle::reopen(int fd, const std::string& utf8Path, std::string* error) {
  const int own = openFolderAt(fd, ".");
  if (own < 0) {
    systemFailure(error);
    return {};
  }
  return {own, utf8Path};
}

SDL_IOStream* FolderHandle::createFile(const std::string& name) const {
  return streamAt(fd_, path_, name, O_RDWR | O_CREAT | O_EXCL);
}

SDL_IOStream* FolderHandle::openForReading(const std::string& name) const {
  return streamAt(fd_, path_, name, O_RDONLY);
}

PathStatus FolderHandle::status(const std::string& name, std::string* error) const {
  return queryPathStatusAt(fd_, name.c_str(), error);
}

bool FolderHandle::copyPermissions(const std::string& from, const std::string& to, std::string* error) const {
  struct stat st;
  if (::fstatat(fd_, from.c_str(), &st, 0) != 0) return systemFailure(error);
  return ::fchmodat(fd_, to.c_str(), st.st_mode & 07777, 0) == 0 || systemFailure(error);
}

bool FolderHandle::syncFile(const std::string& name, std::string* error) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure(error);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return synced || systemFailure(error);
}

bool FolderHandle::rename(const std::string& from, const std::string& to, std::string* error) const {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 || systemFailure(error);
}

void FolderHandle::remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

bool FolderHandle::sync(std::string* error) const { return ::fsync(fd_) == 0 || systemFailure(error); }

} // namespace platform
