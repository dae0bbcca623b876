#pragma once
// Renames as on a file system without the no-replace flag (NFS, many FUSE
// ones) or without hard links as well (FAT, exFAT): a test program that uses
// this gets a renameat2, a linkat and a renameat of its own, which refuse or act
// as armed and otherwise do as the C library's would.
#include <functional>

namespace qvtest {

// While in scope, renameat2 refuses RENAME_NOREPLACE with EINVAL.
class NoRenameFlag {
 public:
  NoRenameFlag();
  ~NoRenameFlag();
  NoRenameFlag(const NoRenameFlag&) = delete;
  NoRenameFlag& operator=(const NoRenameFlag&) = delete;
};

// While in scope, linkat fails with EPERM, as where files have one name only.
class NoHardLinks {
 public:
  NoHardLinks();
  ~NoHardLinks();
  NoHardLinks(const NoHardLinks&) = delete;
  NoHardLinks& operator=(const NoHardLinks&) = delete;
};

// Runs `action` once, on the renaming thread, just before the next plain
// rename (renameat) of the program: a sweep or a kill at that very moment.
void beforeNextRename(std::function<void()> action);

}  // namespace qvtest
