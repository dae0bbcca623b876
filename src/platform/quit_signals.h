#pragma once
// Quit requests by signal: a hang-up taken for one, and a request (SIGTERM,
// SIGINT) that arrives while the program waits on something outside it, such
// as a message box in a process of its own. SDL turns these signals into a
// quit event that only its event loop reads, so a wait elsewhere would
// swallow them.
#include <signal.h>

#include <cstdint>
#include <optional>

namespace platform {

// A hang-up (the terminal closed) is a quit request as SIGTERM is: SIGHUP
// raises SIGTERM, whose handling at that moment decides (SDL's quit event, a
// QuitRequestWatch, or the end of the process). A hang-up ignored when the
// program started (nohup) stays ignored. Main thread, before other threads
// start.
void takeHangUpAsQuitRequest();

// While one lives, SIGTERM and SIGINT are noted instead of handled as before.
// When it ends, the earlier handling comes back and a noted signal is raised
// again under it: the request still reaches SDL's event loop, or ends the
// process where nothing handled it. One at a time, on the main thread.
class QuitRequestWatch {
 public:
  QuitRequestWatch();
  ~QuitRequestWatch();
  QuitRequestWatch(const QuitRequestWatch&) = delete;
  QuitRequestWatch& operator=(const QuitRequestWatch&) = delete;

  // Whether a quit request came. Any thread.
  bool requested() const;

 private:
  struct sigaction earlier_[2];  // SIGTERM's and SIGINT's handling before
};

// Waits for the process group `leader` leads (startProcessGroup,
// startTiedProcessGroup) to end, or for a quit request `quit` notes, which
// ends the group at once (endProcessGroup): the exit status as waitForExit
// gives it, nullopt when a quit request ended the group.
std::optional<int> waitForGroupOrQuit(int64_t leader, const QuitRequestWatch& quit);

// Every signal whose default would end this process (a quit request, a
// crash, a write to a reader that has gone, and the rest) and whose handling
// is that default runs `cleanUp` first, then ends the process by that signal
// as its default does, so a shell reports the end as ever; a hang-up ends it
// by SIGTERM, the quit request it is taken for (by SIGHUP where SIGTERM has
// other handling). A fault comes again, so a core shows where it happened.
// A signal with a handler set before this call (a profiler's timer, a
// sanitizer's report) or ignored (nohup) keeps that handling and never runs
// `cleanUp`. `cleanUp` is async-signal-safe and runs once, on the thread the
// signal landed on, with every signal held; one landing on another thread
// meanwhile waits for the end. Main thread, before other threads start.
void cleanUpBeforeEndingSignals(void (*cleanUp)());

}  // namespace platform
