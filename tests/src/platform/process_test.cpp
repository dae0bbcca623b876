#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace {

// Set on a thread whose poll passes over several descriptors are to look as
// if they saw the others just before the last became ready: a pass that finds
// the last ready reports the others not ready.
thread_local bool t_pollSeesTheLastLate = false;

// What the code under test's open does not find, as on a system without it.
// A tied group's leader, a copy of this process, keeps what was hidden when
// it was started.
enum class Hidden { nothing, childrenLists, proc };
Hidden g_hidden = Hidden::nothing;

}  // namespace

// Found before the C library's by the linker, as poll below: the code under
// test's open comes here.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  const std::string_view name(path);
  if ((g_hidden == Hidden::childrenLists && name.starts_with("/proc/") && name.ends_with("/children")) ||
      (g_hidden == Hidden::proc && (name == "/proc" || name.starts_with("/proc/")))) {
    errno = ENOENT;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

// Found before the C library's by the linker, so the code under test's poll
// comes here.
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  const timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
  const int ready = ::ppoll(fds, count, timeout < 0 ? nullptr : &limit, nullptr);
  if (!t_pollSeesTheLastLate || ready <= 0 || count < 2 || fds[count - 1].revents == 0) return ready;
  for (nfds_t i = 0; i + 1 < count; ++i) fds[i].revents = 0;
  return 1;
}

namespace {

using std::chrono::milliseconds;

// The ways a tied group's leader finds what its program left: the children
// lists, and on a system without them each process's parent in /proc.
constexpr Hidden kLeftoverSearches[] = {Hidden::nothing, Hidden::childrenLists};

const char* searchName(Hidden hidden) { return hidden == Hidden::nothing ? "children lists" : "parents in /proc"; }

// Does `start` as on a system where `hidden` is missing: a tied group it
// starts goes on without it.
template <typename Start>
auto startHiding(Hidden hidden, const Start& start) {
  g_hidden = hidden;
  const auto started = start();
  g_hidden = Hidden::nothing;
  return started;
}

// All the output of a piped process, read until it ends.
std::string readAll(platform::PipedProcess& process) {
  std::string output;
  while (process.read(milliseconds(-1), [&](const char* data, size_t size) { output.append(data, size); })) {
  }
  return output;
}

// Runs `stop` on a thread of its own; false when it has not returned within
// ten seconds, after which `pid` (what it waits for) is killed so it returns.
bool stopsInTime(const std::function<void()>& stop, pid_t pid) {
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    stop();
    done = true;
  });
  const bool inTime = qvtest::waitUntil([&] { return done.load(); }, std::chrono::seconds(10));
  if (!inTime) kill(pid, SIGKILL);
  stopper.join();
  return inTime;
}

