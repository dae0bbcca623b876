/*
 * Keeps one temporary root folder for the whole run, made on the first runFolder call and shared
 * by later ones as the parent of their named folders. removeRunFolder deletes it with everything
 * inside.
 */
#include "bench/bench_teardown.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace qvbench {

namespace {

namespace fs = std::filesystem;

// The run's folder once made; removed by removeRunFolder, never by a static
// destructor (the bench ends without them).
std::unique_ptr<qvtest::TempDir>& runRoot() {
  static std::unique_ptr<qvtest::TempDir> root;
  return root;
}

}  // namespace

// Returns an empty path on failure, with the reason in `why`. Each name works once per run.
fs::path runFolder(const std::string& name, std::string& why) {
  std::unique_ptr<qvtest::TempDir>& root = runRoot();
  if (!root) {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
      const char* tmpdir = std::getenv("TMPDIR");
      why = std::string("no temporary folder") + (tmpdir ? std::string(" at TMPDIR ") + tmpdir : "") + ": " +
            error.message();
      return {};
    }
    auto made = std::make_unique<qvtest::TempDir>(temp);
    if (made->path().empty()) {
      why = "cannot make a folder in " + temp.string() + ": " + std::strerror(errno);
      return {};
    }
    // Stored only once the folder exists, so after a failure the next call tries again.
    root = std::move(made);
  }
  const fs::path folder = *root / name;
  std::error_code error;
  // An existing folder gives false without an error code, hence the two messages.
  if (!fs::create_directory(folder, error)) {
    why = "cannot make " + folder.string() + ": " + (error ? error.message() : "it is there already");
    return {};
  }
  return folder;
}

bool removeRunFolder(std::string& why) {
  std::unique_ptr<qvtest::TempDir>& root = runRoot();
  if (!root) return true;
  std::error_code error;
  fs::remove_all(root->path(), error);
  if (error) {
    why = "cannot remove " + root->path().string() + ": " + error.message();
    // The root is kept here, so removal can be tried again.
    return false;
  }
  root.reset();
  return true;
}

}  // namespace qvbench
