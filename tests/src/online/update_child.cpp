// Stands in for the installed program in install tests: run from a test
// program folder, it is what the updater takes for the program there.
//
//   update-child install URL DIGEST SIZE [more arguments]
//   update-child install-restart URL DIGEST SIZE [more arguments]
//   update-child cleanup
//   update-child serve
//
// Every change it makes to the file system while updating is counted; with
// QV_KILL_AT=N the N-th change kills the process just before it happens, as a
// crash or power cut would at that moment. The first three modes print
// "changes N", then for the install modes "state S MESSAGE".
//
// "serve" reads requests from standard input, one a line, and runs each in a
// fork of itself, so that a kill ends only that run and no run pays for a
// program start: "install K URL DIGEST SIZE" or "cleanup K", K being the change
// that kills the run (0: none). Each run's lines are followed by
// "end exit CODE changes N" or "end killed". "install-pause K URL DIGEST SIZE"
// installs but stops itself (SIGSTOP) at the K-th change made while the
// install's journal exists, after printing "paused PID"; it goes on at SIGCONT.
// "install-full K URL DIGEST SIZE" installs on a disk that fills up once K
// bytes have been written into the unpacked package's files;
// "install-full-list K URL DIGEST SIZE" on one that fills up once K bytes have
// been written into the clean-up list.
#include "online/update_install.h"
#include "platform/command_line.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_changes{0};
long g_killAt = 0;

long g_pauseAt = 0;  // changes while the journal exists, counted down
std::string g_journal;

long g_roomLeft = -1;      // bytes the full place may still take; -1: no limit
std::string g_fullPlace;  // in the program folder; what a path starts with
std::string g_fullPath;   // the same, whole

