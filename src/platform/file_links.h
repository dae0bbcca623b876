#pragma once
// Following symbolic links to the file they name. A file replaced by renaming
// a new one over its name replaces a link there, not the file the link names:
// a writer that must keep a player's link (a file kept among their dotfiles)
// writes to the file at the end of the links instead.
#include "platform/folder_handle.h"

#include <string>

namespace platform {

struct LinkEnd {
  // The file the links name, in a folder that exists (its real path); `path`
  // itself when it is no link.
  std::string path;
  bool dangling = false;  // it was a link, and the file it names does not exist
  // For a link: the folder found at the end, held open, and the file's name
  // in it. Written through it, the file never lands in a folder that took
  // that folder's path since, nor makes one when it went away.
  FolderHandle folder;
  std::string name;
};

// Each link is followed from the folder the link is in, as the system follows
// it, however long the texts of the chain would be joined. False with the
// system's message in `error` when a link cannot be read, the links go round
// in a loop or are more than the system follows, the last one's text ends in
// "/", "." or "..", or it names a file in a folder that cannot be reached (it
// is never made) or that was removed; `end->path` then holds the name it
// stopped at, as its link gives it. A last link that names an existing folder
// gives that folder's path: opening it as a file is what fails. Thread-safe.
bool followLinks(const std::string& utf8Path, LinkEnd* end, std::string* error);

}  // namespace platform
