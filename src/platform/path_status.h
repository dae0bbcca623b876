#pragma once
// Whether something exists at a path, telling "absent" apart from "could not
// tell" (permissions, I/O errors), which callers must not treat as absence.
#include <string>

namespace platform {

enum class PathStatus { Present, Absent, Unknown };

// `error` receives the system's message when the result is Unknown.
// Thread-safe.
PathStatus queryPathStatus(const char* utf8Path, std::string* error);
// The same for `name` looked up from the folder descriptor `folderFd`.
PathStatus queryPathStatusAt(int folderFd, const char* name, std::string* error);

} // namespace platform
