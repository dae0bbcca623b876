#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

int64_t currentProcessId() { return static_cast<int64_t>(::getpid()); }

uint64_t workingSetBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
  std::fclose(file);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

namespace {

// `outputFd` >= 0 becomes the child's standard output and error, with its
// standard input from the null device. `ownGroup`: the child leads a new
// process group.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
            int outputFd, std::string* error, bool ownGroup = false) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  }
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Sockets and files of this process (downloads, the Discord socket) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    if (error) *error = std::strerror(err);
    return 0;
  }
  return pid;
}

}  // namespace

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, error) != 0;
}

int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, error);
}

int waitForExit(int64_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int64_t startProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, error, true);
}

std::optional<int> exitStatusIfEnded(int64_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void endProcessGroup(int64_t leader) {
  ::kill(-static_cast<pid_t>(leader), SIGKILL);
  waitForExit(leader);
}

int runWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, const std::function<void(const char*, size_t)>& onOutput,
                  std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  const pid_t pid = spawn(program, arguments, workingFolder, fds[1], error);
  ::close(fds[1]);  // the pipe ends when the child (and its children) close theirs
  if (pid == 0) {
    ::close(fds[0]);
    return -1;
  }
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    onOutput(block, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  return waitForExit(pid);
}

}  // namespace platform
