#include "runtime/interrupts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "guest_scenario.h"
#include "runtime/crash.h"
#include "runtime/disc.h"
#include "runtime/guest_call.h"
#include "runtime/trace.h"
#include "runtime/word_watch.h"
#include "sample/layout.h"
#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::captureLog;
using qvtest::countOf;
using qvtest::runInChild;
using qvtest::transcript;
using qvtest::waitUntil;

bool guestStepIs(uint32_t step) { return qvtest::handshake(sample::kGuestStep) == step; }

sched::InterruptCallback noteCallback(const char* tag, std::atomic<int>* runs) {
  return [tag, runs](guest::Ctx& ctx) {
    runs->fetch_add(1);
    guest::call(ctx, sample::kNoteEvent, sample::event(tag));
  };
}

// Catches callbacks that run while EE is clear, run out of order or twice,
// run with EE still set, or miss a safe point once EE is set; and a hardware
// interrupt that does not reach the game's handler through
// __OSGetInterruptHandler.
TEST(Interrupts, RunOnlyWithEeSetInPostingOrder) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    // One frame above main's stack pointer, for the back trace a callback takes.
    guest::store32(sample::kStackTop, sample::kStackTop + 0x40);
    guest::store32(sample::kStackTop + 0x44, 0x80003140);
    std::atomic<int> runs{0};
    std::atomic<bool> eeInside{false};
    std::string backtrace;
    qvtest::GameThread game(sample::kScenarioInterrupts);
    if (!waitUntil([] { return guestStepIs(1); })) return "STUCK at 1 " + transcript();
    std::thread poster([&] {
      for (const char* tag : {"I1", "I2", "I3"}) {
        sched::postInterrupt([tag, &runs, &eeInside](guest::Ctx& ctx) {
          runs.fetch_add(1);
          if (ctx.msr & guest::kMsrEe) eeInside = true;
          guest::call(ctx, sample::kNoteEvent, sample::event(tag));
        });
      }
    });
    poster.join();
    qvtest::setHandshake(sample::kHostStep, 1);
    if (!waitUntil([] { return guestStepIs(2); })) return "STUCK at 2 " + transcript();
    sched::postInterrupt(hw::interruptCallback(sample::kInterruptPiVi, 0));
    sched::postInterrupt([&](guest::Ctx& ctx) {
      runs.fetch_add(1);
      backtrace = sched::formatGuestBacktrace();
      uint32_t frames[4] = {};
      const uint32_t count = sched::captureGuestBacktrace(frames, 4);
      char captured[64];
      std::snprintf(captured, sizeof captured, " captured %u %X %X, %u", count, frames[0], frames[1],
                    sched::captureGuestBacktrace(frames, 1));
      backtrace += captured;
      guest::call(ctx, sample::kNoteEvent, sample::event("I4"));
    });
    qvtest::setHandshake(sample::kHostStep, 2);
    if (!waitUntil([&] { return game.returned(); })) return "STUCK at 3 " + transcript();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return transcript() + " runs=" + std::to_string(runs.load()) +
           " retrace=" + std::to_string(guest::load32(sample::kRetraceCount)) +
           " ee=" + std::to_string(eeInside.load()) + " bt=" + backtrace;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "D I1 I2 I3 E I4 F runs=4 retrace=1 ee=0 bt=lr 00000000: 80003140 captured 2 0 80003140, 1")
      << child.log;
}

// Catches a post that does not wake the idle thread, delivery on anything but
// a copy of the main context on the idle stack with MSR 0, and an idle thread
// that keeps the CPU from the thread its callback woke.
TEST(Interrupts, IdleThreadDeliversWhenEveryThreadWaits) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    const uint32_t stackBase = guest::load32(0x80000034);  // arena high: the reserved window
    if (stackBase != 0x81800000 - ((bootDisc.fstSize + 31) & ~31u) - 0x11000)
      return std::string("no reserved window");
    qvtest::GameThread game(sample::kScenarioIdleDelivery);
    if (!waitUntil([] {
          return qvtest::mainThreadState() == sched::kWaiting;
        }))
      return "STUCK " + transcript();
    guest::Ctx seen{};
    std::atomic<int> runs{0};
    sched::postInterrupt([&](guest::Ctx& ctx) {
      runs.fetch_add(1);
      seen = ctx;
      guest::call(ctx, sample::kNoteEvent, sample::event("I"));
      guest::call(ctx, sample::kWakeQueue, sample::kQueueIdle);
    });
    if (!waitUntil([&] { return game.returned(); })) return "STUCK after post " + transcript();
    char facts[128];
    std::snprintf(facts, sizeof facts, " runs=%d r1=+%X msr=%X r13=%08X", runs.load(),
                  seen.gpr[1] - stackBase, seen.msr, seen.gpr[13]);
    return transcript() + facts;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "I W runs=1 r1=+FFC0 msr=0 r13=80108000") << child.log;
}

