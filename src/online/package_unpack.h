#pragma once
// Unpacking an update package (zip or tar, through libarchive) into a folder.
// Only files, folders and links are written, and only inside the folder: an
// entry whose path, link or hard link leads out of it is refused. Install
// thread.
#include <filesystem>
#include <string>

namespace update {

// A relative path that stays inside its base once "." and ".." are resolved
// by name alone (no folder is looked at); false for empty and absolute paths
// and for names holding a line break (they could not be listed line by line).
bool staysInside(const std::filesystem::path& relative);

// Unpacks `package` into `folder`; on false `error` holds the reason for the
// player: "the package could not be unpacked (...)".
bool extractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                    std::string& error);

}  // namespace update
