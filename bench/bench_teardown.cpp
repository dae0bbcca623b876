#include "bench/bench_teardown.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qvbench {

namespace {

namespace fs = std::filesystem;

// The run's folder once made: a name only, removed by removeRunFolder.
fs::path& runRoot() {
  static fs::path root;
  return root;
}

// mkdtemp on `pattern` (ending in XXXXXX); empty, with the reason, when it fails.
fs::path makeUnique(const fs::path& pattern, std::string& why) {
  std::string name = pattern.string();
  if (::mkdtemp(name.data())) return name;
  why = "cannot make " + pattern.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace

fs::path runFolder(const std::string& name, std::string& why) {
  fs::path& root = runRoot();
  if (root.empty()) {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
      const char* tmpdir = std::getenv("TMPDIR");
      why = std::string("no temporary folder") + (tmpdir ? std::string(" at TMPDIR ") + tmpdir : "") + ": " +
            error.message();
      return {};
    }
    root = makeUnique(temp / "qv-bench-XXXXXX", why);
    if (root.empty()) return {};
  }
  return makeUnique(root / (name + "-XXXXXX"), why);
}

bool removeRunFolder(std::string& why) {
  fs::path& root = runRoot();
  if (root.empty()) return true;
  std::error_code error;
  fs::remove_all(root, error);
  if (error) {
    why = "cannot remove " + root.string() + ": " + error.message();
    return false;
  }
  root.clear();
  return true;
}

}  // namespace qvbench
