#include "tests/support/folder_removal_spy.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::string g_path;
dev_t g_device = 0;
ino_t g_inode = 0;
bool g_done = false;

}  // namespace

// Found before the C library's by the linker, so every fstat in the program
// (the code under test's included) comes here.
extern "C" int fstat(int fd, struct stat* st) {
  const int result = static_cast<int>(syscall(SYS_fstat, fd, st));
  if (result != 0 || !g_armed.load()) return result;
  std::lock_guard lock(g_mutex);
  if (g_armed.load() && st->st_dev == g_device && st->st_ino == g_inode) {
    g_done = ::rmdir(g_path.c_str()) == 0;
    g_armed = false;
  }
  return result;
}

namespace qvtest {

bool removeFolderAfterItsCheck(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::lock_guard lock(g_mutex);
  g_path = path;
  g_device = st.st_dev;
  g_inode = st.st_ino;
  g_done = false;
  g_armed = true;
  return true;
}

bool folderRemovalDone() {
  std::lock_guard lock(g_mutex);
  g_armed = false;
  return g_done;
}

}  // namespace qvtest
