#pragma once
// A full disk for a test: files cannot grow past a given size, and a write
// that would is refused (EFBIG) instead of ending the process with SIGXFSZ.
// The limit holds for every file the process writes, its own standard output
// and error too when they are kept in a file (`> log.txt`): hold it in process
// only around a write that prints nothing, and run a write that logs its
// failure in a child (onFullDisk).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "tests/support/child_process.h"

namespace qvtest {

class FileSizeLimit {
public:
  explicit FileSizeLimit(uint64_t bytes) {
    set_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = set_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set: the test cannot stand for a full disk.
  bool set() const { return set_; }

private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
  bool set_ = false;
};

// Runs `body` in a child process whose files cannot grow past `bytes`; the
// child's exit status is what `body` returns (125: the limit could not be
// set). Its standard output and error come back on a pipe, which no file size
// limit caps. The body reports through its status and output alone: a test
// assertion in it is lost with the child.
inline ProgramRun onFullDisk(uint64_t bytes, const std::function<int()>& body,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
  ProgramRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  std::fflush(nullptr);  // nothing buffered is printed twice
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    const FileSizeLimit full(bytes);
    // An exception ends the child (std::terminate) rather than reaching the
    // test framework, which would go on with the other tests in it.
    const int status = [&]() noexcept { return full.set() ? body() : 125; }();
    std::fflush(nullptr);
    _exit(status);
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid > 0 && readMore(out[0], deadline, &run.output)) {
  }
  ::close(out[0]);
  if (pid > 0) run.finished = waitOrKill(pid, &run.status, deadline);
  return run;
}

}  // namespace qvtest