// Aborted: by the signal, or through the crash report when a test before
// installed its handlers in this process.
bool endedByAbort(const qvtest::ChildResult& child) {
  return child.finished ? child.status == diag::kCrashExitStatus
                        : WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT;
}

// Catches an idle thread that runs without a guest stack of its own
// (callbacks would run at 0x0000FFC0, over the game's memory): with the
// reserved window used up it stops with a clear FATAL line.
TEST(Interrupts, IdleThreadWithoutAStackStops) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    while (guest::allocReserved(0x1000) != 0) {
    }
    qvtest::GameThread game(sample::kScenarioIdleDelivery);
    waitUntil([] { return false; }, std::chrono::milliseconds(3000));
    return std::string("still running");
  });
  EXPECT_TRUE(endedByAbort(child)) << child.status << child.log;
  EXPECT_NE(child.log.find("FATAL] idle thread: no guest stack of 65536 bytes in the reserved guest memory"),
            std::string::npos)
      << child.log;
}

// Catches a sleep inside a callback on the idle thread hanging for ever (the
// idle thread is in no thread list, so nothing wakes it): a guest trap instead.
TEST(Interrupts, SleepOnTheIdleThreadTraps) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    qvtest::GameThread game(sample::kScenarioIdleDelivery);
    if (!waitUntil([] { return qvtest::mainThreadState() == sched::kWaiting; }))
      return "STUCK " + transcript();
    sched::postInterrupt([](guest::Ctx& ctx) { sched::sleepThread(ctx, 0x80203000); });
    waitUntil([] { return false; }, std::chrono::milliseconds(3000));
    return std::string("still running");
  });
  EXPECT_TRUE(endedByAbort(child)) << child.status << child.log;
  EXPECT_NE(child.log.find("FATAL] guest trap 'OSSleepThread in an interrupt callback on the idle thread'"),
            std::string::npos)
      << child.log;
}

// Catches a switch inside a callback (the woken thread would run before the
// rest of the queue) and a missing reschedule once delivery ends.
TEST(Interrupts, WokenHigherPriorityThreadRunsAfterTheWholeQueue) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    std::atomic<int> runs{0};
    qvtest::GameThread game(sample::kScenarioIrqWake);
    if (!waitUntil([] { return guestStepIs(1); })) return "STUCK " + transcript();
    sched::postInterrupt([&](guest::Ctx& ctx) {
      runs.fetch_add(1);
      guest::call(ctx, sample::kWakeQueue, sample::kQueueA);
      guest::call(ctx, sample::kNoteEvent, sample::event("I1"));
    });
    sched::postInterrupt(noteCallback("I2", &runs));
    qvtest::setHandshake(sample::kHostStep, 1);
    if (!waitUntil([&] { return game.returned(); })) return "STUCK after post " + transcript();
    return transcript() + " runs=" + std::to_string(runs.load());
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "H0 I1 I2 H1 M J runs=2") << child.log;
}

// Catches a wrong frame (alignment, size, missing back-chain link), arguments
// in the wrong registers, a non-zero link register, a lost result, or a
// caller context changed by the call.
TEST(GuestCall, BuildsTheFrameAndReturnsR3) {
  guest::initMemory();
  std::memset(guest::ram, 0, guest::kRamSize);
  qvtest::registerSampleImports();
  std::string error;
  ASSERT_TRUE(guest::loadModule(std::string(QV_SAMPLE_DIR) + "/psqt_game.so", &error)) << error;
  guest::Ctx ctx{};
  for (uint32_t i = 0; i < 32; ++i) ctx.gpr[i] = 0x1000 + i;
  ctx.gpr[1] = 0x81000004;  // 4 above a multiple of 16
  ctx.lr = 0x80003144;
  ctx.msr = guest::kMsrEe;
  const guest::Ctx before = ctx;

  EXPECT_EQ(guest::call(ctx, sample::kFrameProbe, 7u, 9u), 16u);
  EXPECT_EQ(guest::load32(sample::kProbe), 0x81000004u - 4 - 1024);  // the callee's r1
  EXPECT_EQ(guest::load32(sample::kProbe + 4), 0x81000004u);         // its back-chain link
  EXPECT_EQ(guest::load32(sample::kProbe + 8), 7u);
  EXPECT_EQ(guest::load32(sample::kProbe + 12), 9u);
  EXPECT_EQ(guest::load32(sample::kProbe + 16), 0u);  // lr
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  guest::unloadModule();
}

