/*
 * Replaces three C library rename and link calls for the whole test program. Each replacement
 * either fails with errno set or makes the raw system call, since calling the library's function
 * by name would land back here. The guards and the armed action are process-wide state, so they
 * affect every thread.
 */
#include "tests/support/rename_flag_spy.h"

#include "tests/support/one_shot_action.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// Plain switches, not counts: with two guards of one kind alive, the first destroyed ends the
// refusal for both.
std::atomic<bool> g_noFlag{false};
std::atomic<bool> g_noLinks{false};
qvtest::OneShotAction g_beforeRename;

}  // namespace

// Found before the C library's by the linker, so every renameat2, linkat and
// renameat in the program comes here.
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
  // Calls without the flag still go through.
  if (g_noFlag.load() && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
  if (g_noLinks.load()) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, fromFd, from, toFd, to, flags));
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) {
  g_beforeRename.runIfArmed();
  return static_cast<int>(syscall(SYS_renameat, fromFd, from, toFd, to));
}

namespace qvtest {

NoRenameFlag::NoRenameFlag() { g_noFlag = true; }
NoRenameFlag::~NoRenameFlag() { g_noFlag = false; }

NoHardLinks::NoHardLinks() { g_noLinks = true; }
NoHardLinks::~NoHardLinks() { g_noLinks = false; }

void beforeNextRename(std::function<void()> action) { g_beforeRename.arm(std::move(action)); }

}  // namespace qvtest
