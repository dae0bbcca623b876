#include "platform/quit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <thread>

#include "platform/process.h"

namespace platform {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

// Written by the signal handler, on whichever thread the signal lands.
std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

void noteQuitRequest(int signal) { g_quitSignal.store(signal, std::memory_order_relaxed); }

void raiseQuitRequest(int) {
  const int saved = errno;
  raise(SIGTERM);
  errno = saved;
}

// Every signal whose default ends the process (real-time ones aside, which
// libraries take for their own uses).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Written before the handlers are set, read by them.
void (*g_cleanUp)() = nullptr;
bool g_taken[NSIG] = {};  // the signals whose default this handling replaced
std::atomic<bool> g_ending{false};

// A fault the kernel raised for the instruction that ran, not a signal sent:
// it comes again when the handler returns.
bool refaults(int signal, const siginfo_t* info) {
  return (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE) && info->si_code > 0;
}

void endAfterCleanUp(int signal, siginfo_t* info, void*) {
  if (g_ending.exchange(true)) {
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);  // another thread ends the process
  }
  g_cleanUp();
  const int ending = signal == SIGHUP && g_taken[SIGTERM] ? SIGTERM : signal;
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(ending, &byDefault, nullptr);
  if (ending == signal && refaults(signal, info)) return;
  raise(ending);  // held until the mask below lets it end the process
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, ending);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + ending);
}

}  // namespace

void takeHangUpAsQuitRequest() {
  struct sigaction earlier = {};
  if (sigaction(SIGHUP, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) return;
  struct sigaction asQuit = {};
  asQuit.sa_handler = raiseQuitRequest;
  sigemptyset(&asQuit.sa_mask);
  sigaction(SIGHUP, &asQuit, nullptr);
}

QuitRequestWatch::QuitRequestWatch() {
  static_assert(std::size(kQuitSignals) == sizeof(earlier_) / sizeof(earlier_[0]));
  g_quitSignal.store(0, std::memory_order_relaxed);
  struct sigaction noting = {};
  noting.sa_handler = noteQuitRequest;
  sigemptyset(&noting.sa_mask);
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) sigaction(kQuitSignals[i], &noting, &earlier_[i]);
}

QuitRequestWatch::~QuitRequestWatch() {
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) sigaction(kQuitSignals[i], &earlier_[i], nullptr);
  if (const int signal = g_quitSignal.exchange(0, std::memory_order_relaxed)) raise(signal);
}

bool QuitRequestWatch::requested() const { return g_quitSignal.load(std::memory_order_relaxed) != 0; }

std::optional<int> waitForGroupOrQuit(int64_t leader, const QuitRequestWatch& quit) {
  for (;;) {
    if (const std::optional<int> status = exitStatusIfEnded(leader)) return status;
    if (quit.requested()) {
      endProcessGroup(leader);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void cleanUpBeforeEndingSignals(void (*cleanUp)()) {
  g_cleanUp = cleanUp;
  struct sigaction action = {};
  action.sa_sigaction = endAfterCleanUp;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // a sanitizer's alternate stack, where it set one
  sigfillset(&action.sa_mask);
  // Only a default is replaced: a handler set before (a profiler's timer, a
  // sanitizer's report) and a signal ignored (nohup) keep their handling, as
  // in any other program. All are chosen before the first handler is live: a
  // hang-up's depends on SIGTERM's.
  for (const int signal : kEndingSignals) {
    struct sigaction earlier = {};
    g_taken[signal] = sigaction(signal, nullptr, &earlier) == 0 && earlier.sa_handler == SIG_DFL;
  }
  for (const int signal : kEndingSignals)
    if (g_taken[signal]) sigaction(signal, &action, nullptr);
}

}  // namespace platform
