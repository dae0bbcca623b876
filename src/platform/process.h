#pragma once
// This process and the programs it starts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

int64_t currentProcessId();
// The resident size of this process in bytes; 0 when it cannot be read.
uint64_t workingSetBytes();
// Undoes what a launcher may pass on through exec that neither this program
// nor the programs it starts work with: SIGCHLD ignored (no child's end would
// be seen, every wait for one would fail) and signals blocked (quit requests,
// children's ends). A hang-up or interrupt ignored stays so (nohup, a
// background job). The programs it starts get the same. Main thread, first.
void takeDefaultSignalHandling();
// Opens the null device on each of standard input, output and error that a
// launcher left closed (`2>&-`): the first file or socket opened would take
// that number, and the log or a build's output would go into it (the display
// connection, say). Async-signal-safe. First thing, before anything opens a
// file, beside takeDefaultSignalHandling.
void openClosedStandardStreams();
// A write to a pipe or socket whose reader has gone (`2>&1 | head`, a pager
// left, a launcher that stopped reading) fails (EPIPE) instead of ending the
// process with SIGPIPE: what it said is lost, nothing else. The programs it
// starts get the default back. Main thread, first, beside the two above.
void ignoreBrokenPipes();

// Starts `program` with `arguments` as its argument vector (arguments[0] is the
// program's own name) in `workingFolder`, inheriting the environment but no
// open files beyond standard input, output and error. The child is not waited
// for. False with the system's message in `error` when it could not start.
// Any thread.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error);

// Starts `program` as spawnDetached does, but with `environment` ("NAME=value"
// each) as its whole environment, and hands it over at once: a process of
// ours starts it and ends, so it is no child of this process, no one waits
// for it however long it runs (a browser) and nothing is left to reap. It
// runs in a session of its own with standard input, output and error on the
// null device. False with the system's message in `error` (when not null)
// when it could not start. Any thread.
bool startHandedOver(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingFolder,
                     std::string* error);

// Starts `program` as spawnDetached does, with standard input, output and
// error inherited; the caller waits for it with waitForExit. The process id,
// or 0 with the system's message in `error` (when not null).
int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error);
// Waits for a started process; its exit status, 1 when it did not exit
// normally. What is left of a group it leads is killed.
int waitForExit(int64_t pid);
// The exit status of a started process once it has ended (as waitForExit
// gives it, what is left of its group killed), without waiting; nullopt
// while it runs.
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
// Starts `program` as startProcess does, in a process group of its own that
// is tied to this process: a small process of ours leads the group, waits for
// the program, kills everything the program started when it ends (even what
// left the group: a daemon's own session) and ends with its exit status; it
// kills all that and the group when this process ends, by any means (a
// SIGKILL included), so nothing it started outlives it at any moment.
// Strictly, the tie is to the calling thread: call it on a thread that lives
// as long as the group may (the main thread). The leader's id is returned:
// waitForExit and exitStatusIfEnded give the program's exit status,
// endProcessGroup ends the group (the leader outlives a SIGTERM sent to the
// group, to see the program end first). The group writes to the terminal
// from the background whatever the terminal's settings; a read from it
// fails.
int64_t startTiedProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder, std::string* error);
// Ends every process of the group a startProcessGroup or
// startTiedProcessGroup process leads: SIGTERM, SIGKILL once `grace` has
// passed or the leader has ended (a tied group's leader is asked first to end
// everything its program started); the leader is reaped: its exit status, as
// waitForExit gives it.
int endProcessGroup(int64_t leader, std::chrono::milliseconds grace = {});
// For a process that leads a process group of its own: when the process that
// started it, `parent`, ends by any means, every process of the group is
// killed, and so is everything the caller started, however far it went (its
// parent-death signal, SIGHUP, does it, as does a SIGHUP from elsewhere; the
// caller becomes a child subreaper for that). The terminal, whose
// background the group is in, never stops it: its writes go through, its
// reads fail. False when `parent` has ended already. Async-signal-safe; call
// it before starting anything.
bool killGroupWithParent(int64_t parent);
// The ids of this process's children now, ended ones not yet reaped among
// them (their ids stay taken until they are).
std::vector<int64_t> childProcesses();
// Kills every child of this process but those in `spared` (a child that
// leads a process group of its own, its group too) and reaps them, waiting a
// few seconds at most: what they started themselves is left to its own ties.
// For a process about to end by a signal. Async-signal-safe.
void killChildrenBut(std::span<const int64_t> spared);

// A program whose standard output and error come back merged through one
// pipe, with standard input from the null device. One owner thread; a
// process still running when this is destroyed is stopped.
class PipedProcess {
 public:
  PipedProcess() = default;
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // Starts it as startTiedProcessGroup does: stop() reaches everything it
  // started (a build's compilers), and it all ends with this process. False
  // with the system's message in `error`.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingFolder, std::string* error);
  // Hands the output that arrives within `timeout` to `onOutput` (a negative
  // timeout waits for output or its end); false once the output has ended,
  // or the program and all it started have (a process it handed its output
  // to may hold that open).
  bool read(std::chrono::milliseconds timeout, const std::function<void(const char*, size_t)>& onOutput);
  // Whether it has ended (its output may still be open); wait() then
  // returns at once. It looks at the process alone, so a second thread may
  // ask while the owner reads.
  bool ended() const;
  // Waits for its end, and kills what it left running: the exit status, 1
  // when it did not exit normally.
  int wait();
  // Ends its group as endProcessGroup does.
  void stop(std::chrono::milliseconds grace);

 private:
  void forget();

  int64_t pid_ = 0;
  int output_ = -1;
  int endWatch_ = -1;  // readable once the leader has ended; -1 where the system has none
};

}  // namespace platform