// Catches a wrong list parse (counts, skipped entries, the 64-word cap), a
// first check that logs, a change that is missed or logged without the
// trace ring, and logging past 200 changes.
TEST(WordWatch, LogsChangesAfterTheFirstCheck) {
  guest::initMemory();
  std::memset(guest::ram, 0, guest::kRamSize);
  EXPECT_EQ(diag::WordWatch("80200400+2,80200500,80200600+0").size(), 3u);
  EXPECT_EQ(diag::WordWatch("80000000+100").size(), 64u);
  EXPECT_TRUE(diag::WordWatch("").empty());

  diag::WordWatch watch("80200400+2,80200500");
  guest::store32(0x80200404, 3);
  EXPECT_EQ(captureLog([&] { watch.check(); }), "");
  guest::store32(0x80200404, 5);
  std::string out = captureLog([&] { watch.check(); });
  EXPECT_EQ(countOf(out, "info] watchw 80200404: 00000003 -> 00000005 frame 0 at ?\n"), 1u) << out;
  EXPECT_EQ(countOf(out, "error] trace current (loop"), 1u) << out;
  EXPECT_EQ(countOf(out, "\n"), 2u) << out;
  EXPECT_EQ(captureLog([&] { watch.check(); }), "");

  out = captureLog([&] {
    for (uint32_t i = 0; i < 205; ++i) {
      guest::store32(0x80200500, 100 + i);
      watch.check();
    }
  });
  EXPECT_EQ(countOf(out, "watchw 80200500"), 199u);  // 200 in all, one logged above
  std::memset(guest::ram, 0, guest::kRamSize);
}

// Catches a registry that loses order, prints rings it no longer holds, or
// removes the wrong entry.
TEST(TraceRegistry, PrintsRegisteredRingsInOrder) {
  diag::registerTraceThread("first");
  std::string out;
  std::thread other([&] {
    diag::registerTraceThread("second");
    out = captureLog([] { diag::printAllTraces(); });
    diag::unregisterTraceThread();
  });
  other.join();
  const size_t first = out.find("trace first (loop 00000000; oldest first):\n");
  const size_t second = out.find("trace second (loop 00000000; oldest first):\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second) << out;
  out = captureLog([] { diag::printAllTraces(); });
  EXPECT_EQ(out.find("second"), std::string::npos) << out;
  diag::unregisterTraceThread();
  EXPECT_EQ(captureLog([] { diag::printAllTraces(); }).find("first"), std::string::npos);
}

// The child side of the start-up switch tests: runs only when started by them.
TEST(StartUpSwitchChild, Run) {
  const char* mode = std::getenv("QV_SCHED_SWITCH_CHILD");
  if (!mode) GTEST_SKIP() << "runs only inside a start-up switch child";
  std::string error;
  if (!qvtest::prepareGuest(&error)) {
    std::fprintf(stderr, "module: %s\n", error.c_str());
    std::_Exit(1);
  }
  {
    qvtest::GameThread game(std::string(mode) == "watch" ? sample::kWarmUp : sample::kScenarioSleepWake);
    const bool done = waitUntil([&] { return game.returned(); });
    std::fprintf(stderr, "child done=%d irqPending=%u\n", done, guest::irqPending.load());
    std::fflush(stderr);
  }
  std::_Exit(0);
}

// Catches a word watch that never runs at safe points (the pending word not
// kept set), logs the first check, or logs a change without the back trace
// and the trace ring.
TEST(StartUpSwitch, WordWatchLogsChangesAtSafePoints) {
  // main's warm-up fills the buffer's first half, then copies it into the watched second half.
  const std::string out = qvtest::runSelf("StartUpSwitchChild.Run",
                                          {"QV_SCHED_SWITCH_CHILD=watch", "PSQT_WATCHW=80100080+1"});
  EXPECT_NE(out.find("child done=1 irqPending=1"), std::string::npos) << out;
  char line[96];
  std::snprintf(line, sizeof line, "info] watchw 80100080: 00000000 -> A5A5A5A5 frame 0 at lr %08X:\n",
                sample::kWarmUpCopyReturn);
  const size_t change = out.find(line);
  ASSERT_NE(change, std::string::npos) << out;
  EXPECT_NE(out.find("error] trace current (loop", change), std::string::npos) << out;
  EXPECT_EQ(countOf(out, "watchw"), 1u) << out;
}

// Catches sleep and wake-up log lines that are missing, name the wrong
// threads or count the wrong sleepers, or appear for other queues.
TEST(StartUpSwitch, SchedLogFollowsOneQueue) {
  const std::string out = qvtest::runSelf("StartUpSwitchChild.Run",
                                          {"QV_SCHED_SWITCH_CHILD=sleeplog", "PSQT_SCHED_LOG=80203000"});
  EXPECT_NE(out.find("child done=1 irqPending=0"), std::string::npos) << out;
  EXPECT_NE(out.find("info] sched: 80201000 sleeps on 80203000 (msr 8000, irqDepth 0, irqs queued 0)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("info] sched: 80201320 sleeps on 80203000 (msr 8000, irqDepth 0, irqs queued 0)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("info] sched: wakeup 80203000 by thread 80202400 (irqDepth 0): 2 waiting, running 80202400\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(countOf(out, "sched: "), 3u) << out;
}

}  // namespace
