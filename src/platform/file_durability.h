#pragma once
// Making file changes survive a power cut, and keeping a replaced file's
// permissions. A rename or a new name is durable only once its folder is
// synced; a file's bytes only once the file is.
#include <string>

namespace platform {

// Writes the file's data to the storage device. `error` receives the system's
// message on failure. Thread-safe.
bool syncFile(const char* utf8Path, std::string* error);
// The same for a folder's names (renames, new and removed entries).
bool syncFolder(const char* utf8Path, std::string* error);
// Gives `to` the permission bits of `from`. Thread-safe.
bool copyPermissions(const char* fromUtf8, const char* toUtf8, std::string* error);

} // namespace platform
