#include "tests/support/rename_flag_spy.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<bool> g_noFlag{false};

}  // namespace

// Found before the C library's by the linker, so every renameat2 in the
// program comes here.
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
  if (g_noFlag.load() && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

namespace qvtest {

NoRenameFlag::NoRenameFlag() { g_noFlag = true; }
NoRenameFlag::~NoRenameFlag() { g_noFlag = false; }

}  // namespace qvtest