// Catches a build whose error output is lost, whose exit status is misread,
// that hangs waiting on the caller's standard input, or that cannot start
// and is taken as started.
TEST(Process, PipedProcessMergesOutputAndReturnsTheStatus) {
  std::string error;
  platform::PipedProcess process;
  ASSERT_TRUE(process.start("/bin/sh", {"sh", "-c", "echo out; echo err >&2; cat; exit 7"}, "/", &error))
      << error;
  EXPECT_EQ(readAll(process), "out\nerr\n");
  EXPECT_EQ(process.wait(), 7);

  platform::PipedProcess missing, nowhere;
  EXPECT_FALSE(missing.start("/nonexistent/tool", {"tool"}, "/", &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(nowhere.start("/bin/sh", {"sh", "-c", "exit 0"}, "/nonexistent/folder", &error));
  EXPECT_FALSE(error.empty());
}

// Catches a read that blocks past its timeout while the program is silent
// (the window waiting on it would freeze).
TEST(Process, PipedProcessReadReturnsWhenNothingCame) {
  std::string error;
  platform::PipedProcess process;
  ASSERT_TRUE(process.start("/bin/sh", {"sh", "-c", "exec sleep 30"}, "/", &error)) << error;
  bool called = false;
  EXPECT_TRUE(process.read(milliseconds(10), [&](const char*, size_t) { called = true; }));
  EXPECT_FALSE(called);
  process.stop(milliseconds(1000));
}

// Catches a program taken for ended once its output has ended: a tool set
// may close it early and run on.
TEST(Process, PipedProcessOutputCanEndBeforeIt) {
  std::string error;
  platform::PipedProcess process;
  ASSERT_TRUE(process.start("/bin/sh", {"sh", "-c", "exec >/dev/null 2>&1; exec sleep 30"}, "/", &error)) << error;
  EXPECT_EQ(readAll(process), "");
  EXPECT_FALSE(process.ended());
  process.stop(milliseconds(1000));
  EXPECT_TRUE(process.ended());
}

// Catches a stop that ends the program but leaves what it started running
// (a build's compilers, a helper in a session of its own, also on a system
// without children lists), and one that waits for ever on a program that
// ignores SIGTERM.
TEST(Process, StopEndsTheWholeGroup) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"ends on SIGTERM", "sleep 600 & echo $!; wait"},
      {"ignores SIGTERM", "trap '' TERM; sleep 600 & echo $!; wait; wait"},
      {"ignores SIGTERM, a helper in a session of its own", "trap '' TERM; setsid sleep 600 & echo $!; wait; wait"},
  };
  for (const Hidden hidden : kLeftoverSearches) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", found by " + searchName(hidden));
      std::string error;
      platform::PipedProcess process;
      ASSERT_TRUE(startHiding(hidden, [&] { return process.start("/bin/sh", {"sh", "-c", c.script}, "/", &error); }))
          << error;
      std::string output;
      ASSERT_TRUE(qvtest::waitUntil([&] {
        process.read(milliseconds(10), [&](const char* data, size_t size) { output.append(data, size); });
        return output.find('\n') != std::string::npos;
      }));
      const pid_t helper = std::stoi(output);
      EXPECT_TRUE(stopsInTime([&] { process.stop(milliseconds(200)); }, helper));
      EXPECT_TRUE(qvtest::allEndOrKill({helper}, std::chrono::seconds(10)));
    }
  }
}

// Starts a piped tool set running `script` (it prints its own id and its
// helper's and may end) and a tied child, writes their ids into `pids`, and
// dies by SIGKILL.
[[noreturn]] void startTiedThenDie(const char* script, Hidden hidden, const std::string& pids,
                                   const std::string& childPid) {
  std::string error, output;
  platform::PipedProcess build;
  if (!startHiding(hidden, [&] { return build.start("/bin/sh", {"sh", "-c", script}, "/", &error); })) std::_Exit(1);
  while (output.find('\n') == std::string::npos &&
         build.read(milliseconds(-1), [&](const char* data, size_t size) { output.append(data, size); })) {
  }
  const std::string child = "echo $$ > '" + childPid + "'; exec sleep 600";
  const auto startChild = [&] { return platform::startTiedProcessGroup("/bin/sh", {"sh", "-c", child}, "/", &error); };
  if (startHiding(hidden, startChild) == 0) std::_Exit(2);
  qvtest::waitUntil([&] { return qvtest::readText(childPid).find('\n') != std::string::npos; });
  qvtest::writeText(pids, output + qvtest::readText(childPid));
  raise(SIGKILL);
  std::_Exit(3);
}

// Catches a build that outlives the program that started it when that
// program is killed (nothing can run in it then): the piped tool set, a
// helper it started and a tied child must all end with it, the helper also
// once the tool set has ended, or in a session of its own, also on a system
// without children lists.
TEST(ProcessDeathTest, TiedGroupsEndWithTheirStarter) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"the tool set runs", "sleep 600 & echo $$ $!; wait"},
      {"the tool set has ended", "sleep 600 & echo $$ $!"},
      {"a helper in a session of its own", "setsid sleep 600 & echo $$ $!; wait"},
  };
  for (const Hidden hidden : kLeftoverSearches) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", found by " + searchName(hidden));
      qvtest::TempDir dir;
      const std::string pids = (dir / "pids").string();
      EXPECT_EXIT(startTiedThenDie(c.script, hidden, pids, (dir / "child").string()),
                  testing::KilledBySignal(SIGKILL), "");
      std::istringstream listed(qvtest::readText(pids));
      std::vector<pid_t> started;
      for (pid_t pid; listed >> pid;) started.push_back(pid);
      ASSERT_EQ(started.size(), 3u) << qvtest::readText(pids);
      EXPECT_TRUE(qvtest::allEndOrKill(started, std::chrono::seconds(10)));
    }
  }
}

