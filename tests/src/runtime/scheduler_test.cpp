#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "guest_scenario.h"
#include "runtime/guest_call.h"
#include "runtime/scheduler_internal.h"
#include "sample/layout.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::runInChild;
using qvtest::transcript;
using qvtest::waitUntil;

// Runs a scenario whose main thread returns; the transcript, or why there is none.
std::string runToEnd(uint32_t entry) {
  std::string error;
  if (!qvtest::prepareGuest(&error)) return "module: " + error;
  qvtest::GameThread game(entry);
  if (!waitUntil([&] { return game.returned(); })) return "STUCK " + transcript();
  return transcript();
}

bool logShows(const std::string& text) {
  return qvtest::readText("/proc/self/fd/2").find(text) != std::string::npos;
}

using qvtest::countOf;

// Host code standing in for the main guest thread: with an entry that was not
// recompiled runMainThread returns at once, and its thread stays current. The
// body's text, or "STUCK" with the transcript when it does not end in time.
std::string onHostMainThread(const std::function<std::string(guest::Ctx&)>& body) {
  std::string error;
  if (!qvtest::prepareGuest(&error)) return "module: " + error;
  std::atomic<bool> done{false};
  std::string result;
  std::thread game([&] {
    sched::runMainThread(0x80001234);
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    try {
      result = body(ctx);
    } catch (const sched::ThreadExit&) {
      result = "ended by shutdown";
    }
    done = true;
  });
  if (!waitUntil([&] { return done.load(); })) result = "STUCK " + transcript();
  sched::shutdown();
  game.join();
  return result;
}

// Guest-side join, as the SDK's OSJoinThread does it, from host code.
void joinThread(guest::Ctx& ctx, uint32_t i) {
  const uint32_t record = sample::threadRecord(i);
  while (guest::load16(record + sched::kRecordState) != sched::kGuestMoribund)
    sched::sleepThread(ctx, record + sample::kRecordJoinQueue);
}

void note(guest::Ctx& ctx, const char* tag) {
  guest::call(ctx, sample::kNoteEvent, sample::event(tag));
}

struct Scenario {
  const char* name;
  uint32_t entry;
  const char* expected;
};

// Each catches a wrong pick (priority, ties, preference of the caller), a
// switch that happens or fails to happen, a wrong suspend count, or guest
// thread records that do not show the state, suspend count, priority and
// exit value the scheduler holds.
const Scenario kScenarios[] = {
    {"PriorityOrder", sample::kScenarioPriority,
     "[cur=main main:2/0/16 T0:1/1/24 T1:1/1/20 T2:1/1/28 T3:1/1/10] T3 M "
     "[cur=main main:2/0/16 T0:1/0/24 T1:1/0/20 T2:1/0/28 T3:8/0/10=5433] T1 T0 T2 M2 "
     "[cur=main T0:8/0/24=5430 T1:8/0/20=5431 T2:8/0/28=5432] D E T4 Y R L0 P "
     "[cur=main main:2/0/16 T5:1/0/24] L1 J"},
    {"RoundRobinAtEqualPriority", sample::kScenarioRoundRobin,
     "A0 a0 B0 b0 A1 a1 B1 b1 A2 a2 B2 b2 A. B. M [cur=main main:2/0/16 T0:8/0/20=0 T1:8/0/20=0]"},
    {"SuspendResumeCounts", sample::kScenarioSuspend,
     "S0 R1 [cur=main T0:1/1/10 T1:1/1/20] R1 S0 S1 [cur=main T1:1/2/20] R2 [cur=main T1:1/1/20] "
     "s0 R1 R1 T1 M [cur=main main:2/0/16 T0:8/0/10=0 T1:8/0/20=5431]"},
    {"SleepAndWakeOnQueues", sample::kScenarioSleepWake,
     "A0 B0 C0 M [cur=main main:2/0/16 T0:4/0/18 T1:4/0/20 T2:1/0/22] "
     "[cur=main T0:1/0/18 T1:1/0/20 T2:1/0/22] A1 B1 C1 M2 "
     "[cur=main main:2/0/16 T0:8/0/18=41 T1:8/0/20=42 T2:8/0/22=43]"},
    {"ExitWithJoinAndByReturn", sample::kScenarioExitJoin,
     "J M [cur=main T0:8/0/20=4A] Rt M2 [cur=main main:2/0/16 T1:8/0/10=55]"},
};

class SchedulerScenario : public testing::TestWithParam<Scenario> {};

TEST_P(SchedulerScenario, GuestSeesTheExpectedRunOrderAndRecords) {
  const Scenario& scenario = GetParam();
  const qvtest::ChildResult child = runInChild([&] { return runToEnd(scenario.entry); });
  ASSERT_TRUE(child.finished) << "scenario did not end in time\n" << child.log;
  EXPECT_EQ(child.status, 0) << child.log;
  EXPECT_EQ(child.output, scenario.expected) << child.log;
  EXPECT_EQ(child.log.find("warn]"), std::string::npos) << child.log;
}

