#pragma once
// The sample game as the benches run it: one guest per bench process, its
// ping-pong scenario as the main guest thread (both players asleep between
// rounds), the OS, CARD and PAD services bound. Guest threads live until stopSampleGuest.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "hle/card_service.h"
#include "hle/pad_service.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_misc.h"
#include "runtime/os_thread.h"
#include "runtime/scheduler.h"
#include "sample/thread_layout.h"

namespace qvbench {

// Polls (yielding) until the condition holds; false after ten seconds.
inline bool waitFor(auto&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The game thread; joined by stopSampleGuest.
inline std::thread& sampleGameThread() {
  static std::thread thread;
  return thread;
}

// Empty once the guest runs, else why it could not start.
inline const std::string& startSampleGuest() {
  static const std::string error = [] {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    // The boot information places the reserved window the idle stack comes from.
    if (!bootDisc.open(std::string(QV_SAMPLE_DIR) + "/sample.gcm") || !boot::writeBootInfo())
      return std::string("the sample disc does not boot");
    hle::initOsThreads();
    hle::initOsMisc();
    hle::initCard();
    hle::initPad();
    std::string reason;
    if (!guest::loadModule(std::string(QV_SAMPLE_DIR) + "/psqt_game.so", &reason)) return reason;
    sampleGameThread() = std::thread([] { sched::runMainThread(sample::kScenarioPingPong); });
    if (!waitFor([] { return sample::loadHandshake(guest::ramAt(sample::kPingIdle)) == 1; }))
      return std::string("the ping-pong threads did not start");
    return std::string();
  }();
  return error;
}

// Ends the guest threads and joins the game thread (the bench's main calls it
// once every benchmark ran).
inline void stopSampleGuest() {
  if (!sampleGameThread().joinable()) return;
  sched::shutdown();
  sampleGameThread().join();
}

}  // namespace qvbench