// Reads a piped process's output into `output` until it ends; false when it
// has not ended within the wait's limit.
bool readsToItsEnd(platform::PipedProcess& process, std::string& output) {
  return qvtest::waitUntil([&] {
    return !process.read(milliseconds(10), [&](const char* data, size_t size) { output.append(data, size); });
  });
}

// Catches a build taken as running, its result unseen, for as long as a
// process it left behind keeps its output open, or a process it handed that
// output to (a command server of its own), and a helper left running.
TEST(Process, PipedOutputEndsWithTheProgram) {
  std::string error, output;
  platform::PipedProcess left;
  ASSERT_TRUE(left.start("/bin/sh", {"sh", "-c", "sleep 600 & echo $!; exit 3"}, "/", &error)) << error;
  EXPECT_TRUE(readsToItsEnd(left, output)) << "a helper it left";
  EXPECT_EQ(left.wait(), 3);
  EXPECT_TRUE(qvtest::allEndOrKill({std::stoi(output)}, std::chrono::seconds(10))) << "a helper it left";

  qvtest::TempDir dir;
  const std::string go = (dir / "go").string();
  const std::string script = "echo $$; while [ ! -e '" + go + "' ]; do sleep 0.01; done; echo last; exit 3";
  platform::PipedProcess handed;
  ASSERT_TRUE(handed.start("/bin/sh", {"sh", "-c", script}, "/", &error)) << error;
  output.clear();
  ASSERT_TRUE(qvtest::waitUntil([&] {
    handed.read(milliseconds(10), [&](const char* data, size_t size) { output.append(data, size); });
    return output.find('\n') != std::string::npos;
  }));
  // Another process's hold on the output, as one handed it over a socket has.
  const int outsider = ::open(("/proc/" + std::to_string(std::stoi(output)) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(outsider, 0) << std::strerror(errno);
  qvtest::writeText(go, "");
  EXPECT_TRUE(readsToItsEnd(handed, output)) << "an outsider holds its output";
  EXPECT_TRUE(output.ends_with("\nlast\n")) << output;
  EXPECT_EQ(handed.wait(), 3);
  ::close(outsider);
}

// Catches the last output of a program lost when the pass that saw its end
// had looked at the output before it came.
TEST(Process, PipedOutputWrittenJustBeforeTheEndIsRead) {
  std::string error;
  platform::PipedProcess process;
  ASSERT_TRUE(process.start("/bin/sh", {"sh", "-c", "echo last; exit 3"}, "/", &error)) << error;
  ASSERT_TRUE(qvtest::waitUntil([&] { return process.ended(); }));
  t_pollSeesTheLastLate = true;
  const std::string output = readAll(process);
  t_pollSeesTheLastLate = false;
  EXPECT_EQ(output, "last\n");
  EXPECT_EQ(process.wait(), 3);
}

// How many children of `parent` have ended unreaped (zombies).
int zombieChildren(pid_t parent) {
  const std::string id = std::to_string(parent);
  std::istringstream children(qvtest::readText("/proc/" + id + "/task/" + id + "/children"));
  int zombies = 0;
  for (pid_t child; children >> child;)
    zombies += qvtest::procState("/proc/" + std::to_string(child) + "/stat") == 'Z';
  return zombies;
}

// Catches processes a tool set left that end while it runs on kept as zombies
// by the group's leader, each counted against the user's processes, and the
// exit status of one of them taken for the tool set's.
TEST(Process, WhatATiedProgramLeftIsReapedAsItEnds) {
  qvtest::TempDir dir;
  const std::string go = (dir / "go").string();
  const std::string script = "echo $PPID; for i in $(seq 20); do (true & echo $!); done; echo ready; while [ ! -e '" +
                             go + "' ]; do sleep 0.01; done; exit 3";
  std::string error, output;
  platform::PipedProcess build;
  ASSERT_TRUE(build.start("/bin/sh", {"sh", "-c", script}, "/", &error)) << error;
  ASSERT_TRUE(qvtest::waitUntil([&] {
    return !build.read(milliseconds(10), [&](const char* data, size_t size) { output.append(data, size); }) ||
           output.ends_with("ready\n");
  }) && output.ends_with("ready\n")) << output;
  std::istringstream listed(output);
  pid_t leader = 0;
  listed >> leader;
  std::vector<pid_t> left;
  for (pid_t pid; listed >> pid;) left.push_back(pid);
  ASSERT_EQ(left.size(), 20u) << output;
  ASSERT_TRUE(qvtest::waitUntil([&] { return std::none_of(left.begin(), left.end(), qvtest::processRunning); }));
  EXPECT_TRUE(qvtest::waitUntil([&] { return zombieChildren(leader) == 0; }))
      << zombieChildren(leader) << " zombies";
  qvtest::writeText(go, "");
  EXPECT_TRUE(readsToItsEnd(build, output));
  EXPECT_EQ(build.wait(), 3);
}

// Catches a background job of a tool set left running after the tool set has
// ended (and after the program: the tie was its leader's), in its group or
// in a session of its own, also on a system without children lists.
TEST(Process, WhatATiedProgramLeftRunningEndsWithIt) {
  for (const Hidden hidden : kLeftoverSearches) {
    for (const char* script : {"sleep 600 >/dev/null 2>&1 & echo $!", "setsid sleep 600 >/dev/null 2>&1 & echo $!"}) {
      SCOPED_TRACE(std::string(script) + ", found by " + searchName(hidden));
      std::string error;
      platform::PipedProcess build;
      ASSERT_TRUE(startHiding(hidden, [&] { return build.start("/bin/sh", {"sh", "-c", script}, "/", &error); }))
          << error;
      const pid_t piped = std::stoi(readAll(build));
      EXPECT_EQ(build.wait(), 0);
      EXPECT_TRUE(qvtest::allEndOrKill({piped}, std::chrono::seconds(10))) << "left by a piped process";

      qvtest::TempDir dir;
      const std::string pidFile = (dir / "pid").string();
      const std::string written = std::string(script) + " > '" + pidFile + "'";
      const int64_t tied = startHiding(
          hidden, [&] { return platform::startTiedProcessGroup("/bin/sh", {"sh", "-c", written}, "/", &error); });
      ASSERT_NE(tied, 0) << error;
      std::optional<int> status;
      EXPECT_TRUE(qvtest::waitUntil([&] { return (status = platform::exitStatusIfEnded(tied)).has_value(); }));
      EXPECT_EQ(status, 0);
      const pid_t looked = std::stoi(qvtest::readText(pidFile));
      EXPECT_TRUE(qvtest::allEndOrKill({looked}, std::chrono::seconds(10))) << "left by a tied group looked at";
    }
  }
}

// Catches a system without /proc, where what a tied program leaves running
// cannot be found, that says nothing of it.
TEST(Process, TiedProgramWithoutProcSaysItsLeftoversMayOutliveIt) {
  std::string error;
  platform::PipedProcess build;
  ASSERT_TRUE(startHiding(Hidden::proc, [&] { return build.start("/bin/sh", {"sh", "-c", "echo built"}, "/", &error); }))
      << error;
  EXPECT_EQ(readAll(build), "/proc is missing: what /bin/sh leaves running may outlive it.\nbuilt\n");
  EXPECT_EQ(build.wait(), 0);
}

// Does `start` with the signals SDL's threads block blocked on this thread,
// SIGCHLD ignored, as a careless launcher may have left them, and SIGPIPE
// ignored, as the program has it.
template <typename Start>
auto startCarelessly(const Start& start) {
  sigset_t blocked, earlierMask;
  sigemptyset(&blocked);
  for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &earlierMask);
  struct sigaction ignore = {}, earlierChild = {}, earlierPipe = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &earlierChild);
  sigaction(SIGPIPE, &ignore, &earlierPipe);
  const auto started = start();
  sigaction(SIGPIPE, &earlierPipe, nullptr);
  sigaction(SIGCHLD, &earlierChild, nullptr);
  pthread_sigmask(SIG_SETMASK, &earlierMask, nullptr);
  return started;
}

