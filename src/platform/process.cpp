#include "platform/process.h"

#include <fcntl.h>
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
// standard input from the null device.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
            int outputFd, std::string* error) {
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
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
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
