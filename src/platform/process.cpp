#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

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
// How long a tied group's leader may take to end what its program started
// once asked to: killing and reaping alone.
constexpr auto kLeaderEndWait = std::chrono::seconds(2);

// An argument vector or environment as execve takes it; `strings` must
// outlive it.
std::vector<char*> nullTerminated(const std::vector<std::string>& strings) {
  std::vector<char*> vector;
  for (const std::string& string : strings) vector.push_back(const_cast<char*>(string.c_str()));
  vector.push_back(nullptr);
  return vector;
}

// The signals whose default handling this program and the programs it starts
// rely on: ignored, a child's end is never seen and every wait for one fails.
sigset_t defaultSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  return set;
}

// The programs it starts get back the default of these as well: this
// program ignores SIGPIPE (ignoreBrokenPipes), which exec passes on, and a
// program may rely on it to end once its reader has (`producer | head`).
sigset_t childDefaultSignals() {
  sigset_t set = defaultSignals();
  sigaddset(&set, SIGPIPE);
  return set;
}

sigset_t noSignals() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

// Async-signal-safe, as the forked leader needs.
void setHandler(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal : signals) ::sigaction(signal, &action, nullptr);
}

// Async-signal-safe, as the forked leader needs.
void takeDefaultHandlingOf(const sigset_t& signals) {
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&signals, signal) == 1) setHandler({signal}, SIG_DFL);
}

// `outputFd` >= 0 becomes the child's standard output and error, with its
// standard input from the null device; `ownGroup` makes it lead a new group.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
            int outputFd, bool ownGroup, std::string* error) {
  std::vector<char*> argv = nullTerminated(arguments);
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
  // Not this process's signal state: a thread that blocks signals (SDL's do)
  // would pass that on, as would SIGCHLD or SIGPIPE ignored here.
  const sigset_t defaults = childDefaultSignals(), none = noSignals();
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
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

// What a tied group's processes need, made before the fork: a forked copy of
// a process with threads may make async-signal-safe calls only.
struct Launch {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  int outputFd;  // as spawn's; -1: standard input, output and error are inherited
  int reportFd;  // where a failed start writes its errno (closed on exec)
};

// Closes every descriptor from 3 on but `a` and `b` (-1: none).
void closeAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  unsigned from = 3;
  for (const int keep : {a, b}) {
    if (keep < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(keep) > from) ::close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::close_range(from, ~0u, 0);
}

[[noreturn]] void failStart(int reportFd) {
  const int code = errno;
  [[maybe_unused]] const ssize_t written = ::write(reportFd, &code, sizeof code);
  ::_exit(127);
}

[[noreturn]] void execProgram(const Launch& launch) {
  if (launch.outputFd >= 0) {
    const int nul = ::open("/dev/null", O_RDONLY);
    if (nul < 0 || ::dup2(nul, 0) < 0 || ::dup2(launch.outputFd, 1) < 0 || ::dup2(launch.outputFd, 2) < 0)
      failStart(launch.reportFd);
  }
  if (::chdir(launch.folder) != 0) failStart(launch.reportFd);
  closeAllBut(launch.reportFd, -1);
  // The leader ignores SIGPIPE as this program does (its one line may meet a
  // gone reader); the program starts with the defaults, as spawn's do.
  takeDefaultHandlingOf(childDefaultSignals());
  ::execve(launch.program, launch.argv, launch.envp);
  failStart(launch.reportFd);
}

int waitStatus(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid ? status : -1;
}

// Waits for `program`, reaping every other child that ends meanwhile (what
// the program left comes to this subreaper and would stay a zombie, counted
// against the user's processes): the program's wait status.
int reapUntil(pid_t program) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done == program) return status;
    if (done < 0 && errno != EINTR) return -1;
  }
}