INSTANTIATE_TEST_SUITE_P(Sample, SchedulerScenario, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a cancel that runs something at once, a cancelled sleeper whose host
// thread never unwinds, and a replacement that warns about a dead thread or
// stays silent about a live one.
TEST(Scheduler, CancelOfASleepingThreadAndReplacement) {
  const qvtest::ChildResult child = runInChild([] {
    std::string text = runToEnd(sample::kScenarioCancel);
    // The cancelled sleeper's host thread unwinds once it wakes.
    const bool ended = waitUntil([] { return logShows("guest thread 80201000 ended"); });
    sched::Thread* replaced = sched::findThread(sample::threadRecord(1));
    text += ended ? " |ended" : " |not-ended";
    text += replaced && replaced->priority == 21 ? " |new" : " |old";
    return text;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "Z0 M [cur=main T0:4/0/10] C [cur=main main:2/0/16 T0:8/0/10=0] W "
            "[cur=main T0:1/1/22 T1:1/1/21] |ended |new")
      << child.log;
  EXPECT_EQ(countOf(child.log, "info] OSCancelThread 80201000"), 1u) << child.log;
  EXPECT_EQ(countOf(child.log, "warn] OSCreateThread 80201320: thread still alive, replacing it"), 1u)
      << child.log;
  EXPECT_EQ(countOf(child.log, "warn]"), 1u) << child.log;
  EXPECT_EQ(countOf(child.log, "guest thread 80201000 ended"), 1u) << child.log;
}

// Catches a main-thread exit that returns to the game thread, or that leaves
// its record without the moribund state and the exit value.
TEST(Scheduler, MainThreadExitParksTheGameThread) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    qvtest::GameThread game(sample::kScenarioMainExit);
    const bool exited = waitUntil(
        [] { return qvtest::mainThreadState() == sched::kDead; });
    // Give a wrongly returning game thread the chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char tail[64];
    std::snprintf(tail, sizeof tail, " exited=%d returned=%d value=%X", exited, game.returned(),
                  guest::load32(sample::kMainRecord + sched::kRecordExitValue));
    return transcript() + tail;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "M exited=1 returned=0 value=77") << child.log;
  EXPECT_NE(child.log.find("info] main guest thread exited (00000077)"), std::string::npos)
      << child.log;
}

// Catches a shutdown that leaves a guest thread, the idle thread or the game
// thread running (its join never returns and the child is killed), with guest
// threads asleep and with a main thread parked after its own exit.
TEST(Scheduler, ShutdownEndsEveryThreadOfTheRuntime) {
  for (const uint32_t entry : {sample::kScenarioPingPong, sample::kScenarioMainExit}) {
    SCOPED_TRACE(entry);
    const qvtest::ChildResult child = runInChild([entry] {
      std::string error;
      if (!qvtest::prepareGuest(&error)) return "module: " + error;
      std::atomic<bool> returned{false};
      std::thread game([&] {
        sched::runMainThread(entry);
        returned = true;
      });
      const bool parked = waitUntil([] {
        const int32_t state = qvtest::mainThreadState();
        return state == sched::kWaiting || state == sched::kDead;
      });
      sched::shutdown();
      game.join();
      return std::string(parked ? "parked" : "running") + (returned ? " returned" : "");
    });
    ASSERT_TRUE(child.finished) << child.log;
    EXPECT_EQ(child.output, "parked returned") << child.log;
    if (entry != sample::kScenarioPingPong) continue;
    EXPECT_EQ(countOf(child.log, "guest thread 80201000 ended"), 1u) << child.log;
    EXPECT_EQ(countOf(child.log, "guest thread 80201320 ended"), 1u) << child.log;
  }
}

// Catches a game thread that starts after shutdown and registers a main
// thread nothing would ever end: its join never returns (the child is killed).
TEST(Scheduler, GameThreadStartingAfterShutdownRunsNothing) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    sched::shutdown();
    std::thread game([] { sched::runMainThread(sample::kScenarioPingPong); });
    game.join();
    return "returned, main " + std::to_string(qvtest::mainThreadState()) + ", events \"" + transcript() + "\"";
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "returned, main -1, events \"\"") << child.log;
}

