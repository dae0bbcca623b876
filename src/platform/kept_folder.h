#pragma once
// A temporary folder that goes with this process however it ends. A small
// process of ours keeps it: it removes the folder when asked, and once more
// when this process has ended, whatever ended it (a crash, SIGKILL, the
// out-of-memory killer), then ends itself. It runs in a process group of its
// own and ignores quit requests, so a Ctrl-C, a closed terminal or a signal
// to the whole job leaves it to its work; and it is a program of its own (a
// shell), not a copy of this one, so a debugger or a tool such as valgrind
// that runs this process never follows it. One kept folder per process.
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Makes a new empty folder in `parent`, named `name` and a unique ending, and
// starts its keeper: the folder's absolute path, or empty with the reason in
// `error`. Main thread.
std::filesystem::path keepNewFolder(const std::filesystem::path& parent, const std::string& name, std::string* error);

// Has the keeper remove the folder with everything in it and waits for that,
// then for the keeper's end: false with the reason in `error` when the folder
// stays. Main thread, once, at the end.
bool removeKeptFolder(std::string* error);

// Has the keeper remove the folder now, waiting a few seconds at most: what
// it could not remove by then is left to its last pass, once this process has
// ended. For a process about to end by a signal. Async-signal-safe.
void removeKeptFolderNow();

// The keeper's process id (a child of this process); 0 without one.
// Async-signal-safe.
int64_t folderKeeper();

}  // namespace platform
