#pragma once
// Renames as on a file system without the no-replace flag (NFS, many FUSE
// ones): a test program that uses this gets a renameat2 of its own, which
// refuses RENAME_NOREPLACE with EINVAL while armed and otherwise renames as
// the C library's would.
namespace qvtest {

class NoRenameFlag {
 public:
  NoRenameFlag();
  ~NoRenameFlag();
  NoRenameFlag(const NoRenameFlag&) = delete;
  NoRenameFlag& operator=(const NoRenameFlag&) = delete;
};

}  // namespace qvtest