int exitStatus(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

// A signal sent to the whole group is for its other members: the leader stays
// to see the program end.
void stayForTheGroup(int) {}

// Reads up to `size` bytes of the file at `path`: how many, or -1 when it
// cannot be opened.
ssize_t readStart(const char* path, char* text, size_t size) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(file, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(file);
  return static_cast<ssize_t>(got);
}

// The decimal digits of `value` at `out`: past the last one.
char* appendId(char* out, pid_t value) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The process id a /proc entry is named by; 0 for the other entries.
pid_t idNamed(const char* name) {
  pid_t pid = 0;
  for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
  return *name == '\0' ? pid : 0;
}

// /proc opened when it shows this process under its own id (one of another
// pid namespace names other processes by the ids of ours); -1 otherwise.
int openOwnProc() {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return -1;
  char link[16], own[16];
  const ssize_t size = ::readlinkat(proc, "self", link, sizeof link);
  if (size > 0 && appendId(own, ::getpid()) - own == size && std::memcmp(link, own, static_cast<size_t>(size)) == 0)
    return proc;
  ::close(proc);
  return -1;
}

// The parent id in a /proc "pid (name) state ppid ..." line; 0 when it
// holds none.
pid_t parentInStat(const char* text, size_t size) {
  size_t at = size;
  while (at > 0 && text[at - 1] != ')') --at;  // the name may hold anything, a ')' too
  if (at == 0) return 0;
  at += 3;  // past " S "
  pid_t parent = 0;
  for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at) parent = parent * 10 + (text[at] - '0');
  return at < size && text[at] == ' ' ? parent : 0;
}

// The children of this process found as /proc gives each process's parent,
// for a system without the children lists: their count, or -1 without /proc.
int scanForChildren(pid_t* pids, int most) {
  const int proc = openOwnProc();
  if (proc < 0) return -1;
  const pid_t self = ::getpid();
  int count = 0;
  alignas(dirent64) char entries[4096];
  ssize_t got;
  while (count < most && (got = ::getdents64(proc, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < got && count < most;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t pid = idNamed(entry->d_name);
      if (pid == 0) continue;
      char path[32] = "/proc/", text[512];
      std::memcpy(appendId(path + 6, pid), "/stat", 6);
      const ssize_t size = readStart(path, text, sizeof text);
      if (size > 0 && parentInStat(text, static_cast<size_t>(size)) == self) pids[count++] = pid;
    }
  }
  ::close(proc);
  return count;
}

// The ids of the children of the calling thread (of this process where the
// system keeps no list of them), ended ones among them, into `pids` (at most
// `most`): their count, or -1 when they cannot be found. Async-signal-safe.
int listChildren(pid_t* pids, int most) {
  char text[4096];
  const ssize_t size = readStart("/proc/thread-self/children", text, sizeof text);
  if (size < 0) return scanForChildren(pids, most);
  int count = 0;
  pid_t pid = 0;
  // Each id ends with a blank: one cut off by the buffer's end is left out.
  for (ssize_t i = 0; i < size && count < most; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      pid = pid * 10 + (text[i] - '0');
    } else {
      if (pid > 0) pids[count++] = pid;
      pid = 0;
    }
  }
  return count;
}

// Whether listChildren can find anything. Async-signal-safe.
bool childrenCanBeFound() {
  int found = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (found < 0) found = openOwnProc();
  if (found >= 0) ::close(found);
  return found >= 0;
}

// Kills and reaps the children of the calling thread, their children as they
// come to it (a child subreaper), and so on: everything it started, even what
// left its group or session. Async-signal-safe.
void killDescendants() {
  for (;;) {
    pid_t children[512];
    const int count = listChildren(children, 512);
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) ::kill(children[i], SIGKILL);
    // One has ended, its own children already handed to this process.
    ::waitpid(-1, nullptr, 0);
  }
}

void endOwnGroup(int) {
  killDescendants();
  ::kill(0, SIGKILL);
}

