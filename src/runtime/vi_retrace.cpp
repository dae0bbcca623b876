// The retrace thread and the retrace interrupt it posts.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "gx/game_hooks.h"
#include "hle/pad_input_frames.h"
#include "platform/thread_platform.h"
#include "runtime/boot.h"
#include "runtime/guest_call.h"
#include "runtime/log.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/interrupts.h"
#include "runtime/main_loop_state.h"
#include "runtime/module.h"
#include "runtime/retrace_debug.h"
#include "runtime/time_base.h"
#include "runtime/vi.h"

namespace hw {

namespace {

constexpr uint32_t kContextBlockSize = 712;
constexpr int64_t kMaxCatchUpNs = 50'000'000;
constexpr int64_t kStallNs = 20'000'000;

std::atomic<int64_t> g_nextRetrace{0};
std::atomic<uint32_t> g_retraces{0};
std::atomic<uint32_t> g_dropped{0};

// On the guest CPU, interrupts disabled.
void retraceInterrupt(guest::Ctx& ctx, uint32_t contextBlock) {
  // fetch_add gives the count before the increment, so the first retrace is number 0 for the debug
  // hook while retraceCount() already reads 1.
  const uint32_t retrace = g_retraces.fetch_add(1, std::memory_order_relaxed);
  runRetraceDebug(retrace);
  applyGamePatches();
  countInputFrame();
  const uint32_t handler = guest::call(ctx, osGetInterruptHandler, kInterruptVi);
  // With no handler the retrace still counts, and the patches and the input frame above have run,
  // but no display interrupt is raised.
  if (handler == 0) return;
  raiseDisplayInterrupt();
  guest::call(ctx, handler, kInterruptVi, contextBlock);
}

[[noreturn]] void viRetraceThread() {
  platform::setCurrentThreadName("VI retrace");
  int64_t next = guest::steadyNowNs() + kFieldNs;
  g_nextRetrace.store(next);
  const uint32_t contextBlock = guest::allocReserved(kContextBlockSize);
  if (contextBlock == 0) std::abort();  // allocReserved logged the FATAL line
  for (;;) {
    guest::sleepUntilNs(next);
    const int64_t now = guest::steadyNowNs();
    uint32_t speed = guest::timeBaseSpeed();
    const uint32_t wanted = std::max<uint32_t>(fastForwardSpeed.load(), 1);
    if (wanted != speed) {
      guest::setTimeBaseSpeed(wanted);
      speed = wanted;
    }
    // The deadline advances from the previous deadline, not from the wake-up time, so late
    // wake-ups do not add up to drift. It moves on even when the field is dropped below, so a
    // pause leaves no backlog to replay.
    next = followingRetrace(next, now, speed);
    g_nextRetrace.store(next);
    if (gamePaused.load() || guestStalled(now)) {
      g_dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    sched::postInterrupt([contextBlock](guest::Ctx& ctx) { retraceInterrupt(ctx, contextBlock); });
  }
}

}  // namespace

void startViRetrace() {
  // Resolved before the thread starts, because retraceInterrupt calls through it.
  osGetInterruptHandler = guest::findSymbol("__OSGetInterruptHandler");
  if (osGetInterruptHandler == 0) {
    logMessage(kLogFatal, "VI retrace: the game module has no __OSGetInterruptHandler");
    std::abort();
  }
  std::thread(viRetraceThread).detach();
}

int64_t nextRetraceTime() { return g_nextRetrace.load(); }

int64_t followingRetrace(int64_t next, int64_t now, uint32_t speed) {
  // speed must not be 0; the thread passes at least 1. At speed 4 with `now` 60 ms past the new
  // deadline, the deadline jumps to `now`; at 40 ms past it stays, and the missed fields are made
  // up. Speed 1 never skips ahead.
  next += kFieldNs / speed;
  if (speed >= 2 && now > next + kMaxCatchUpNs) next = now;
  return next;
}

uint32_t retraceCount() { return g_retraces.load(std::memory_order_relaxed); }
uint32_t droppedFieldCount() { return g_dropped.load(std::memory_order_relaxed); }

bool guestStalled(int64_t now) {
  static const bool noFreeze = std::getenv("PSQT_NO_STALL_FREEZE") != nullptr;
  // 0 means no wait is running. A wait begun 25 ms before `now` counts as a stall, one of exactly
  // 20 ms does not.
  const int64_t since = gxHandoffWaitStart.load();
  return !noFreeze && since != 0 && now - since > kStallNs;
}

}  // namespace hw
