#pragma once
// Quit requests for a thread that waits, made again until the wait ends, as
// a player presses Ctrl-C again: ThreadSanitizer's signal interposition now
// and then loses a signal that reaches a sleeping thread.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include "tests/support/wait_until.h"

namespace qvtest {

// Sends SIGTERM to `thread` every 200 ms until `done` holds, 100 times at most.
inline void requestQuitUntil(pthread_t thread, const std::atomic<bool>& done) {
  for (int sent = 0; !done && sent < 100; ++sent) {
    pthread_kill(thread, SIGTERM);
    waitUntil([&] { return done.load(); }, std::chrono::milliseconds(200));
  }
}

}  // namespace qvtest
