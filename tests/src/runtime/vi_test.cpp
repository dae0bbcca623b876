#include "runtime/vi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "guest_scenario.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/hw.h"
#include "runtime/main_loop_state.h"
#include "runtime/time_base.h"
#include "sample/layout.h"
#include "sample/os_layout.h"

namespace {

using qvtest::runInChild;
using qvtest::waitUntil;

// Catches a beam that does not start at line 1, clock 1, a wrong line length
// or field height, and reads outside the field that are not clamped.
TEST(Vi, BeamPositionWithinTheField) {
  struct Case {
    int64_t ns;
    uint16_t vct, hct;
  } cases[] = {
      {0, 1, 1},
      {-5, 1, 1},
      {8'341'666, 132, 429},  // half a field
      {hw::kFieldNs - 1, 263, 858},
      {hw::kFieldNs + 1'000'000, 263, 858},
      {63'360, 1, 857},
      {63'361, 1, 858},  // the last clock of line 1
      {63'436, 2, 1},
  };
  for (const Case& c : cases) {
    const hw::Beam beam = hw::beamAt(c.ns);
    EXPECT_EQ(beam.vct, c.vct) << c.ns;
    EXPECT_EQ(beam.hct, c.hct) << c.ns;
  }
}

// Catches a speed-1 grid that jumps after a stall (missed fields must follow
// at once, one per pass) and fast-forward that tries to catch up more than 50 ms.
TEST(Vi, RetraceGridAfterAStall) {
  const int64_t start = 1'000'000'000;
  const int64_t now = start + 200'000'000;
  int64_t next = start;
  int passes = 0;
  while (next <= now) {
    next = hw::followingRetrace(next, now, 1);
    ++passes;
  }
  EXPECT_EQ(next, start + 12 * hw::kFieldNs);
  EXPECT_EQ(passes, 12);
  EXPECT_EQ(hw::followingRetrace(start, now, 2), now);
  EXPECT_EQ(hw::followingRetrace(start, start + 10'000'000, 4), start + 4'170'833);
  EXPECT_EQ(hw::followingRetrace(start, start + 54'170'834, 4), start + 54'170'834);
  EXPECT_EQ(hw::followingRetrace(start, start + 54'170'833, 4), start + 4'170'833);
}

// Catches register byte order, sizes, and an offset that is not wrapped to
// the 256-byte file.
TEST(Vi, RegisterFileIsBigEndian) {
  hw::viWrite(0x2010, 0x11223344, 4);
  EXPECT_EQ(hw::viRead(0x2010, 4), 0x11223344u);
  EXPECT_EQ(hw::viRead(0x2011, 2), 0x2233u);
  EXPECT_EQ(hw::viRead(0x2013, 1), 0x44u);
  hw::viWrite(0x2012, 0xABCD, 2);
  EXPECT_EQ(hw::viRead(0x2010, 4), 0x1122ABCDu);
  hw::viWrite(0x21FF, 0x5566, 2);  // the last byte, then the first
  EXPECT_EQ(hw::viRead(0x20FF, 1), 0x55u);
  EXPECT_EQ(hw::viRead(0x2000, 1), 0x66u);
}

// Catches a stall stamp that counts before 20 ms or while 0.
TEST(Vi, GuestStallAfterTwentyMilliseconds) {
  const int64_t now = 5'000'000'000;
  gxHandoffWaitStart = 0;
  EXPECT_FALSE(hw::guestStalled(now));
  gxHandoffWaitStart = now - 20'000'000;
  EXPECT_FALSE(hw::guestStalled(now));
  gxHandoffWaitStart = now - 20'000'001;
  EXPECT_TRUE(hw::guestStalled(now));
  gxHandoffWaitStart = 0;
}

// The child side of the switch test below: runs only when started by it.
TEST(ViSwitchChild, Run) {
  if (!std::getenv("QV_VI_SWITCH_CHILD")) GTEST_SKIP() << "runs only inside a switch child";
  gxHandoffWaitStart = 1;
  std::fprintf(stderr, "guest %s\n", hw::guestStalled(5'000'000'000) ? "stalled" : "free");
  std::fflush(stderr);
  std::_Exit(0);
}

// Catches PSQT_NO_STALL_FREEZE being ignored (it is read once per process).
TEST(Vi, NoStallFreezeSwitch) {
  const std::string out =
      qvtest::runSelf("ViSwitchChild.Run", {"QV_VI_SWITCH_CHILD=1", "PSQT_NO_STALL_FREEZE=1"});
  EXPECT_NE(out.find("guest free\n"), std::string::npos) << out;
}

// The retrace thread's step in host time, from the retrace times it
// publishes: two passes in a row are one step apart; times the test thread
// saw further apart span more passes, or a grid moved on after a late pass.
// Waits for a pair in a row at this speed; the smallest step seen.
int64_t retraceStep(uint32_t speed) {
  int64_t step = 0, seen = hw::nextRetraceTime();
  waitUntil([&] {
    const int64_t next = hw::nextRetraceTime();
    if (next != seen) {
      step = step == 0 ? next - seen : std::min(step, next - seen);
      seen = next;
    }
    return step != 0 && step < 2 * (hw::kFieldNs / speed);
  });
  return step;
}

// The frame messages the worker has logged so far, read while the game runs.
uint64_t framesTaken() {
  return qvtest::whileGameRuns([] {
    const uint32_t count = std::min(guest::load32(sample::kWorkerLog), sample::kWorkerLogCapacity);
    uint64_t frames = 0;
    for (uint32_t i = 0; i < count; ++i)
      frames += (guest::load32(sample::kWorkerLog + 4 + 12 * i) & 0xFF000000) == sample::kMessageFrame;
    return frames;
  });
}

// The sample guest with the VI mapped and the retrace thread started, then
// its main thread at `entry`; null (with the reason) when it cannot load.
// `frames` goes to the game loop's frame count.
std::unique_ptr<qvtest::GameThread> startWithRetraces(uint32_t entry, std::string* error,
                                                      uint32_t frames = 0) {
  if (!qvtest::prepareGuest(error)) return nullptr;
  guest::store32(sample::kGameFrames, frames);
  hw::init();
  hw::startViRetrace();
  return std::make_unique<qvtest::GameThread>(entry);
}

// The sample's game loop for `frames` frames under the real retrace thread,
// at a game speed; a summary of what the guest recorded.
std::string runGameLoop(uint32_t frames, uint32_t speed) {
  fastForwardSpeed = speed;
  std::string error;
  const auto game = startWithRetraces(sample::kGameLoop, &error, frames);
  if (!game) return "module: " + error;
  // The main thread keeps the CPU once its function has returned: no
  // callback runs any more, and guest memory holds still.
  // A loaded machine may slow the frames down as much as it likes: the loop
  // is stuck only when they stop coming.
  if (!qvtest::waitWhileProgressing([&] { return game->returned(); }, framesTaken, [] { return false; },
                                    std::chrono::seconds(15)))
    return "STUCK";

  std::string summary;
  // The worker's messages in order, without the ticks; the ticks' order
  // apart (a tick the full queue refused is missing, never out of order).
  const uint32_t count = guest::load32(sample::kWorkerLog);
  uint32_t ticks = 0;
  int64_t lastTick = -1;
  bool ticksInOrder = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t message = guest::load32(sample::kWorkerLog + 4 + 12 * i);
    if ((message & 0xFF000000) == sample::kMessageTick) {
      ticksInOrder = ticksInOrder && static_cast<int64_t>(message & 0xFFFFFF) > lastTick;
      lastTick = message & 0xFFFFFF;
      ++ticks;
      continue;
    }
    if (message == sample::kMessageStop) {
      summary += "STOP";
    } else {
      summary += "F" + std::to_string(message & 0xFFFFFF) + " ";
    }
  }
  const uint32_t retraces = guest::load32(sample::kRetraceCount);
  summary += " ticks-in-order=" + std::to_string(ticksInOrder);
  // A slow run logs only the first ticks; the worker counts every one it takes.
  const uint32_t received = guest::load32(sample::kTicksReceived);
  summary += " ticks=" + std::to_string(ticks > 0 && ticks <= received &&
                                         received + guest::load32(sample::kTicksDropped) ==
                                             guest::load32(sample::kTickCount));
  summary += " host-count=" + std::to_string(hw::retraceCount() == retraces);
  summary += " di0=" + std::to_string(guest::load32(sample::kDi0Seen) == retraces);
  summary += " di0-cleared=" + std::to_string((hw::viRead(0x2030, 4) & 0x80000000) == 0);
  summary += " fields=" + std::to_string(guest::load32(sample::kFieldCount) >= frames &&
                                         guest::load32(sample::kFieldCount) <= retraces);
  summary += " speed=" + std::to_string(guest::timeBaseSpeed());
  // A field lasts 16.68 ms of guest time at any speed: the time base runs
  // at the speed factor, and the retraces come that much sooner.
  summary += " step=" + std::to_string(retraceStep(speed));
  // Buffers: a fill, its copy, and a marked run moved up 4 bytes.
  bool buffer = true;
  for (uint32_t i = 0; i < 4; ++i) buffer = buffer && guest::load8(sample::kLoopBuffer + i) == i;
  for (uint32_t i = 0; i < 16; ++i) buffer = buffer && guest::load8(sample::kLoopBuffer + 4 + i) == i;
  for (uint32_t i = 20; i < sample::kLoopBufferSize; ++i)
    buffer = buffer && guest::load8(sample::kLoopBuffer + i) == sample::kLoopFill;
  summary += " buffer=" + std::to_string(buffer);
  return summary;
}

std::string expectedGameLoop(uint32_t frames, uint32_t speed) {
  std::string text;
  for (uint32_t f = 0; f < frames; ++f) text += "F" + std::to_string(f) + " ";
  return text + "STOP ticks-in-order=1 ticks=1 host-count=1 di0=1 di0-cleared=1 fields=1 "
                "speed=" + std::to_string(speed) + " step=" + std::to_string(hw::kFieldNs / speed) + " buffer=1";
}

// Catches retraces that do not reach the game's handler through
// __OSGetInterruptHandler with DI0 raised, a post-retrace callback or wait
// that misses fields, a worker that loses or reorders messages from the
// main thread and the periodic alarm, fast-forward that leaves the time base
// alone or changes the guest length of a field, and memset, memcpy or
// memmove through the host-function table going wrong.
TEST(ViRetrace, SampleGameLoopRunsOnRetraces) {
  for (const uint32_t speed : {1u, 4u}) {
    const qvtest::ChildResult child = runInChild([speed] { return runGameLoop(20, speed); });
    ASSERT_TRUE(child.finished) << child.log;
    EXPECT_EQ(child.output, expectedGameLoop(20, speed)) << child.log;
  }
}

// Catches fields delivered while the game is paused or stalled, dropped
// fields that are queued and delivered later, and a time-base speed that
// does not follow fastForwardSpeed back to 1.
TEST(ViRetrace, PausedAndStalledFieldsAreDropped) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    const auto game = startWithRetraces(sample::kScenarioPingPong, &error);  // every thread asleep
    if (!game) return "module: " + error;
    // The host's count of fields delivered: the guest's own word is written
    // by the game thread while this one reads.
    const auto delivered = [] { return hw::retraceCount(); };
    const auto dropped = [] { return hw::droppedFieldCount(); };
    // Every field posted so far has reached the callback.
    const auto drained = [] { return guest::irqPending == 0; };
    const auto fieldsPass = [&](uint32_t n) {
      const uint32_t from = delivered();
      return waitUntil([&] { return delivered() >= from + n; });
    };
    std::string result;
    if (!fieldsPass(2)) return std::string("no fields");
    for (const char* cause : {"paused", "stalled"}) {
      // Once the thread has dropped a field it posts no more; the fields it
      // posted before that are delivered once the queue drains.
      const uint32_t droppedAtStart = dropped();
      if (std::string(cause) == "paused") {
        gamePaused = true;
      } else {
        gxHandoffWaitStart = guest::steadyNowNs() - 30'000'000;
      }
      if (!waitUntil([&] { return dropped() > droppedAtStart && drained(); }))
        return result + "no drop while " + cause;
      // Each pass of the thread moves the published next retrace one field
      // on (speed 1), then posts that field or drops it: however late the
      // load ran either thread, the fields delivered and dropped from here on
      // come from the passes that published firstNext through lastNext.
      const int64_t firstNext = hw::nextRetraceTime();
      const uint32_t deliveredBefore = delivered(), droppedBefore = dropped();
      if (!waitUntil([&] { return dropped() >= droppedBefore + 3; })) return result + "too few drops";
      result += std::string(cause) + ": delivered " + std::to_string(delivered() - deliveredBefore) +
                ", dropped some; ";
      gamePaused = false;
      gxHandoffWaitStart = 0;
      // Fields queued while dropping would come before the second new one.
      const uint32_t resumed = delivered();
      if (!waitUntil([&] { return delivered() >= resumed + 2 && drained(); }))
        return result + "no fields after " + cause;
      const uint32_t handled = delivered() - deliveredBefore + dropped() - droppedBefore;
      const int64_t lastNext = hw::nextRetraceTime();
      // A dropped field delivered later counts twice, and a grid held still
      // while dropping makes fewer passes: either way more fields than passes.
      const int64_t passes = (lastNext - firstNext) / hw::kFieldNs + 1;
      result += std::string("burst ") + (handled > passes ? "yes" : "no") + "; ";
    }
    fastForwardSpeed = 4;
    if (!fieldsPass(2)) return result + "no fast fields";
    // The thread takes the new speed at its next pass, which the fields
    // already queued do not wait for.
    waitUntil([] { return guest::timeBaseSpeed() == 4; });
    result += "speed " + std::to_string(guest::timeBaseSpeed());
    fastForwardSpeed = 1;
    if (!fieldsPass(2)) return result + "no slow fields";
    waitUntil([] { return guest::timeBaseSpeed() == 1; });
    return result + " then " + std::to_string(guest::timeBaseSpeed());
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "paused: delivered 0, dropped some; burst no; stalled: delivered 0, dropped some; burst no; "
            "speed 4 then 1")
      << child.log;
}

// Catches a beam read through the register window that is not recomputed,
// and a window that hw::init leaves unmapped.
TEST(ViRetrace, BeamReadsFollowTheRetraces) {
  const qvtest::ChildResult child = runInChild([] {
    std::string error;
    const auto game = startWithRetraces(sample::kScenarioPingPong, &error);
    if (!game) return "module: " + error;
    if (!waitUntil([] { return hw::nextRetraceTime() != 0; })) return std::string("no retrace time");
    // Between two clock reads without a retrace in between, the beam read
    // lies between the beams of the two times.
    bool ok = true;
    int checked = 0;
    for (int i = 0; i < 40 && checked < 10; ++i) {
      const int64_t next = hw::nextRetraceTime();
      const int64_t before = guest::steadyNowNs();
      const uint32_t vct = guest::readSlow(0xCC00202C, 2);
      const int64_t after = guest::steadyNowNs();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (hw::nextRetraceTime() != next) continue;
      ++checked;
      ok = ok && vct >= hw::beamAt(before + hw::kFieldNs - next).vct &&
           vct <= hw::beamAt(after + hw::kFieldNs - next).vct;
    }
    if (checked < 10) return std::string("too few quiet reads");
    return std::string(ok ? "ok" : "beam off");
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "ok") << child.log;
}

}  // namespace
