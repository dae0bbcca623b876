#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away. Tests keep all their files inside one.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qvtest {

class TempDir {
public:
  // Under `parent` when given (tests that need the build tree's file system).
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "qv-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) {
      path_ = made;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

} // namespace qvtest