// Catches a dump that blocks, skips the running thread, or walks the back
// chain past a non-increasing link.
TEST(Scheduler, DumpShowsThreadsWithTheirBackChain) {
  const qvtest::ChildResult child = runInChild([] {
    std::string text = runToEnd(sample::kScenarioExitJoin);
    if (!waitUntil([] {
          return logShows("guest thread 80201000 ended") && logShows("guest thread 80201320 ended");
        }))
      return text + " |threads did not end";
    // Frames above main's stack pointer: one return address, then a link that goes down.
    const uint32_t r1 = sample::kStackTop;
    guest::store32(r1, r1 + 0x40);
    guest::store32(r1 + 0x44, 0x80003140);
    guest::store32(r1 + 0x40, r1 + 0x20);
    guest::store32(r1 + 0x24, 0x8000DEAD);
    sched::dumpThreads();
    return text;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_NE(child.log.find("error] stack 80202400 (running) prio 16 state 0 susp 0 queue 00000000 "
                           "lr 00000000: 80003140\n"),
            std::string::npos)
      << child.log;
  // Ended threads have no context and are left out.
  EXPECT_EQ(child.log.find("stack 80201000"), std::string::npos) << child.log;
}

// Catches a release that keeps the CPU, a reacquire that does not take it
// back at once when nothing runs, or that never gets it from a running thread.
TEST(Scheduler, ReleaseAndReacquireAroundBlockingHostWork) {
  const qvtest::ChildResult child = runInChild([] {
    return onHostMainThread([](guest::Ctx& ctx) {
      std::string problem;
      // Nothing else runs when main takes the CPU back.
      sched::Thread* t0 = sched::createThread(sample::threadRecord(0), sample::kNoteAndFinish,
                                              sample::event("T0"), sample::threadStackTop(0), 20);
      sched::resumeThread(t0);
      sched::releaseCpu();
      if (!waitUntil([&] { return qvtest::schedulerState(t0) == sched::kDead; })) problem += " T0 stuck";
      sched::reacquireCpu();
      note(ctx, "M1");
      // A running thread gives the CPU back at its next safe point.
      sched::resumeThread(sched::createThread(sample::threadRecord(1), sample::kSpinUntilHost, 'S',
                                              sample::threadStackTop(1), 20));
      sched::releaseCpu();
      if (!waitUntil([] { return qvtest::handshake(sample::kGuestStep) == 1; })) problem += " T1 stuck";
      sched::reacquireCpu();
      note(ctx, "M2");
      qvtest::setHandshake(sample::kHostStep, 1);
      joinThread(ctx, 1);
      note(ctx, "M3");
      return transcript() + problem;
    });
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "T0 M1 S0 M2 S1 M3") << child.log;
  EXPECT_NE(child.log.find("error] entry point 80001234 was not recompiled"), std::string::npos)
      << child.log;
}

// Catches a joiner that sleeps for ever: the thread's end (its function
// returning, or a cancel from an interrupt callback) must wake the record's
// join queue as the SDK's exit and cancel do.
TEST(Scheduler, JoinersWakeWhenTheThreadEnds) {
  const qvtest::ChildResult child = runInChild([] {
    return onHostMainThread([](guest::Ctx& ctx) {
      // Below main's priority, so main is asleep on the join queue when it ends.
      sched::resumeThread(sched::createThread(sample::threadRecord(0), sample::kReturnArgument, 0x55,
                                              sample::threadStackTop(0), 20));
      joinThread(ctx, 0);
      note(ctx, "J0");
      sched::Thread* sleeper = sched::createThread(sample::threadRecord(1), sample::kSleepOnQueue, 'Z',
                                                   sample::threadStackTop(1), 20);
      sched::resumeThread(sleeper);
      sched::postInterrupt([sleeper](guest::Ctx&) { sched::cancelThread(sleeper); });
      joinThread(ctx, 1);
      note(ctx, "J1");
      return transcript();
    });
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "Rt J0 Z0 J1") << child.log;
}

// Catches a reacquire by a thread cancelled while it blocked in host code that
// brings it back to life: it must unwind with its record still moribund and
// never become the current thread again.
TEST(Scheduler, ThreadCancelledWhileReleasedUnwindsAtReacquire) {
  const qvtest::ChildResult child = runInChild([] {
    return onHostMainThread([](guest::Ctx&) {
      guest::store32(sched::kCurrentThreadWord, sample::kMainRecord);
      sched::Thread* main = sched::findThread(sample::kMainRecord);
      sched::releaseCpu();
      guest::store32(sched::kCurrentThreadWord, 0);
      sched::postInterrupt([main](guest::Ctx&) { sched::cancelThread(main); });
      const bool cancelled = waitUntil([main] { return qvtest::schedulerState(main) == sched::kDead; });
      bool unwound = false;
      try {
        sched::reacquireCpu();
      } catch (const sched::ThreadExit&) {
        unwound = true;
      }
      char text[96];
      std::snprintf(text, sizeof text, "cancelled=%d unwound=%d state=%u current=%08X", cancelled,
                    unwound, guest::load16(sample::kMainRecord + sched::kRecordState),
                    guest::load32(sched::kCurrentThreadWord));
      return std::string(text);
    });
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "cancelled=1 unwound=1 state=8 current=00000000") << child.log;
}

// Catches a dump that waits for ever on a scheduler mutex that never comes
// free (a crash report from a deadlocked runtime must still finish).
TEST(Scheduler, DumpGivesUpOnAHeldLock) {
  std::mutex handOver;
  std::condition_variable changed;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard scheduler(sched::detail::schedulerMutex());
    std::unique_lock lock(handOver);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
  });
  {
    std::unique_lock lock(handOver);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
  }
  testing::internal::CaptureStderr();
  sched::dumpThreads();
  const std::string out = testing::internal::GetCapturedStderr();
  {
    std::lock_guard lock(handOver);
    release = true;
  }
  changed.notify_all();
  holder.join();
  EXPECT_NE(out.find("error] scheduler lock held for over 1 s (deadlock?); running 00000000\n"),
            std::string::npos)
      << out;
}

}  // namespace