// Whether the process whose /proc status is `status` blocks no signal and
// ignores neither SIGCHLD nor SIGPIPE.
bool takesDefaultSignalHandling(const std::string& status) {
  const size_t blockedAt = status.find("\nSigBlk:"), ignoredAt = status.find("\nSigIgn:");
  if (blockedAt == std::string::npos || ignoredAt == std::string::npos) return false;
  const unsigned long long blocked = std::stoull(status.substr(blockedAt + 8), nullptr, 16);
  const unsigned long long ignored = std::stoull(status.substr(ignoredAt + 8), nullptr, 16);
  return blocked == 0 && (ignored & ((1ull << (SIGCHLD - 1)) | (1ull << (SIGPIPE - 1)))) == 0;
}
bool takesDefaultSignalHandling(int64_t pid) {
  return takesDefaultSignalHandling(qvtest::readText("/proc/" + std::to_string(pid) + "/status"));
}

// Catches programs started with this process's signal handling where that
// is not the default (a thread that blocks signals, SIGCHLD or SIGPIPE
// ignored): a tool set that cannot wait for its own children, quit requests
// that never arrive, a tied group's leader that cannot wait for its program
// (its exit status lost), a build script whose `producer | head` runs on
// once head has ended, or a browser that does; and a program handed over
// that is still a child of this process, left for it to reap.
TEST(Process, ProgramsStartWithDefaultSignalHandling) {
  std::string error;
  const int64_t started =
      startCarelessly([&] { return platform::startProcess("/bin/sleep", {"sleep", "600"}, "/", &error); });
  ASSERT_NE(started, 0) << error;
  EXPECT_TRUE(takesDefaultSignalHandling(started)) << "a started process";
  platform::stopProcess(started, milliseconds(0));

  // It copies its own status.
  qvtest::TempDir dir;
  const std::filesystem::path status = dir / "status";
  ASSERT_TRUE(startCarelessly([&] {
    return platform::startHandedOver("/bin/cp", {"cp", "/proc/self/status", status.string()}, {}, "/", &error);
  })) << error;
  std::string copied;
  ASSERT_TRUE(qvtest::waitUntil([&] {
    copied = std::filesystem::exists(status) ? qvtest::readText(status) : "";
    return copied.find("\nSigCgt:") != std::string::npos;  // the line after those looked at
  }));
  EXPECT_TRUE(takesDefaultSignalHandling(copied)) << "a program handed over";
  const pid_t handedOver = std::stoi(copied.substr(copied.find("\nPid:") + 5));
  EXPECT_EQ(::waitpid(handedOver, nullptr, WNOHANG), -1) << "a program handed over is a child";

  const int64_t leader =
      startCarelessly([&] { return platform::startTiedProcessGroup("/bin/sleep", {"sleep", "600"}, "/", &error); });
  ASSERT_NE(leader, 0) << error;
  const std::vector<pid_t> program = qvtest::descendantsOf(static_cast<pid_t>(leader));
  EXPECT_EQ(program.size(), 1u);
  for (const pid_t pid : program) EXPECT_TRUE(takesDefaultSignalHandling(pid)) << "a tied group's program";
  platform::endProcessGroup(leader);

  const std::string script = "while [ ! -e '" + (dir / "go").string() + "' ]; do sleep 0.01; done; exit 5";
  platform::PipedProcess build;
  ASSERT_TRUE(startCarelessly([&] { return build.start("/bin/sh", {"sh", "-c", script}, "/", &error); })) << error;
  qvtest::writeText(dir / "go", "");
  EXPECT_EQ(readAll(build), "");
  EXPECT_EQ(build.wait(), 5) << "a tied group's exit status";
}

