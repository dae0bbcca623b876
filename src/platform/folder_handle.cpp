#include "platform/folder_handle.h"

#include "platform/descriptor_stream.h"
#include "platform/file_lock.h"

#include <SDL3/SDL_error.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

bool systemFailure(std::string* error) {
  if (error) *error = std::strerror(errno);
  return false;
}

LeftoverRemoval removalFailure(std::string* error) {
  systemFailure(error);
  return LeftoverRemoval::Failed;
}

RenameResult failedRename(std::string* error) {
  systemFailure(error);
  return RenameResult::Failed;
}

// Read access lets the folder be synced; a folder the player may write to but
// not list is still written to, unsynced.
int openFolderAt(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int openAt(int dirFd, const std::string& shownPath, const std::string& name, int flags) {
  const int fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) SDL_SetError("Couldn't open %s/%s: %s", shownPath.c_str(), name.c_str(), std::strerror(errno));
  return fd;
}

SDL_IOStream* streamAt(int dirFd, const std::string& shownPath, const std::string& name, int flags) {
  const int fd = openAt(dirFd, shownPath, name, flags);
  return fd < 0 ? nullptr : streamFromDescriptor(fd);
}

void closeKeepingErrno(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
}

// A claim is a lock on the file's open description: a second descriptor of
// it keeps the lock once the writer's stream is closed, until the writer has
// renamed or removed the file. False when the file was taken from the writer
// (a sweep holds it, or removed it before the lock was taken); on a file
// system without locks `claimFd` stays -1 and the file is the writer's.
bool claimNewFile(int fd, int* claimFd) {
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return false;
  if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    closeKeepingErrno(held);
    return !taken;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    closeKeepingErrno(held);
    return false;
  }
  if (st.st_nlink == 0) {
    ::close(held);
    errno = ENOENT;
    return false;
  }
  *claimFd = held;
  return true;
}

// Claims the file `name` just made exclusively in the folder (descriptor
// `fd`). On failure `fd` is closed and the file removed, unless a sweep took
// it from the writer: one that holds it removes it (EWOULDBLOCK), or has
// (ENOENT). errno says why.
bool claimOrDiscard(int dirFd, const std::string& name, int fd, int* claimFd) {
  if (claimNewFile(fd, claimFd)) return true;
  const int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK && err != ENOENT) ::unlinkat(dirFd, name.c_str(), 0);
  errno = err;
  return false;
}

// Where the file system keeps no locks, no writer can claim its file, so a
// running one cannot be told from a killed one by its lock: every writer here
// writes its file in one go, so one untouched for a minute has no writer left.
// A clock behind the file server's only keeps a leftover longer; one ahead of
// it at worst fails that one save, which says so.
constexpr time_t kIdleWriterSeconds = 60;

bool unclaimableAndIdle(int fd, int lockError) {
  if (!locksUnsupported(lockError)) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    errno = lockError;
    return false;
  }
  const time_t now = ::time(nullptr);
  const bool idle = st.st_mtime <= now - kIdleWriterSeconds;
  errno = lockError;
  return idle;
}

} // namespace

FileClaim::FileClaim(FileClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileClaim::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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

bool FolderHandle::gone() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

std::optional<std::vector<std::string>> FolderHandle::names(std::string* error) const {
  const int own = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
  if (!listing) {
    systemFailure(error);
    if (own >= 0) ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> found;
  errno = 0;
  while (const dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") found.push_back(name);
  }
  const int err = errno;
  ::closedir(listing);
  if (err != 0) {
    errno = err;
    systemFailure(error);
    return std::nullopt;
  }
  return found;
}

SDL_IOStream* FolderHandle::createFile(const std::string& name, FileClaim* claim) const {
  const int fd = openAt(fd_, path_, name, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) return nullptr;
  int claimFd = -1;
  if (!claimOrDiscard(fd_, name, fd, &claimFd)) {
    SDL_SetError("Couldn't claim %s/%s: %s", path_.c_str(), name.c_str(), std::strerror(errno));
    return nullptr;
  }
  claim->release();
  claim->fd_ = claimFd;
  return streamFromDescriptor(fd);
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

RenameResult FolderHandle::renameNoReplace(const std::string& from, const std::string& to, std::string* error) const {
  if (const auto result = renameNoReplaceAtomicallyAt(fd_, from.c_str(), fd_, to.c_str(), error)) return *result;
  // A check before a plain rename would let two renamers at once both find
  // the name free; an exclusive create lets only one have it.
  const int fd = ::openat(fd_, to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? RenameResult::TargetExists : failedRename(error);
  FileClaim held;
  if (!claimOrDiscard(fd_, to, fd, &held.fd_)) {
    // A sweep took the empty file before the claim: the name is no longer this one's.
    return errno == EWOULDBLOCK || errno == ENOENT ? RenameResult::TargetExists : failedRename(error);
  }
  ::close(fd);
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
    failedRename(error);
    ::unlinkat(fd_, to.c_str(), 0);  // still held: no one else's yet
    return RenameResult::Failed;
  }
  return RenameResult::Done;  // the hold ends only now, the name taken
}

void FolderHandle::remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

LeftoverRemoval FolderHandle::removeUnclaimed(const std::string& name, LeftoverKind kind, std::string* error) const {
  struct stat named;
  if (::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? LeftoverRemoval::NotAFile : removalFailure(error);
  }
  if (!S_ISREG(named.st_mode)) return LeftoverRemoval::NotAFile;
  const bool onlyEmpty = kind == LeftoverKind::EmptyFile;
  if (onlyEmpty && named.st_size != 0) return LeftoverRemoval::NotEmpty;
  // Not blocking: a file of another kind put in its place is no reason to wait.
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? LeftoverRemoval::NotAFile : removalFailure(error);
  LeftoverRemoval result = LeftoverRemoval::Removed;
  struct stat opened;
  // Shared: it still fails against a writer's claim, and needs only read
  // access where locks are byte ranges (NFS), unlike an exclusive one. Two
  // sweeps may then hold it together: the second finds the name gone.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && !unclaimableAndIdle(fd, errno)) {
    result = errno == EWOULDBLOCK || locksUnsupported(errno) ? LeftoverRemoval::Claimed : removalFailure(error);
  } else if (::fstat(fd, &opened) != 0) {
    result = removalFailure(error);
  } else if (!S_ISREG(opened.st_mode)) {
    result = LeftoverRemoval::NotAFile;
  } else if (onlyEmpty && opened.st_size != 0) {
    result = LeftoverRemoval::NotEmpty;  // the name was taken by its rename meanwhile
  } else if (::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
             named.st_ino != opened.st_ino) {
    // Its writer finished with it before the lock was taken: the name is
    // gone, or is another writer's new file.
    result = LeftoverRemoval::Claimed;
  } else if (::unlinkat(fd_, name.c_str(), 0) != 0) {
    result = errno == ENOENT ? LeftoverRemoval::NotAFile : removalFailure(error);
  }
  ::close(fd);
  return result;
}

bool FolderHandle::sync(std::string* error) const { return ::fsync(fd_) == 0 || systemFailure(error); }

} // namespace platform
