#pragma once
// Update packages for tests, written by make_package.py (python's zipfile and
// tarfile), so the unpacker reads archives it did not write itself.
#include "tests/support/text_files.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// Packages by output path, each with its tab-separated entry lines as
// make_package.py reads them; one interpreter run writes them all.
using PackageList = std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>;

inline bool makePackages(const PackageList& packages) {
  const std::string command = QV_PYTHON3 " " QV_SOURCE_DIR "/tests/src/online/make_package.py";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  for (const auto& [out, entries] : packages) {
    std::fprintf(pipe, "package\t%s\n", out.c_str());
    for (const std::string& entry : entries) std::fprintf(pipe, "%s\n", entry.c_str());
  }
  return ::pclose(pipe) == 0;
}

// A folder's content by relative path: "file <mode> <content>", "link <target>"
// or "dir", skipping the names in `ignore`.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& ignore = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(folder).string();
    bool skip = false;
    for (const std::string& name : ignore) skip = skip || relative == name;
    if (skip) continue;
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      items[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      items[relative] = "dir";
    } else {
      const bool exec = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      items[relative] = std::string("file ") + (exec ? "x " : "- ") + readText(it->path());
    }
  }
  return items;
}

}  // namespace qvtest