// Makes a new pseudo-terminal, set to stop background writes (tostop), the
// controlling terminal and standard input and output of this process.
bool takeTostopTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);  // left open: the terminal lives on
  if (::setsid() < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const int terminal = ::open(::ptsname(master), O_RDWR);  // a new session's first terminal is its own
  termios settings{};
  if (terminal < 0 || ::tcgetattr(terminal, &settings) != 0) return false;
  settings.c_lflag |= TOSTOP;
  return ::tcsetattr(terminal, TCSANOW, &settings) == 0 && ::dup2(terminal, 0) == 0 && ::dup2(terminal, 1) == 1;
}

// Starts `script` in a group of its own, tied to this process as a message
// box process ties its group.
int64_t startSelfTiedGroup(const char* script) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (!platform::killGroupWithParent(parent)) std::_Exit(2);
    ::execl("/bin/sh", "sh", "-c", script, nullptr);
    std::_Exit(2);
  }
  if (child < 0) return 0;
  ::setpgid(child, child);
  return child;
}

// Runs a group whose program writes to the terminal and reads from it (from
// the terminal's background); exits with its status, or 3 when it has not
// ended in time.
[[noreturn]] void runGroupOnTostopTerminal(bool selfTied) {
  if (!takeTostopTerminal()) std::_Exit(2);
  const char* script = "echo written && ! read -r line";
  std::string error;
  const int64_t leader = selfTied ? startSelfTiedGroup(script)
                                  : platform::startTiedProcessGroup("/bin/sh", {"sh", "-c", script}, "/", &error);
  if (leader == 0) std::_Exit(2);
  std::optional<int> status;
  if (!qvtest::waitUntil([&] { return (status = platform::exitStatusIfEnded(leader)).has_value(); })) {
    platform::endProcessGroup(leader);
    std::_Exit(3);
  }
  std::_Exit(*status);
}

