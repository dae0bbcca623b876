#include "platform/file_links.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

// As many links as the kernel itself follows in one path before ELOOP.
constexpr int kMaxLinks = 40;

bool failed(int err, std::string* error) {
  if (error) *error = std::strerror(err);
  return false;
}

// The text of the link `name`, looked up from the folder `dirFd`.
bool readLinkAt(int dirFd, const char* name, std::string* text, std::string* error) {
  std::vector<char> bytes(PATH_MAX);
  const ssize_t length = ::readlinkat(dirFd, name, bytes.data(), bytes.size());
  if (length < 0) return failed(errno, error);
  if (static_cast<size_t>(length) == bytes.size()) return failed(ENAMETOOLONG, error);
  text->assign(bytes.data(), static_cast<size_t>(length));
  return true;
}

// The folder a name is looked up from: the current folder, or one opened on
// the way. A link's text is looked up from the folder the link is in, never
// joined to the text that led there, so no text grows with the chain.
class Folder {
public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

  // Moves to the folder `text` names from here.
  bool enter(const std::string& text, std::string* error) {
    const int fd = ::openat(fd_, text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(errno, error);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
  }

  // Its path from the root, links resolved.
  bool realPath(std::string* path, std::string* error) const {
    if (fd_ < 0) return currentFolder(path, error);
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    std::string text;
    if (!readLinkAt(AT_FDCWD, proc, &text, error)) return false;
    // A folder removed meanwhile reads as "<path> (deleted)". Asked after the
    // text was read: a removal before it shows here, and is never undone.
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed(errno, error);
    if (st.st_nlink == 0) return failed(ENOENT, error);
    // A folder outside this process's root.
    if (text.empty() || text[0] != '/') return failed(ENOENT, error);
    *path = std::move(text);
    return true;
  }

private:
  static bool currentFolder(std::string* path, std::string* error) {
    std::vector<char> text(PATH_MAX);
    if (!::getcwd(text.data(), text.size())) return failed(errno, error);
    *path = text.data();
    return true;
  }

  int fd_ = AT_FDCWD;
};

// The folder part of a name, empty when it names a file in the folder it is
// looked up from.
std::string folderText(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : name.substr(0, slash);
}

std::string lastPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The end of the links, `name` from `folder`: its own folder must exist.
bool linkEnd(Folder& folder, const std::string& name, bool dangling, LinkEnd* end, std::string* error) {
  const std::string last = lastPart(name);
  if (last.empty() || last == "." || last == "..") return failed(EISDIR, error);
  const std::string within = folderText(name);
  std::string path;
  if ((!within.empty() && !folder.enter(within, error)) || !folder.realPath(&path, error)) return false;
  // The very folder checked: one removed after the check takes no new file.
  FolderHandle held = FolderHandle::reopen(folder.fd(), path, error);
  if (!held.isOpen()) return false;
  *end = {path == "/" ? path + last : path + '/' + last, dangling, std::move(held), last};
  return true;
}

}  // namespace

bool followLinks(const std::string& utf8Path, LinkEnd* end, std::string* error) {
  Folder folder;
  std::string name = utf8Path;
  *end = {utf8Path, false, {}, {}};
  for (int links = 0;; ++links) {
    struct stat st;
    const bool found = ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT && errno != ENOTDIR) return failed(errno, error);
    if (links == 0 && (!found || !S_ISLNK(st.st_mode))) return true;
    if (!found || !S_ISLNK(st.st_mode)) return linkEnd(folder, name, !found, end, error);
    if (links == kMaxLinks) return failed(ELOOP, error);
    std::string text;
    if (!readLinkAt(folder.fd(), name.c_str(), &text, error)) return false;
    // A relative text names a file from the link's own folder.
    const std::string within = folderText(name);
    if (!text.starts_with('/') && !within.empty() && !folder.enter(within, error)) return false;
    name = std::move(text);
    end->path = name;
  }
}

}  // namespace platform
