#pragma once
// The temporary folder a fuzz target's libraries keep their files in: set as
// the library's cache, program and configuration folder at every call (a
// target may change none of them), and removed at exit.
#include <filesystem>
#include <string>
#include <system_error>

#include "kestrel/config.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

inline const std::filesystem::path& library_folder() {
  static const qvtest::TempDir dir;
  static const std::string utf8 = path_to_utf8(dir.path());
  kestrel::library_config().cachePath = utf8.c_str();
  kestrel::library_config().basePath = utf8.c_str();
  kestrel::library_config().configPath = utf8.c_str();
  return dir.path();
}

// Empties the folder, so that no run sees the files of the one before.
inline void clear_library_folder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(library_folder()))
    std::filesystem::remove_all(entry.path(), ec);
}
