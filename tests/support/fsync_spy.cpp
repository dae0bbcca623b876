#include "tests/support/fsync_spy.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_paths;

}  // namespace

// Found before the C library's by the linker, so every fsync in the program
// (the code under test's included) comes here.
extern "C" int fsync(int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link);
  if (n > 0) {
    std::lock_guard lock(g_mutex);
    g_paths.emplace_back(link, static_cast<size_t>(n));
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace qvtest {

std::vector<std::string> syncedPaths() {
  std::lock_guard lock(g_mutex);
  return g_paths;
}

void clearSyncedPaths() {
  std::lock_guard lock(g_mutex);
  g_paths.clear();
}

}  // namespace qvtest