// One line, where the program's output goes: what it leaves running when it
// ends, beyond the group, is not found to be ended.
void sayLeftoversStay(const Launch& launch) {
  const int out = launch.outputFd >= 0 ? launch.outputFd : 2;
  for (const char* piece : {"/proc is missing: what ", launch.program, " leaves running may outlive it.\n"})
    [[maybe_unused]] const ssize_t written = ::write(out, piece, std::strlen(piece));
}

// The tied group's leader: starts the program, waits for it, ends what it
// left running (which closes the output it holds) and ends with its exit
// status.
[[noreturn]] void leadTiedGroup(const Launch& launch, pid_t parent) {
  ::setpgid(0, 0);
  closeAllBut(launch.outputFd, launch.reportFd);  // this process's other files are not the group's
  openClosedStandardStreams();
  takeDefaultSignalHandling();  // it waits for its children itself
  setHandler({SIGTERM, SIGINT}, stayForTheGroup);
  if (!childrenCanBeFound()) sayLeftoversStay(launch);
  if (!killGroupWithParent(parent)) ::_exit(1);
  const pid_t program = ::fork();
  if (program == 0) execProgram(launch);  // its handlers go back to the defaults on exec
  if (program < 0) failStart(launch.reportFd);
  ::close(launch.reportFd);
  if (launch.outputFd >= 0) ::close(launch.outputFd);
  const int status = reapUntil(program);
  killDescendants();
  ::_exit(exitStatus(status));
}

enum class Child { running, ended, unknown };

// How a child of this process stands, left unreaped; `hang` waits for its end.
Child lookAt(pid_t pid, bool hang) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (hang ? 0 : WNOHANG));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return Child::unknown;
  return info.si_pid == pid ? Child::ended : Child::running;
}

// A forked process of ours that starts a program, and the read end of the
// pipe on which it reports a failed start.
struct Forked {
  pid_t pid;
  int report;
};

// Forks a process that runs `launcher` (which never returns) with the Launch
// of `program` and its environment `envp`; an id of 0 with the system's
// message in `error` when it cannot.
template <typename Launcher>
Forked forkLauncher(const std::string& program, const std::vector<std::string>& arguments, char* const* envp,
                    const std::string& workingFolder, int outputFd, std::string* error, const Launcher& launcher) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return {0, -1};
  }
  std::vector<char*> argv = nullTerminated(arguments);
  const Launch launch{program.c_str(), argv.data(), envp, workingFolder.c_str(), outputFd, report[1]};
  const pid_t pid = ::fork();
  if (pid == 0) launcher(launch);
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    if (error) *error = std::strerror(forkError);
    return {0, -1};
  }
  return {pid, report[0]};
}