// Catches a tied group stopped for good by the terminal it writes to (a
// first start that waited for ever on its shader child; a message box whose
// display went away, the program with it): its output goes through, a read
// fails.
TEST(ProcessDeathTest, TiedGroupsAreNotStoppedByTheirTerminal) {
  EXPECT_EXIT(runGroupOnTostopTerminal(false), testing::ExitedWithCode(0), "") << "a tied group";
  EXPECT_EXIT(runGroupOnTostopTerminal(true), testing::ExitedWithCode(0), "") << "a message box's group";
}

// The file a descriptor is open on, or nothing when it is closed.
std::optional<std::pair<dev_t, ino_t>> fileOf(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return std::make_pair(info.st_dev, info.st_ino);
}

// Closes the standard streams of `closed`, opens what is missing and exits 0
// when those are on the null device and the others are where they were.
[[noreturn]] void openStreamsClosedOf(std::initializer_list<int> closed) {
  const std::optional<std::pair<dev_t, ino_t>> before[] = {fileOf(0), fileOf(1), fileOf(2)};
  for (const int stream : closed) ::close(stream);
  platform::openClosedStandardStreams();
  struct stat null{};
  if (::stat("/dev/null", &null) != 0) std::_Exit(2);
  for (int stream = 0; stream <= 2; ++stream) {
    const bool wasClosed = std::find(closed.begin(), closed.end(), stream) != closed.end() || !before[stream];
    if (fileOf(stream) != (wasClosed ? std::make_pair(null.st_dev, null.st_ino) : before[stream])) std::_Exit(3);
  }
  std::_Exit(0);
}

// Catches a stream a launcher closed left for the next file or socket this
// process opens (its log would go there), and an open one replaced.
TEST(ProcessDeathTest, ClosedStandardStreamsGetTheNullDevice) {
  EXPECT_EXIT(openStreamsClosedOf({2}), testing::ExitedWithCode(0), "") << "error";
  EXPECT_EXIT(openStreamsClosedOf({1}), testing::ExitedWithCode(0), "") << "output";
  EXPECT_EXIT(openStreamsClosedOf({0, 1, 2}), testing::ExitedWithCode(0), "") << "all three";
}

