#pragma once
// Runs other programs for a test, bounded in time: a child that outlives its
// limit, or stands still for too long, is killed and reported, so a test
// fails, never hangs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace qvtest {

struct ProgramRun {
  bool finished = false;  // ended (by itself or by a signal) within the limit
  int status = -1;        // its wait status
  std::string output;     // standard output and error, interleaved
  bool exitedWith(int code) const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killedBy(int signal) const { return finished && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// The environment of this process with `extraEnv` entries ("NAME=value")
// replacing inherited ones of the same name; an entry "NAME" alone leaves NAME
// out, inherited or given.
inline std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extraEnv) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto given = [&](const std::string& entry) {
    for (const std::string& extra : extraEnv) {
      if (nameOf(extra) == nameOf(entry)) return true;
    }
    return false;
  };
  auto removed = [&](const std::string& entry) {
    for (const std::string& extra : extraEnv) {
      if (extra.find('=') == std::string::npos && extra == nameOf(entry)) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (const std::string& extra : extraEnv) {
    if (extra.find('=') != std::string::npos && !removed(extra)) env.push_back(extra);
  }
  for (char** e = ::environ; *e; ++e) {
    if (!given(*e)) env.push_back(*e);
  }
  return env;
}

// Starts args[0] with the given standard input and output and its standard
// error in `errPath`, in `workDir` when one is given; 0 when it could not start.
inline pid_t spawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int in,
                          int out, const std::string& errPath, const std::string& workDir = {}) {
  std::vector<std::string> env = mergedEnvironment(extraEnv);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) posix_spawn_file_actions_adddup2(&actions, 2, 1);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// `args` as a careless launcher starts them: with SIGCHLD ignored and
// children's ends, hang-ups and quit requests blocked, passed on through
// exec (GNU env does as told). The process id stays the program's.
inline std::vector<std::string> startedCarelessly(const std::vector<std::string>& args) {
  std::vector<std::string> launched{"/usr/bin/env", "--ignore-signal=CHLD", "--block-signal=CHLD,HUP,INT,TERM", "--"};
  launched.insert(launched.end(), args.begin(), args.end());
  return launched;
}

// `args` started so that they end with the thread that starts them, however
// it ends (their parent-death signal, SIGKILL): a bench or a test killed
// outright leaves nothing of theirs running. The process id stays the
// program's; a program name without a folder is looked up in PATH.
inline std::vector<std::string> startedTied(const std::vector<std::string>& args) {
  std::vector<std::string> launched{"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
  launched.insert(launched.end(), args.begin(), args.end());
  return launched;
}

// `args` started by a shell with `redirections`, as a launcher or a script
// may start them: "2>&-" closes their standard error; "2> >(head -n 5)"
// hands it to a reader that may end first, whose own output goes where
// theirs would. The process id stays the program's.
inline std::vector<std::string> startedWithRedirections(const std::string& redirections,
                                                        const std::vector<std::string>& args) {
  std::vector<std::string> launched{"/bin/bash", "-c", "exec \"$0\" \"$@\" " + redirections};
  launched.insert(launched.end(), args.begin(), args.end());
  return launched;
}

// Appends what the pipe `fd` holds to `out`, waiting for it until
// `deadline`; false at its end or when nothing came in time.
inline bool readMore(int fd, std::chrono::steady_clock::time_point deadline, std::string* out) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd, POLLIN, 0};
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof(buffer));
  if (n <= 0) return false;
  out->append(buffer, static_cast<size_t>(n));
  return true;
}