// Whether the program `forked` starts runs: false with the system's message
// in `error` when its start failed, `forked` then reaped.
bool startReported(const Forked& forked, std::string* error) {
  // The report's end closes once the program runs (or the start failed).
  int code = 0;
  ssize_t got;
  do {
    got = ::read(forked.report, &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(forked.report);
  if (got != static_cast<ssize_t>(sizeof code)) return true;
  if (error) *error = std::strerror(code);
  waitStatus(forked.pid);
  return false;
}

pid_t spawnTied(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder, int outputFd, std::string* error) {
  const pid_t parent = ::getpid();
  const Forked leader = forkLauncher(program, arguments, environ, workingFolder, outputFd, error,
                                     [parent](const Launch& launch) { leadTiedGroup(launch, parent); });
  if (leader.pid == 0) return 0;
  ::setpgid(leader.pid, leader.pid);  // as the leader does: the group exists before anyone signals it
  return startReported(leader, error) ? leader.pid : 0;
}

// A process of ours that starts the program and ends at once, so the program
// is handed to the system's reaper. The program is on its own: in a session
// of its own (a Ctrl-C or hang-up of this program's terminal is not for it)
// and with the null device for its standard streams (a launcher reading this
// program's output to its end does not wait for a browser too).
[[noreturn]] void startAndLeave(const Launch& launch) {
  takeDefaultSignalHandling();  // not the mask of the thread that forked it
  ::setsid();
  Launch alone = launch;
  alone.outputFd = ::open("/dev/null", O_WRONLY);
  if (alone.outputFd < 0) failStart(launch.reportFd);
  const pid_t program = ::fork();
  if (program == 0) execProgram(alone);
  if (program < 0) failStart(launch.reportFd);
  ::_exit(0);
}

// Reaps a child that is not `running`: its exit status. What is left of a
// group it leads is killed first, while the unreaped leader still holds the
// group's id.
int reap(pid_t pid, Child state) {
  if (state == Child::ended && ::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  return exitStatus(waitStatus(pid));
}

// SIGTERM to `pid` (or its group), SIGKILL once `grace` has passed or it has
// ended, then reaped: its exit status.
int terminate(pid_t pid, bool group, std::chrono::milliseconds grace) {
  // A leader that left its group is still reached.
  auto send = [&](int signal) {
    if (!group || ::kill(-pid, signal) != 0) ::kill(pid, signal);
  };
  auto awaitEnd = [&](std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kStopPoll);
  };
  send(SIGTERM);
  awaitEnd(grace);
  if (group && !hasEnded(pid)) {
    // A tied group's leader ends everything the program started, even what
    // left the group, then itself; a SIGKILL would end it first.
    ::kill(pid, SIGHUP);
    awaitEnd(kLeaderEndWait);
  }
  send(SIGKILL);  // a group's members that outlive its leader go too
  return waitForExit(pid);
}

}  // namespace

// Async-signal-safe, as the forked leader needs.
void takeDefaultSignalHandling() {
  takeDefaultHandlingOf(defaultSignals());
  const sigset_t none = noSignals();
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ignoreBrokenPipes() { setHandler({SIGPIPE}, SIG_IGN); }

// Async-signal-safe, as the forked leader needs.
void openClosedStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int nul = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != stream) {
      ::dup2(nul, stream);
      ::close(nul);
    }
  }
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, false, error) != 0;
}

int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, false, error);
}

bool startHandedOver(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingFolder,
                     std::string* error) {
  std::vector<char*> envp = nullTerminated(environment);
  const Forked starter = forkLauncher(program, arguments, envp.data(), workingFolder, -1, error, startAndLeave);
  if (starter.pid == 0 || !startReported(starter, error)) return false;
  waitStatus(starter.pid);  // it has ended, or is about to
  return true;
}

int waitForExit(int64_t pid) { return reap(static_cast<pid_t>(pid), lookAt(static_cast<pid_t>(pid), true)); }

bool hasEnded(int64_t pid) { return lookAt(static_cast<pid_t>(pid), false) != Child::running; }

std::optional<int> exitStatusIfEnded(int64_t pid) {
  const Child state = lookAt(static_cast<pid_t>(pid), false);
  if (state == Child::running) return std::nullopt;
  return reap(static_cast<pid_t>(pid), state);
}

void stopProcess(int64_t pid, std::chrono::milliseconds grace) {
  if (pid > 0) terminate(static_cast<pid_t>(pid), false, grace);
}

int64_t startProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, std::string* error) {
  return spawn(program, arguments, workingFolder, -1, true, error);
}

int64_t startTiedProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder, std::string* error) {
  return spawnTied(program, arguments, workingFolder, -1, error);
}

int endProcessGroup(int64_t leader, std::chrono::milliseconds grace) {
  return leader > 0 ? terminate(static_cast<pid_t>(leader), true, grace) : 1;
}

bool killGroupWithParent(int64_t parent) {
  setHandler({SIGHUP}, endOwnGroup);
  // A group of its own is in the terminal's background: a terminal set to
  // stop background writes (tostop) would stop it for good. Ignored, they go
  // through (a read fails instead), in the programs it starts too.
  setHandler({SIGTTOU, SIGTTIN}, SIG_IGN);
  // What its processes start comes to it when their starter ends, so a
  // process that left the group (a daemon's own session) is still reached.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  return ::getppid() == static_cast<pid_t>(parent);  // it may have ended before the line above
}

