#pragma once
// Unpacking an update package (zip or tar, through libarchive) into a folder.
// Only files, folders and links are written, and only inside the folder: an
// entry whose path, link or hard link leads out of it is refused. Install
// thread.
#include <cstdint>
#include <filesystem>
#include <string>

namespace update {

// A relative path that stays inside its base once "." and ".." are resolved
// by name alone (no folder is looked at); false for empty and absolute paths
// and for names holding a line break (they could not be listed line by line).
bool staysInside(const std::filesystem::path& relative);

// What one package may unpack to: a download within its cap can still
// expand to fill the disk.
struct UnpackLimits {
  uint64_t bytes;    // all entries' contents together
  uint64_t entries;  // files, folders and links
};
inline constexpr UnpackLimits kPackageLimits{uint64_t(4) << 30, 100'000};

// Unpacks `package` into `folder`; on false `error` holds the reason for the
// player: "the package could not be unpacked (...)". An entry's announced size
// counts before it is written, so an over-large one writes nothing.
bool extractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                    std::string& error, const UnpackLimits& limits = kPackageLimits);

}  // namespace update