void change() {
  if (!g_counting.load()) return;
  if (g_pauseAt > 0 && access(g_journal.c_str(), F_OK) == 0 && --g_pauseAt == 0) {
    std::printf("paused %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    raise(SIGSTOP);
  }
  if (++g_changes == g_killAt) raise(SIGKILL);
}

bool writesTo(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }
bool writesTo(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }
bool isRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool inFullPlace(int fd) {
  char link[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return n > 0 && std::string(link, static_cast<size_t>(n)).rfind(g_fullPath, 0) == 0;
}

// A disk filling up at the full place: a write takes the room left, and one
// that finds none fails as the system's does. Lengthening a file costs no
// room, as on a disk that keeps holes. For regular files only.
bool diskIsFull(int fd, size_t* size) {
  if (g_roomLeft < 0 || !inFullPlace(fd)) return false;
  if (g_roomLeft == 0) {
    errno = ENOSPC;
    return true;
  }
  *size = std::min(*size, static_cast<size_t>(g_roomLeft));
  g_roomLeft -= static_cast<long>(*size);
  return false;
}

}  // namespace

// Every call that changes files, as libstdc++, SDL and libarchive make them.
#define QV_FORWARD(ret, name, params, args, counts)      \
  extern "C" ret name params {                           \
    static auto real = next<ret(*) params>(#name);       \
    if (counts) change();                                \
    return real args;                                    \
  }
QV_FORWARD(int, rename, (const char* a, const char* b), (a, b), true)
QV_FORWARD(int, renameat, (int fa, const char* a, int fb, const char* b), (fa, a, fb, b), true)
QV_FORWARD(int, renameat2, (int fa, const char* a, int fb, const char* b, unsigned f), (fa, a, fb, b, f), true)
QV_FORWARD(int, unlink, (const char* a), (a), true)
QV_FORWARD(int, unlinkat, (int fd, const char* a, int f), (fd, a, f), true)
QV_FORWARD(int, rmdir, (const char* a), (a), true)
QV_FORWARD(int, remove, (const char* a), (a), true)
QV_FORWARD(int, mkdir, (const char* a, mode_t m), (a, m), true)
QV_FORWARD(int, mkdirat, (int fd, const char* a, mode_t m), (fd, a, m), true)
QV_FORWARD(int, symlink, (const char* a, const char* b), (a, b), true)
QV_FORWARD(int, symlinkat, (const char* a, int fd, const char* b), (a, fd, b), true)
QV_FORWARD(int, link, (const char* a, const char* b), (a, b), true)
QV_FORWARD(int, linkat, (int fa, const char* a, int fb, const char* b, int f), (fa, a, fb, b, f), true)
QV_FORWARD(int, truncate, (const char* a, off_t n), (a, n), true)
QV_FORWARD(int, ftruncate, (int fd, off_t n), (fd, n), true)
QV_FORWARD(FILE*, fopen, (const char* a, const char* m), (a, m), writesTo(m))
QV_FORWARD(FILE*, fopen64, (const char* a, const char* m), (a, m), writesTo(m))
QV_FORWARD(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n), isRegularFile(fd))
#undef QV_FORWARD

// Writes of data, which a full disk refuses.
#define QV_FORWARD_WRITE(name, params, args)           \
  extern "C" ssize_t name params {                     \
    static auto real = next<ssize_t(*) params>(#name); \
    if (isRegularFile(fd)) {                           \
      change();                                        \
      if (diskIsFull(fd, &n)) return -1;               \
    }                                                  \
    return real args;                                  \
  }
QV_FORWARD_WRITE(write, (int fd, const void* p, size_t n), (fd, p, n))
QV_FORWARD_WRITE(pwrite, (int fd, const void* p, size_t n, off_t o), (fd, p, n, o))
QV_FORWARD_WRITE(pwrite64, (int fd, const void* p, size_t n, off_t o), (fd, p, n, o))
#undef QV_FORWARD_WRITE

#define QV_FORWARD_OPEN(name, params, args)                          \
  extern "C" int name params {                                       \
    mode_t mode = 0;                                                 \
    if (flags & (O_CREAT | O_TMPFILE)) {                             \
      va_list list;                                                  \
      va_start(list, flags);                                         \
      mode = va_arg(list, mode_t);                                   \
      va_end(list);                                                  \
    }                                                                \
    static auto real = next<int (*) params>(#name);                  \
    if (writesTo(flags)) change();                                   \
    return real args;                                                \
  }
QV_FORWARD_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
QV_FORWARD_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
QV_FORWARD_OPEN(openat, (int fd, const char* path, int flags, ...), (fd, path, flags, mode))
QV_FORWARD_OPEN(openat64, (int fd, const char* path, int flags, ...), (fd, path, flags, mode))
#undef QV_FORWARD_OPEN

namespace {

// Installs the package; 0 when installed, 1 when it failed.
int install(const char* url, const char* digest, const char* size) {
  update::Release release;
  release.state = update::CheckState::Available;
  release.tag = "v9.0.0";
  release.asset = {update::kPackageName, url, digest, std::strtoull(size, nullptr, 10)};
  g_journal = (update::programFolder() / ".update/install.journal").string();
  g_fullPath = (update::programFolder() / g_fullPlace).string();
  g_counting = true;
  const update::Install status = update::installNow(release);
  g_counting = false;
  std::printf("state %d %s\n", status.state, status.message.c_str());
  return status.state == update::InstallState::Installed ? 0 : 1;
}

int cleanup() {
  g_counting = true;
  update::cleanupAfterUpdate();
  g_counting = false;
  return 0;
}

// One request of the serve mode, in a fork; false at the end of input.
bool serveOne(long* changes) {
  char line[8192];
  if (!std::fgets(line, sizeof(line), stdin)) return false;
  std::istringstream words(line);
  std::string op, url, digest, size;
  long killAt = 0;
  words >> op >> killAt >> url >> digest >> size;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (op == "install-pause") {
      g_pauseAt = killAt;
      op = "install";
    } else if (op == "install-full" || op == "install-full-list") {
      g_roomLeft = killAt;
      g_fullPlace = op == "install-full" ? ".update/new/" : ".update/cleanup.txt";
      op = "install";
    } else {
      g_killAt = killAt;
    }
    const int code = op == "install" ? install(url.c_str(), digest.c_str(), size.c_str())
                     : op == "cleanup" ? cleanup()
                                       : 2;
    *changes = g_changes;
    std::fflush(nullptr);
    _exit(code);  // no exit handlers: the serving process owns them
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    std::printf("end exit %d changes %ld\n", WEXITSTATUS(status), *changes);
  } else {
    std::printf("end killed\n");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::keepCommandLine(argc, argv);
  if (const char* killAt = std::getenv("QV_KILL_AT")) g_killAt = std::atol(killAt);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") {
    auto* changes = static_cast<long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    while (serveOne(changes)) {
    }
    return 0;
  }
  if (mode == "cleanup") {
    cleanup();
    std::printf("changes %ld\n", g_changes.load());
    return 0;
  }
  if ((mode != "install" && mode != "install-restart") || argc < 5) {
    std::fprintf(stderr, "usage: update-child install|install-restart URL DIGEST SIZE | cleanup | serve\n");
    return 2;
  }
  const int code = install(argv[2], argv[3], argv[4]);
  std::printf("changes %ld\n", g_changes.load());
  std::fflush(stdout);
  if (code != 0) return code;
  if (mode == "install-restart" && !update::restartProgram()) return 3;
  return 0;
}
