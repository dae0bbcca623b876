// The end of a frame and the hand-off: the game thread waits for the main
// loop's acknowledgement, frames are taken newest-first without loss, and the
// switches that change the pacing.
#include <atomic>
#include <chrono>
#include <thread>

#include "bridge_fixture.h"
#include "runtime/gx_frame_counter.h"
#include "tests/support/wait_until.h"

namespace {

using gxtest::StreamBuilder;
using qvtest::BridgeTest;
using qvtest::Bytes;
using qvtest::waitUntil;

void displayCopy() { qvtest::BridgeTest::store(StreamBuilder().bp(0x52, 0x4000)); }

bool slotReady() {
  gxbridge::HandoffSlot& slot = gxbridge::bridge().slot;
  std::lock_guard lock(slot.mutex);
  return slot.ready;
}

// Catches a first hand-off that waits (nothing was shown yet) or a second
// that does not wait for the acknowledgement of the first.
TEST_F(BridgeTest, SecondHandOffWaitsForTheAcknowledgement) {
  std::atomic<int> ended{0};
  std::thread game([&] {
    displayCopy();
    ended = 1;
    displayCopy();
    ended = 2;
  });
  ASSERT_TRUE(waitUntil([&] { return ended == 1 && gxHandoffWaitStart.load() != 0; }));
  ASSERT_TRUE(gxbridge::takeFrame(stream, &meta, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ended, 1);  // still waiting: taken, not acknowledged
  gxbridge::ackFrame();
  game.join();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(gxHandoffWaitStart.load(), 0);
  EXPECT_EQ(gxFrameCount.load(), 2u);
}

// Catches a take that waits although a frame is ready, or one that returns
// before its time-out without a frame.
TEST_F(BridgeTest, TakeReturnsAtOnceWithAFrameAndAfterTheTimeOutWithout) {
  displayCopy();
  EXPECT_TRUE(gxbridge::takeFrame(stream, nullptr, 0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gxbridge::waitFrame(stream, 8));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8));
  EXPECT_FALSE(gxbridge::takeFrame(stream, nullptr, -5));
}

// Catches frames lost or taken twice when the game thread and the main loop
// run at their own pace: every frame arrives once, in order.
TEST_F(BridgeTest, PacingLosesAndDoublesNoFrame) {
  constexpr uint32_t kFrames = 200;
  std::thread game([] {
    for (uint32_t f = 0; f < kFrames; ++f) {
      qvtest::BridgeTest::store(StreamBuilder().bp(0x28, f));
      if (f % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      displayCopy();
    }
  });
  std::vector<uint32_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
    if (!gxbridge::takeFrame(stream, &meta, 8)) continue;
    const Bytes frame = body(stream);
    ASSERT_EQ(frame.size(), 5u);
    seen.push_back(guest::readBe32(&frame[1]) & 0xFFFFFF);
    if (seen.size() % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    gxbridge::ackFrame();
  }
  game.join();
  ASSERT_EQ(seen.size(), kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) EXPECT_EQ(seen[f], f);
  EXPECT_EQ(meta.frameNumber, 0u);  // loads are recorded only while interpolating
}

// Catches PSQT_GX_LOCKSTEP letting the game run ahead of the frame it just
// handed off, or recording interpolation data under it.
TEST_F(BridgeTest, LockstepWaitsForTheFrameJustHandedOff) {
  gxbridge::Switches s;
  s.lockstep = true;
  gxbridge::setSwitches(s);
  gxbridge::setInterpolating(true);
  std::atomic<bool> returned{false};
  std::thread game([&] {
    displayCopy();
    returned = true;
  });
  ASSERT_TRUE(waitUntil(slotReady));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(gxbridge::takeFrame(stream, nullptr, 0));
  gxbridge::ackFrame();
  game.join();
  EXPECT_FALSE(gxbridge::bridge().recordLoads);
}

// Catches a stopped bridge still blocking the game thread.
TEST_F(BridgeTest, AfterStopFramesEndWithoutWaiting) {
  gxbridge::stop();
  for (int i = 0; i < 5; ++i) displayCopy();  // nobody takes or acknowledges
  EXPECT_TRUE(gxbridge::takeFrame(stream, nullptr, 0));
}

// Catches the pipeline-wait command missing from later frames, present in the
// first, or not following the shader_compile setting and PSQT_DRAWS_ASYNC.
TEST_F(BridgeTest, LaterFramesOpenWithThePipelineWait) {
  endFrame();
  EXPECT_TRUE(stream.empty());
  settings().shader_compile = false;
  endFrame();
  EXPECT_EQ(stream, (FrameStream{0x50, 0x00, 0x42, 0x04}));  // decided when the frame began
  endFrame();
  EXPECT_EQ(stream, (FrameStream{0x50, 0x00, 0x42, 0x01}));
  gxbridge::Switches s;
  s.drawsAsync = true;
  gxbridge::setSwitches(s);
  endFrame();
  endFrame();
  EXPECT_TRUE(stream.empty());
}

}  // namespace
