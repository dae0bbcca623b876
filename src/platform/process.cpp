#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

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

constexpr auto kStopPoll = std::chrono::milliseconds(10);

// `outputFd` >= 0 becomes the child's standard output and error, with its
// standard input from the null device; `ownGroup` makes it lead a new group.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
            int outputFd, bool ownGroup, std::string* error) {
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

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

// SIGTERM to `pid` (or its group), SIGKILL once `grace` has passed or it has
// ended, then reaped: its exit status.
int terminate(pid_t pid, bool group, std::chrono::milliseconds grace) {
  // A leader that left its group is still reached.
  auto send = [&](int signal) {
    if (!group || ::kill(-pid, signal) != 0) ::kill(pid, signal);
  };
  send(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kStopPoll);
  send(SIGKILL);  // a group's members that outlive its leader go too
  return waitForExit(pid);
}

}  // namespace

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, false, error) != 0;
}

int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, false, error);
}

int waitForExit(int64_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid ? exitStatus(status) : 1;
}

bool hasEnded(int64_t pid) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result < 0 || info.si_pid == pid;
}

std::optional<int> exitStatusIfEnded(int64_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  return done == pid ? exitStatus(status) : 1;
}

void stopProcess(int64_t pid, std::chrono::milliseconds grace) {
  if (pid > 0) terminate(static_cast<pid_t>(pid), false, grace);
}

int64_t startProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, true, error);
}

int endProcessGroup(int64_t leader) {
  return leader > 0 ? terminate(static_cast<pid_t>(leader), true, std::chrono::milliseconds(0)) : 1;
}

PipedProcess::~PipedProcess() { stop(std::chrono::milliseconds(0)); }

bool PipedProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, bool ownGroup, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  pid_ = spawn(program, arguments, workingFolder, fds[1], ownGroup, error);
  ::close(fds[1]);  // the pipe ends when the child (and its children) close theirs
  if (pid_ == 0) {
    ::close(fds[0]);
    return false;
  }
  output_ = fds[0];
  ownGroup_ = ownGroup;
  return true;
}

bool PipedProcess::read(std::chrono::milliseconds timeout,
                        const std::function<void(const char*, size_t)>& onOutput) {
  if (output_ < 0) return false;
  pollfd ready{output_, POLLIN, 0};
  const int waited = ::poll(&ready, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  if (waited == 0 || (waited < 0 && errno == EINTR)) return true;
  ssize_t n = -1;
  if (waited > 0) {
    char block[4096];
    do {
      n = ::read(output_, block, sizeof block);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      onOutput(block, static_cast<size_t>(n));
      return true;
    }
  }
  ::close(output_);
  output_ = -1;
  return false;
}

int PipedProcess::wait() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  const int status = pid_ != 0 ? waitForExit(pid_) : 1;
  pid_ = 0;
  return status;
}

void PipedProcess::stop(std::chrono::milliseconds grace) {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  if (pid_ != 0) terminate(static_cast<pid_t>(pid_), ownGroup_, grace);
  pid_ = 0;
}

}  // namespace platform
