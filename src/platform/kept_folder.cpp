#include "platform/kept_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <system_error>

extern char** environ;

namespace platform {

namespace {

namespace fs = std::filesystem;

// The keeper, given the folder as $1. Each line it reads asks it to remove
// the folder; it answers with a line, empty once the folder is gone, else
// what stopped it. Its input ends when this process has ended (nothing else
// holds this end: it is closed on exec), and it removes the folder once more.
// A file made in the folder while it was being removed fails a pass: another
// follows.
constexpr char kKeeperScript[] = R"(PATH=/usr/bin:/bin
trap '' HUP INT QUIT TERM TSTP TTIN TTOU PIPE
while read -r _; do
  for _ in 1 2 3; do
    why=$(rm -rf -- "$1" 2>&1 | tr '\n' ' ')
    why=${why:-something was made in it meanwhile }
    [ -e "$1" ] || break
  done
  if [ -e "$1" ]; then printf '%s\n' "${why% }"; else echo; fi
done
rm -rf -- "$1")";

// How long a process ending by a signal waits for the folder's removal.
constexpr int kRemoveNowLimitMs = 5000;

// Read by signal handlers.
std::atomic<pid_t> g_keeper{0};
std::atomic<int> g_channel{-1};  // this end of the keeper's socket
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Starts the keeper of `folder` with `channel` as its standard input and
// output: its id, or 0 with the reason in `error`.
pid_t startKeeper(const std::string& folder, int channel, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel, 0);
  posix_spawn_file_actions_adddup2(&actions, channel, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, "/");  // it keeps no folder of the user's busy
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Held from its start until its first line ignores them: a quit request
  // to the job (or to every copy, by name) must not end it on its way.
  sigset_t held, defaults;
  sigemptyset(&held);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
    sigaddset(&held, signal);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);  // the shell waits for what it starts
  posix_spawnattr_setsigmask(&attributes, &held);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"/bin/sh", "-c", kKeeperScript, "folder-keeper", folder.c_str(), nullptr};
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err == 0) return pid;
  if (error) *error = std::strerror(err);
  return 0;
}

// Puts `reason` the keeper gave no answer for into `why` (at most `size`
// bytes with its end): false, as the folder may stay. Async-signal-safe.
bool unanswered(const char* reason, char* why, size_t size) {
  std::strncpy(why, reason, size - 1);
  why[size - 1] = '\0';
  return false;
}

// Asks the keeper on `channel` to remove the folder and reads its answer
// into `why` (at most `size` bytes with its end), waiting `limitMs` at most
// (-1: no limit): whether the folder is gone. Async-signal-safe.
bool askToRemove(int channel, int limitMs, char* why, size_t size) {
  const char request = '\n';
  ssize_t sent;
  do {
    sent = ::send(channel, &request, 1, MSG_NOSIGNAL);  // a keeper gone must not end this process
  } while (sent < 0 && errno == EINTR);
  if (sent != 1) return unanswered("its keeper has ended", why, size);
  size_t got = 0;
  why[0] = '\0';
  for (;;) {
    pollfd ready{channel, POLLIN, 0};
    const int waited = ::poll(&ready, 1, limitMs);
    if (waited < 0 && errno == EINTR) continue;
    if (waited == 0) return unanswered("its keeper did not answer", why, size);
    char c = 0;
    ssize_t n;
    do {
      n = ::read(channel, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return unanswered("its keeper has ended", why, size);
    if (c == '\n') return got == 0;
    if (got + 1 < size) {
      why[got++] = c;
      why[got] = '\0';
    }
  }
}

// Makes the folder `pattern` names (mkdtemp's) and starts its keeper: the
// keeper's id, or 0 with why.
pid_t makeAndKeep(std::string& pattern, std::string* why) {
  if (!::mkdtemp(pattern.data())) {
    *why = "cannot make a folder in " + fs::path(pattern).parent_path().string() + ": " + std::strerror(errno);
    return 0;
  }
  int ends[2];
  pid_t keeper = 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *why = std::strerror(errno);
  } else {
    keeper = startKeeper(pattern, ends[1], why);
    ::close(ends[1]);
    if (keeper == 0) ::close(ends[0]);
  }
  if (keeper == 0) {
    ::rmdir(pattern.c_str());
    *why = "cannot start the keeper of " + pattern + ": " + *why;
    return 0;
  }
  g_channel.store(ends[0]);
  g_keeper.store(keeper);
  return keeper;
}

}  // namespace

fs::path keepNewFolder(const fs::path& parent, const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return fs::path();
  };
  if (g_keeper.load() != 0) return fail("a folder is kept already");
  std::error_code absoluteError;
  std::string pattern = (fs::absolute(parent, absoluteError) / (name + "-XXXXXX")).string();
  if (absoluteError) return fail(parent.string() + ": " + absoluteError.message());
  // A signal that would end this process waits until the folder has a keeper.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::string why;
  const pid_t keeper = makeAndKeep(pattern, &why);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (keeper == 0) return fail(why);
  return pattern;
}

bool removeKeptFolder(std::string* error) {
  const int channel = g_channel.load();
  if (channel < 0) {
    if (error) *error = "no folder is kept";
    return false;
  }
  char why[512];
  const bool gone = askToRemove(channel, -1, why, sizeof why);
  // A signal that ends the process from here on finds nothing left to ask.
  g_channel.store(-1);
  ::close(channel);  // the keeper's last pass, then its end
  const pid_t keeper = g_keeper.load();
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_keeper.store(0);
  if (!gone && error) *error = why;
  return gone;
}

void removeKeptFolderNow() {
  const int channel = g_channel.load();
  char why[8];
  if (channel >= 0) askToRemove(channel, kRemoveNowLimitMs, why, sizeof why);
}

int64_t folderKeeper() { return g_keeper.load(); }

}  // namespace platform
