#pragma once
// This process and the programs it starts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

int64_t currentProcessId();
// The resident size of this process in bytes; 0 when it cannot be read.
uint64_t workingSetBytes();

// Starts `program` with `arguments` as its argument vector (arguments[0] is the
// program's own name) in `workingFolder`, inheriting the environment but no
// open files beyond standard input, output and error. The child is not waited
// for. False with the system's message in `error` when it could not start.
// Any thread.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error);

// Starts `program` as spawnDetached does, with standard input, output and
// error inherited; the caller waits for it with waitForExit. The process id,
// or 0 with the system's message in `error` (when not null).
int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error);
// Waits for a started process; its exit status, 1 when it did not exit normally.
int waitForExit(int64_t pid);
// The exit status of a started process once it has ended (as waitForExit
// gives it), without waiting; nullopt while it runs.
std::optional<int> exitStatusIfEnded(int64_t pid);
// Whether a started process has ended, without reaping it: its id, and the
// id of the group it leads, stay taken until it is reaped.
bool hasEnded(int64_t pid);
// Ends a started process: SIGTERM, SIGKILL once `grace` has passed; reaped.
void stopProcess(int64_t pid, std::chrono::milliseconds grace);
// Starts `program` as startProcess does, as the leader of a process group of
// its own: it and whatever it starts end together (endProcessGroup). Any
// thread.
int64_t startProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, std::string* error);
// Ends every process of the group a startProcessGroup process leads and reaps
// the leader: its exit status, as waitForExit gives it.
int endProcessGroup(int64_t leader);

// A program whose standard output and error come back merged through one
// pipe, with standard input from the null device. One owner thread; a
// process still running when this is destroyed is stopped.
class PipedProcess {
 public:
  PipedProcess() = default;
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // Starts it as startProcess does. With `ownGroup` it leads a process group
  // of its own, so that stop() reaches everything it started (a build's
  // compilers). False with the system's message in `error`.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingFolder, bool ownGroup, std::string* error);
  // Hands the output that arrives within `timeout` to `onOutput` (a negative
  // timeout waits for output or its end); false once the output has ended.
  bool read(std::chrono::milliseconds timeout, const std::function<void(const char*, size_t)>& onOutput);
  // Waits for its end: the exit status, 1 when it did not exit normally.
  int wait();
  // SIGTERM to it (to its whole group when it leads one), SIGKILL once
  // `grace` has passed or it has ended (for what it left behind); reaped.
  void stop(std::chrono::milliseconds grace);

 private:
  int64_t pid_ = 0;
  int output_ = -1;
  bool ownGroup_ = false;
};

}  // namespace platform
