#pragma once
// The paths of the files and folders the code under test synced to disk: a
// test program that uses this gets an fsync of its own, which notes the
// path and then syncs as the C library's would.
#include <string>
#include <vector>

namespace qvtest {

std::vector<std::string> syncedPaths();
void clearSyncedPaths();

}  // namespace qvtest