TEST(Process, StartedProcessIsWaitedForWithItsStatus) {
  std::string error;
  const int64_t pid = platform::startProcess("/bin/sh", {"sh", "-c", "exit 5"}, "/", &error);
  ASSERT_NE(pid, 0) << error;
  EXPECT_EQ(platform::waitForExit(pid), 5);
  const int64_t killed = platform::startProcess("/bin/sh", {"sh", "-c", "kill -9 $$"}, "/", &error);
  ASSERT_NE(killed, 0) << error;
  EXPECT_EQ(platform::waitForExit(killed), 1);
}

// Catches a look at a running process that waits for it or reaps it wrongly,
// and a stop that does not end it.
TEST(Process, StartedProcessIsLookedAtAndStopped) {
  std::string error;
  const int64_t quick = platform::startProcess("/bin/sh", {"sh", "-c", "exit 4"}, "/", &error);
  ASSERT_NE(quick, 0) << error;
  std::optional<int> status;
  EXPECT_TRUE(qvtest::waitUntil([&] { return (status = platform::exitStatusIfEnded(quick)).has_value(); }));
  EXPECT_EQ(status, 4);

  const int64_t slow = platform::startProcess("/bin/sh", {"sh", "-c", "trap '' TERM; exec sleep 600"}, "/", &error);
  ASSERT_NE(slow, 0) << error;
  EXPECT_FALSE(platform::exitStatusIfEnded(slow).has_value());
  EXPECT_TRUE(stopsInTime([&] { platform::stopProcess(slow, milliseconds(100)); }, static_cast<pid_t>(slow)));
  EXPECT_FALSE(qvtest::processRunning(static_cast<pid_t>(slow)));
}

// Kills the children this process started since it listed its children, as
// a process about to end by a signal does, and ends with 0 when those are gone
// and reaped (a zombie keeps its id taken), a group one of them led too, and
// the ones it had before (a launcher's, handed over by exec) run on.
[[noreturn]] void killChildrenStartedSinceAList(const std::string& memberFile) {
  std::string error;
  const auto sleeper = [&] {
    return static_cast<pid_t>(platform::startProcess("/bin/sleep", {"sleep", "600"}, "/", &error));
  };
  const pid_t before[] = {sleeper(), sleeper()};
  const std::vector<int64_t> listed = platform::childProcesses();
  const pid_t plain = sleeper();
  const std::string script = "sleep 600 & echo $! > '" + memberFile + "'; wait";
  const auto leader = static_cast<pid_t>(platform::startProcessGroup("/bin/sh", {"sh", "-c", script}, "/", &error));
  if (before[0] == 0 || before[1] == 0 || plain == 0 || leader == 0) std::_Exit(1);
  if (!qvtest::waitUntil([&] { return qvtest::readText(memberFile).find('\n') != std::string::npos; })) std::_Exit(2);
  const pid_t member = std::stoi(qvtest::readText(memberFile));
  platform::killChildrenBut(listed);
  const bool reaped = waitpid(plain, nullptr, WNOHANG) < 0 && waitpid(leader, nullptr, WNOHANG) < 0;
  const bool groupGone = qvtest::waitUntil([&] { return !qvtest::processRunning(member); }, std::chrono::seconds(10));
  const bool listedRight = std::is_permutation(listed.begin(), listed.end(), std::begin(before), std::end(before));
  const bool beforeRun = qvtest::processRunning(before[0]) && qvtest::processRunning(before[1]);
  for (const pid_t pid : before) kill(pid, SIGKILL);
  std::_Exit(!reaped ? 3 : !groupGone ? 4 : !listedRight ? 5 : !beforeRun ? 6 : 0);
}

// Catches what a process started left writing in its folder while the folder
// goes, when the process ends by a signal: a child, or the group one leads,
// still running, or a child left unreaped; and a child it had before (a
// launcher's helper, the folder's keeper) killed, or missing from the list.
TEST(ProcessDeathTest, ChildrenStartedSinceAListAreKilled) {
  qvtest::TempDir dir;
  EXPECT_EXIT(killChildrenStartedSinceAList((dir / "member").string()), testing::ExitedWithCode(0), "");
}

}  // namespace
