#pragma once
// Making file changes survive a power cut: a rename or a new name is durable
// only once its folder is synced. (Files written through a folder held open
// are synced through it: platform/folder_handle.h.)
#include <string>

namespace platform {

// Writes the folder's names (renames, new and removed entries) to the storage
// device. `error` receives the system's message on failure. Thread-safe.
bool syncFolder(const char* utf8Path, std::string* error);

} // namespace platform
