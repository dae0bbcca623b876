#pragma once
// Removes a folder at the exact moment the code under test has looked at it
// through a descriptor (its first successful fstat of it), as a drive
// unplugged right after a check would: a test program that uses this gets an
// fstat of its own, which does this once when armed and otherwise answers as
// the C library's would.
#include <string>

namespace qvtest {

// Arms the removal of the empty folder at `path`; false when it is no folder.
bool removeFolderAfterItsCheck(const std::string& path);
// Whether the armed removal happened, and disarms.
bool folderRemovalDone();

}  // namespace qvtest
