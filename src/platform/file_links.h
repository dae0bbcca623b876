#pragma once
// Following symbolic links to the file they name. A file replaced by renaming
// a new one over its name replaces a link there, not the file the link names:
// a writer that must keep a player's link (a file kept among their dotfiles)
// writes to the file at the end of the links instead.
#include <string>

namespace platform {

struct LinkEnd {
  std::string path;       // the file the links name; `path` itself when it is no link
  bool dangling = false;  // it was a link, and the file it names does not exist
};

// False with the system's message in `error` when a link cannot be read or
// the links go round in a loop. Thread-safe.
bool followLinks(const std::string& utf8Path, LinkEnd* end, std::string* error);

}  // namespace platform