std::vector<int64_t> childProcesses() {
  std::vector<pid_t> found(64);
  int count;
  while ((count = scanForChildren(found.data(), static_cast<int>(found.size()))) == static_cast<int>(found.size()))
    found.resize(found.size() * 2);
  return {found.begin(), found.begin() + std::max(count, 0)};
}

void killChildrenBut(std::span<const int64_t> spared) {
  const auto isSpared = [&](pid_t pid) { return std::find(spared.begin(), spared.end(), pid) != spared.end(); };
  pid_t children[512];
  const int count = scanForChildren(children, 512);
  for (int i = 0; i < count; ++i) {
    if (isSpared(children[i])) {
      children[i] = 0;
      continue;
    }
    if (::getpgid(children[i]) == children[i]) ::kill(-children[i], SIGKILL);
    ::kill(children[i], SIGKILL);
  }
  // Reaped, none writes on once this returns; one held up in the kernel (a
  // file system that hangs) is not waited for long.
  const timespec pause{0, 5'000'000};
  for (int round = 0; round < 400; ++round) {
    bool left = false;
    for (int i = 0; i < count; ++i) {
      if (children[i] == 0) continue;
      const pid_t done = ::waitpid(children[i], nullptr, WNOHANG);
      if (done == children[i] || (done < 0 && errno != EINTR)) {
        children[i] = 0;
      } else {
        left = true;
      }
    }
    if (!left) return;
    ::nanosleep(&pause, nullptr);
  }
}

PipedProcess::~PipedProcess() { stop(std::chrono::milliseconds(0)); }

bool PipedProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  pid_ = spawnTied(program, arguments, workingFolder, fds[1], error);
  ::close(fds[1]);  // the pipe ends when the child (and its children) close theirs
  if (pid_ == 0) {
    ::close(fds[0]);
    return false;
  }
  output_ = fds[0];
  // Through syscall: some C libraries declare pidfd_open for C alone.
  endWatch_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
  return true;
}

bool PipedProcess::read(std::chrono::milliseconds timeout,
                        const std::function<void(const char*, size_t)>& onOutput) {
  if (output_ < 0) return false;
  pollfd ready[2] = {{output_, POLLIN, 0}, {endWatch_, POLLIN, 0}};
  const int waited =
      ::poll(ready, endWatch_ >= 0 ? 2 : 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  if (waited == 0 || (waited < 0 && errno == EINTR)) return true;
  // Once the leader has ended, so has all it started: a process that was
  // handed the output (a command server) may hold it open, and is not waited
  // for. The pass may have looked at the output just before the last of it
  // came and at the leader just after its end, so the output is looked at
  // again, without waiting: what is in it now is read before it is closed.
  if (waited > 0 && ready[0].revents == 0 && ready[1].revents != 0) {
    pollfd output{output_, POLLIN, 0};
    while (::poll(&output, 1, 0) < 0 && errno == EINTR) {
    }
    ready[0].revents = output.revents;
  }
  if (waited > 0 && ready[0].revents != 0) {
    ssize_t n;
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

void PipedProcess::forget() {
  if (output_ >= 0) ::close(output_);
  if (endWatch_ >= 0) ::close(endWatch_);
  output_ = endWatch_ = -1;
  pid_ = 0;
}

bool PipedProcess::ended() const { return pid_ == 0 || hasEnded(static_cast<pid_t>(pid_)); }

int PipedProcess::wait() {
  const int status = pid_ != 0 ? waitForExit(pid_) : 1;
  forget();
  return status;
}

void PipedProcess::stop(std::chrono::milliseconds grace) {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  endProcessGroup(pid_, grace);
  forget();
}

}  // namespace platform
