#pragma once
// Moving a file to a name that must not be taken: unlike a plain rename, an
// existing file at the target is never replaced.
#include <optional>
#include <string>

namespace platform {

enum class RenameResult { Done, TargetExists, Failed };

// `error` receives the system's message on Failed. Atomic where the file
// system has the no-replace rename or hard links; elsewhere the target is
// checked just before renaming, so two callers at once may both take one
// name. Thread-safe.
RenameResult renameNoReplace(const char* fromUtf8, const char* toUtf8, std::string* error);
// Atomic only, with each name looked up from a folder descriptor: nothing
// where the file system has neither the no-replace rename nor hard links (FAT,
// exFAT, a VirtualBox shared folder), and nothing was moved.
std::optional<RenameResult> renameNoReplaceAtomicallyAt(int fromFolderFd, const char* from, int toFolderFd,
                                                        const char* to, std::string* error);

} // namespace platform
