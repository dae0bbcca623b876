#include "tests/support/lock_failure_spy.h"

#include "tests/support/one_shot_action.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace {

std::atomic<int> g_failure{0};
std::atomic<bool> g_asOnNfs{false};
qvtest::OneShotAction g_beforeExclusive;
std::atomic<int> g_refusals{0};

}  // namespace

// Found before the C library's by the linker, so every flock in the program
// (the code under test's included) comes here.
extern "C" int flock(int fd, int operation) {
  if (operation & LOCK_EX) g_beforeExclusive.runIfArmed();
  if (const int code = g_failure.load()) {
    errno = code;
    return -1;
  }
  // NFS makes flock a byte-range lock: an exclusive one needs write access.
  if (g_asOnNfs.load() && (operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  const int result = static_cast<int>(syscall(SYS_flock, fd, operation));
  if (result != 0 && errno == EWOULDBLOCK) ++g_refusals;
  return result;
}

namespace qvtest {

LocksFail::LocksFail(int code) { g_failure = code; }
LocksFail::~LocksFail() { g_failure = 0; }

int lockRefusals() { return g_refusals.load(); }

LocksAsOnNfs::LocksAsOnNfs() { g_asOnNfs = true; }
LocksAsOnNfs::~LocksAsOnNfs() { g_asOnNfs = false; }

void beforeNextExclusiveLock(std::function<void()> action) { g_beforeExclusive.arm(std::move(action)); }

}  // namespace qvtest
