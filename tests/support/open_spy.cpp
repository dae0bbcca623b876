#include "tests/support/open_spy.h"

#include "tests/support/one_shot_action.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <utility>

namespace {

std::atomic<bool> g_watching{false};
std::mutex g_mutex;
std::string g_name;
qvtest::OneShotAction g_beforeOpen;

bool watched(const char* path) {
  std::lock_guard lock(g_mutex);
  return path && g_name == path;
}

}  // namespace

// Found before the C library's by the linker, so every openat in the program
// (the code under test's included) comes here.
extern "C" int openat(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (g_watching.load() && watched(path)) g_beforeOpen.runIfArmed();
  return static_cast<int>(syscall(SYS_openat, dirFd, path, flags, mode));
}

namespace qvtest {

void beforeNextOpenOf(std::string name, std::function<void()> action) {
  {
    std::lock_guard lock(g_mutex);
    g_name = std::move(name);
  }
  g_beforeOpen.arm(std::move(action));
  g_watching = true;
}

}  // namespace qvtest
