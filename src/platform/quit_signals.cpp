#include "platform/quit_signals.h"

#include <signal.h>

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

}  // namespace platform