// Waits for `pid` until `deadline`, then kills it; true when it ended in time.
inline bool waitOrKill(pid_t pid, int* status, std::chrono::steady_clock::time_point deadline) {
  while (waitpid(pid, status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether the child has ended; it is left for waitOrKill or endOrKill to reap.
inline bool childEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// CPU time, in clock ticks, of the child's threads whose names begin with one
// of `names` (of all its threads when none is given).
inline uint64_t threadCpuTicks(pid_t pid, const std::vector<std::string>& names) {
  uint64_t ticks = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string stat = readText(task.path() / "stat");  // "tid (name) state ppid ..."
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    if (!names.empty() &&
        std::none_of(names.begin(), names.end(), [&](const std::string& n) { return name.starts_with(n); }))
      continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;  // state to cmajflt
    uint64_t user = 0, system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return ticks;
}

// How far a running child has got, as a number that grows whenever it moves
// on: the bytes of its log and the CPU time of its `workThreads` (threads
// that work only while the child does what it is there for; all of its
// threads when none are named).
inline uint64_t childProgress(pid_t pid, const std::string& logPath, const std::vector<std::string>& workThreads) {
  std::error_code error;
  const uintmax_t logBytes = std::filesystem::file_size(logPath, error);
  return (error ? 0 : logBytes) + threadCpuTicks(pid, workThreads);
}

// Waits until `until` holds for the child's log, as long as the child moves
// on (childProgress); false once it ended without it or stood still for
// `stall`.
inline bool waitForLog(pid_t pid, const std::string& logPath, const std::function<bool(const std::string&)>& until,
                       const std::vector<std::string>& workThreads, std::chrono::milliseconds stall) {
  return waitWhileProgressing([&] { return until(readText(logPath)); },
                              [&] { return childProgress(pid, logPath, workThreads); },
                              [&] { return childEnded(pid); }, stall);
}

// Waits for the child to end as long as it moves on; one that stands still
// for `stall` is killed. True when it ended by itself.
inline bool endOrKill(pid_t pid, int* status, const std::string& logPath, const std::vector<std::string>& workThreads,
                      std::chrono::milliseconds stall) {
  waitWhileProgressing([&] { return childEnded(pid); }, [&] { return childProgress(pid, logPath, workThreads); },
                       [] { return false; }, stall);
  return waitOrKill(pid, status, std::chrono::steady_clock::now());
}

// `args[0]` is the program's path; its output and error are collected
// together. A child that prints nothing and uses no CPU for `stall` is killed.
// It runs in `workDir` when one is given.
inline ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                             std::chrono::seconds stall = std::chrono::seconds(60), const std::string& workDir = {}) {
  TempDir dir;
  const std::string outPath = (dir / "out.txt").string();
  ProgramRun run;
  const pid_t pid = spawnProgram(args, extraEnv, -1, -1, outPath, workDir);
  if (pid == 0) return run;
  run.finished = endOrKill(pid, &run.status, outPath, {}, stall);
  run.output = readText(outPath);
  return run;
}

// The state letter of a process or thread from its /proc "stat" file ('Z' a
// zombie, 'S' asleep), and its parent when asked; 0 when the file is gone.
inline char procState(const std::filesystem::path& stat, pid_t* parent = nullptr) {
  const std::string text = readText(stat);
  const size_t name = text.rfind(')');  // the state follows the name, which may hold anything
  char state = 0;
  int parentPid = 0;
  if (name == std::string::npos || std::sscanf(text.c_str() + name + 1, " %c %d", &state, &parentPid) < 1) return 0;
  if (parent) *parent = parentPid;
  return state;
}

// Whether `pid` still runs: it exists and is no zombie (a zombie has ended,
// whether or not its parent has reaped it yet).
inline bool processRunning(pid_t pid) {
  const char state = procState("/proc/" + std::to_string(pid) + "/stat");
  return state != 0 && state != 'Z';
}

// Waits up to `limit` for all of `pids` to end, then kills what is left so a
// failed test leaves nothing behind; true when all ended in time.
inline bool allEndOrKill(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const bool ended = waitUntil([&] { return std::none_of(pids.begin(), pids.end(), processRunning); }, limit);
  if (!ended) {
    for (const pid_t pid : pids)
      if (processRunning(pid)) kill(pid, SIGKILL);
  }
  return ended;
}

// Every running process below `root` (children, their children...), from /proc.
inline std::vector<pid_t> descendantsOf(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // {pid, parent}
  std::error_code ec;  // processes come and go while the folder is read
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = 0;
    const char state = procState(entry.path() / "stat", &parent);
    if (state != 0 && state != 'Z') parents.push_back({static_cast<pid_t>(std::stoi(name)), parent});
  }
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// A child that answers requests: each line written to its standard input is
// answered by lines on its standard output. Its standard error is kept.
class ChildSession {
public:
  ChildSession(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = spawnProgram(args, extraEnv, in[0], out[1], errPath_);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~ChildSession() {
    ::close(toChild_);  // end of input ends the child
    if (pid_ > 0) {
      int status = 0;
      waitOrKill(pid_, &status, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    ::close(fromChild_);
  }
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  // Sends `line` and returns the answer up to and including the first line
  // that begins with `last`; nullopt when it does not come within `limit`.
  std::optional<std::vector<std::string>> request(const std::string& line, const std::string& last,
                                                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string sent = line + "\n";
    if (pid_ <= 0 || ::write(toChild_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
      return std::nullopt;
    }
    return answer(last, limit);
  }
  // The answer lines that follow, up to and including the first that begins
  // with `last`, without sending anything; nullopt when it does not come in time.
  std::optional<std::vector<std::string>> answer(const std::string& last,
                                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        if (lines.back().rfind(last, 0) == 0) return lines;
        continue;
      }
      if (!readMore(fromChild_, deadline, &pending_)) return std::nullopt;
    }
  }
  // Its standard error so far.
  std::string log() const { return readText(errPath_); }

private:
  TempDir dir_;
  std::string errPath_ = (dir_ / "stderr.txt").string();
  pid_t pid_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace qvtest
