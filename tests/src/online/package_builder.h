#pragma once
// Update packages for tests, written by make_package.py (python's zipfile and
// tarfile, Info-ZIP's zip, GNU tar, bsdtar or libarchive's zip writer as
// bsdtar drives it), so the unpacker reads archives it did not write itself.
#include "tests/support/text_files.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// A package by output path, with its tab-separated entry lines as
// make_package.py reads them, and the writer that packs them (empty:
// python's own zipfile and tarfile).
struct PackageSpec {
  std::filesystem::path out;
  std::vector<std::string> entries;
  std::string writer = {};
};
using PackageList = std::vector<PackageSpec>;

// One interpreter run writes them all, in their order.
inline bool makePackages(const PackageList& packages) {
  const std::string command = QV_PYTHON3 " " QV_SOURCE_DIR "/tests/src/online/make_package.py";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  for (const PackageSpec& package : packages) {
    std::fprintf(pipe, "package\t%s%s%s\n", package.out.c_str(), package.writer.empty() ? "" : "\t",
                 package.writer.c_str());
    for (const std::string& entry : package.entries) std::fprintf(pipe, "%s\n", entry.c_str());
  }
  return ::pclose(pipe) == 0;
}

// A file whose last part is a hole, as make_package.py's "hole" entry makes
// it: GNU tar -S ("tar-S") and bsdtar ("bsdtar-tar") pack it as a sparse
// entry whose data ends short of its size. A mebibyte leaves whole blocks of
// hole on any common file system.
inline constexpr char kHoleData[] = "end of data";
inline constexpr size_t kHoleSize = size_t(1) << 20;
inline std::string holeEntry(const std::string& name) {
  return "hole\t" + name + "\t" + kHoleData + "\t" + std::to_string(kHoleSize);
}
// That file unpacked: its data, then zeros up to its size.
inline std::string holeFile() {
  std::string file = kHoleData;
  file.resize(kHoleSize, '\0');
  return file;
}

// The central directory's size and offset in the end record of a zip
// without a comment, and the zip with them replaced.
struct ZipDirectoryPlace {
  uint32_t size;
  uint32_t offset;
};
inline ZipDirectoryPlace zipDirectoryPlace(const std::string& zip) {
  auto field = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(zip[at + i]);
    return value;
  };
  return {field(zip.size() - 10), field(zip.size() - 6)};
}
inline std::string withZipDirectoryPlace(std::string zip, ZipDirectoryPlace place) {
  for (size_t i = 0; i < 4; ++i) {
    zip[zip.size() - 10 + i] = static_cast<char>(place.size >> (8 * i));
    zip[zip.size() - 6 + i] = static_cast<char>(place.offset >> (8 * i));
  }
  return zip;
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
