#include "platform/web_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

constexpr char kOpener[] = "xdg-open";
// Where a shell looks when PATH is not set.
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

// The first executable file named `name` in a folder of PATH; empty when
// there is none. An entry that is not absolute (empty: the working folder) is
// passed over: it names a folder by wherever this program happens to be, and
// the opener starts elsewhere.
std::string findOnPath(std::string_view name) {
  const char* set = std::getenv("PATH");
  std::string_view folders = set && *set ? set : kDefaultPath;
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (!folder.starts_with('/')) continue;
    std::string candidate = std::string(folder) + "/" + std::string(name);
    struct stat info{};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// This program's environment without the variables a launcher preloads its
// libraries by (an overlay, a performance wrapper): loaded into a browser,
// they keep it from opening.
std::vector<std::string> openerEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("LD_PRELOAD=")) environment.emplace_back(*entry);
  }
  return environment;
}

}  // namespace

bool openInBrowser(const std::string& url, std::string* error) {
  const std::string opener = findOnPath(kOpener);
  if (opener.empty()) {
    if (error) *error = std::string(kOpener) + " was not found on PATH";
    return false;
  }
  std::string why;
  if (startHandedOver(opener, {kOpener, url}, openerEnvironment(), "/", &why)) return true;
  if (error) *error = opener + " could not start: " + why;
  return false;
}

}  // namespace platform
