#include "platform/file_links.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// As many links as the kernel itself follows in one path before ELOOP.
constexpr int kMaxLinks = 40;

bool failed(int err, std::string* error) {
  if (error) *error = std::strerror(err);
  return false;
}

// A relative link text names a file from the link's own folder.
std::string linkTarget(const std::string& link, const std::string& text) {
  if (text.starts_with('/')) return text;
  const size_t slash = link.rfind('/');
  return slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
}

}  // namespace

bool followLinks(const std::string& utf8Path, LinkEnd* end, std::string* error) {
  std::string current = utf8Path;
  std::vector<char> text(PATH_MAX);
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return failed(errno, error);
      *end = {current, links > 0};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *end = {current, false};
      return true;
    }
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length < 0) return failed(errno, error);
    if (static_cast<size_t>(length) == text.size()) return failed(ENAMETOOLONG, error);
    current = linkTarget(current, std::string(text.data(), static_cast<size_t>(length)));
  }
  return failed(ELOOP, error);
}

}  // namespace platform
