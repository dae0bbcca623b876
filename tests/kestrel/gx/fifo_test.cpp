#include <atomic>
#include <chrono>
#include <thread>

#include "kestrel/gx/fifo.h"
#include "processor_fixture.h"
#include "tests/support/wait_until.h"

namespace {

namespace fifo = kestrel::gx::fifo;
using gxtest::StreamBuilder;
using Events = std::vector<std::string>;

gxtest::RecordingServices* g_recorder = nullptr;

void note_draw_done() { g_recorder->note("draw done"); }

class Fifo : public gxtest::ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    g_recorder = &recorder;
    fifo::init();
  }
  void TearDown() override {
    fifo::shutdown();
    fifo::set_draw_done_callback(nullptr);
    ProcessorTest::TearDown();
  }

  static void write(const StreamBuilder& b) { fifo::write_data(b.bytes.data(), static_cast<uint32_t>(b.bytes.size())); }
};
using FifoDeath = Fifo;

// Catches growth that is not amortised (doubling) or that falls short of a
// large write.
TEST_F(Fifo, BufferGrowsByDoublingOrToTheWrite) {
  EXPECT_EQ(fifo::capacity(), 65536u);
  const std::vector<uint8_t> nops(300000, 0);
  fifo::write_data(nops.data(), 65536);
  EXPECT_EQ(fifo::capacity(), 65536u);
  fifo::write_data(nops.data(), 1);
  EXPECT_EQ(fifo::capacity(), 131072u);
  fifo::write_data(nops.data(), 300000);
  EXPECT_EQ(fifo::capacity(), 65537u + 300000u);
  EXPECT_EQ(fifo::size(), 65537u + 300000u);
  fifo::drain();
  EXPECT_EQ(fifo::size(), 0u);
  EXPECT_EQ(fifo::capacity(), 65537u + 300000u);
}

// Catches a zero-byte write handing a null source to memcpy (undefined, and
// fatal under the sanitizers): an encoder's empty label or stream has no data.
TEST_F(Fifo, EmptyWriteWithoutDataChangesNothing) {
  fifo::write_data(nullptr, 0);
  EXPECT_EQ(fifo::size(), 0u);
  std::vector<uint8_t> list(32);
  fifo::begin_display_list(list.data(), 32);
  fifo::write_data(nullptr, 0);
  EXPECT_EQ(fifo::end_display_list(), 0u);
  fifo::drain();
  EXPECT_TRUE(recorder.events().empty());
}

// Catches publishing outside a frame: the bytes stay the writer's (a patch
// is still allowed) until the drain hands them over anyway.
TEST_F(Fifo, PublishOutsideAFrameWaitsForTheDrain) {
  StreamBuilder b;
  b.nop().nop().nop().nop().insert_debug_marker("late");
  write(b);
  fifo::publish();
  fifo::patch_u32(0, 0);  // fatal if the bytes had been published
  fifo::drain();
  EXPECT_EQ(recorder.events(), Events{"insert_debug_marker 'late'"});
}

// Catches a publish that does not wake the processor: within a frame the
// bytes are decoded before any drain.
TEST_F(Fifo, PublishInAFrameWakesTheProcessor) {
  fifo::start_frame();
  write(StreamBuilder().insert_debug_marker("early"));
  fifo::publish();
  EXPECT_TRUE(qvtest::waitUntil([&] { return !recorder.events().empty(); }));
  EXPECT_EQ(recorder.events(), Events{"insert_debug_marker 'early'"});
  fifo::drain();
  fifo::finish_frame();
}

// Catches a drain that waits or wakes when nothing was written, even with no
// processor to answer it.
TEST_F(Fifo, DrainOfNothingReturnsAtOnce) {
  fifo::shutdown();
  fifo::drain();
  fifo::init();
  fifo::drain();
  EXPECT_TRUE(recorder.events().empty());
}

// Catches bytes decoded out of order, twice or not at all when several
// threads take turns writing and publishing during a frame.
TEST_F(Fifo, PublishedBytesFromSeveralProducersDecodeInOrder) {
  fifo::start_frame();
  std::mutex writer;  // one writer at a time
  int next = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::lock_guard lock(writer);
        StreamBuilder b;
        b.insert_debug_marker(std::to_string(next++));
        write(b);
        if (i % 3 == 0) fifo::publish();
      }
    });
  }
  for (auto& p : producers) p.join();
  fifo::drain();
  const Events events = recorder.events();
  ASSERT_EQ(events.size(), 800u);
  for (int i = 0; i < 800; ++i) EXPECT_EQ(events[i], fmt::format("insert_debug_marker '{}'", i));
  fifo::finish_frame();
}

// Catches the draw-done callback running before its BP load's commands are
// decoded, after later ones, or not once per load.
TEST_F(Fifo, DrawDoneCallbackRunsBetweenTheCommandsAroundIt) {
  fifo::set_draw_done_callback(note_draw_done);
  StreamBuilder b;
  b.insert_debug_marker("A").bp(0x45, 2).insert_debug_marker("B").bp(0x45, 3).insert_debug_marker("C");
  write(b);
  fifo::drain();
  EXPECT_EQ(recorder.events(), (Events{"insert_debug_marker 'A'", "draw done", "insert_debug_marker 'B'", "draw done",
                                       "insert_debug_marker 'C'"}));
  EXPECT_EQ(fifo::set_draw_done_callback(nullptr), note_draw_done);
}

StreamBuilder sample_frame() {
  StreamBuilder b;
  b.position_only_format(2).set_viewport(0, 0, 640, 480, 0, 1).push_debug_group("frame");
  for (unsigned i = 0; i < 5; ++i) b.bp(0x28, i).draw(0x90, 2, 3, gxtest::positions(3, i)).draw_sized(0x80 | 2, gxtest::positions(4, i));
  return b.pop_debug_group();
}

// Catches a captured display list that replays differently from the direct
// stream (bytes lost, reordered or published while capturing).
TEST_F(Fifo, DisplayListReplayMatchesTheDirectStream) {
  const StreamBuilder frame = sample_frame();
  fifo::start_frame();
  write(frame);
  fifo::drain();
  const Events direct = recorder.events();
  ASSERT_EQ(direct.size(), 13u);

  recorder.clear();
  std::vector<uint8_t> list(4096, 0xEE);
  fifo::begin_display_list(list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_TRUE(fifo::in_display_list());
  for (size_t at = 0; at < frame.bytes.size(); at += 7) {  // any split of whole bytes
    fifo::write_data(frame.bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(7, frame.bytes.size() - at)));
    fifo::publish();
  }
  EXPECT_EQ(fifo::size(), 0u);
  const uint32_t size = fifo::end_display_list();
  EXPECT_FALSE(fifo::in_display_list());
  EXPECT_EQ(size, (frame.bytes.size() + 31) / 32 * 32);
  fifo::drain();
  EXPECT_TRUE(recorder.events().empty());

  fifo::write_data(list.data(), size);
  fifo::drain();
  EXPECT_EQ(recorder.events(), direct);
  fifo::finish_frame();
}

struct PadCase {
  uint32_t capacity;
  uint32_t returned;
};

// Catches padding written past the capture buffer, and (mended) a list that
// did not fit being reported with a size larger than its buffer.
TEST_F(Fifo, DisplayListPaddingStaysInsideTheBuffer) {
  for (const PadCase c : {PadCase{64, 64}, PadCase{40, 0}, PadCase{32, 0}}) {
    SCOPED_TRACE(c.capacity);
    gxtest::clear_captured();
    std::vector<uint8_t> list(64, 0xEE);
    fifo::begin_display_list(list.data(), c.capacity);
    const std::vector<uint8_t> bytes(33, 0x11);
    fifo::write_data(bytes.data(), 33);
    EXPECT_EQ(fifo::end_display_list(), c.returned);
    const uint32_t kept = c.capacity >= 33 ? 33 : 0;  // a write that does not fit is dropped whole
    const uint32_t padEnd = kept != 0 ? std::min(c.capacity, 64u) : 0;
    for (uint32_t i = 0; i < 64; ++i) {
      const uint8_t expected = i < kept ? 0x11 : i < padEnd ? 0 : 0xEE;
      ASSERT_EQ(list[i], expected) << i;
    }
    if (c.returned == 0) {
      EXPECT_EQ(count_logs(fmt::format("display list overflow: 64 bytes do not fit in a {}-byte buffer", c.capacity)), 1u);
    }
  }
}

// Catches a capture that dropped a write in the middle and still reports a
// list that would replay with the gap.
TEST_F(Fifo, DisplayListWithADroppedWriteIsRefused) {
  std::vector<uint8_t> list(64);
  fifo::begin_display_list(list.data(), 64);
  const std::vector<uint8_t> big(61, 0), small(4, 0);
  fifo::write_data(small.data(), 4);
  fifo::write_data(big.data(), 61);  // does not fit behind the first 4
  fifo::write_data(small.data(), 4);
  EXPECT_EQ(fifo::end_display_list(), 0u);
}

// Catches finish_frame keeping draw caches that point into the finished packet.
TEST_F(Fifo, FinishFrameResetsTheDrawCaches) {
  fifo::start_frame();
  fifo::finish_frame();
  EXPECT_EQ(recorder.events(), Events{"reset_draw_caches"});
}

// Catches clear_buffer leaving bytes behind or handing them to the processor.
TEST_F(Fifo, ClearBufferDropsUnpublishedBytes) {
  StreamBuilder b;
  b.insert_debug_marker("dropped");
  write(b);
  fifo::clear_buffer();
  EXPECT_EQ(fifo::size(), 0u);
  fifo::drain();
  write(StreamBuilder().insert_debug_marker("kept"));
  fifo::drain();
  EXPECT_EQ(recorder.events(), Events{"insert_debug_marker 'kept'"});
}

// Catches a patch stored in host order or at the wrong place.
TEST_F(Fifo, PatchStoresBigEndian) {
  write(StreamBuilder().bp(0x28, 0));
  fifo::patch_u32(1, 0x28000042);
  EXPECT_EQ(fifo::buffer()[4], 0x42);
  fifo::drain();
  EXPECT_EQ(g.bpRegs[0x28], 0x28000042u);
}

// Catches a shutdown that cannot wake the idle processor, and an init that
// does not start again from an empty stream.
TEST_F(Fifo, ShutdownWakesTheIdleProcessorAndInitRestarts) {
  write(StreamBuilder().insert_debug_marker("first"));
  fifo::drain();
  fifo::shutdown();
  write(StreamBuilder().insert_debug_marker("lost"));
  fifo::init();
  EXPECT_EQ(fifo::size(), 0u);
  write(StreamBuilder().insert_debug_marker("second"));
  fifo::drain();
  EXPECT_EQ(recorder.events(), (Events{"insert_debug_marker 'first'", "insert_debug_marker 'second'"}));
}

// Catches a malformed stream decoded past its end on the processor thread.
TEST_F(FifoDeath, MalformedStreamIsFatalOnTheProcessorThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        write(StreamBuilder().cp(0x50, 0).truncate(2));
        fifo::drain();
      },
      "Reader overrun: need 4 bytes at offset 2, have 2");
  EXPECT_DEATH(
      {
        write(StreamBuilder().nop().u8(0x7A));
        fifo::drain();
      },
      "command_processor: unknown opcode 0x7A at pos 1");
}

// Catches a drain from a draw-done callback waiting on its own thread for ever.
TEST_F(FifoDeath, DrainFromTheDrawDoneCallbackIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fifo::set_draw_done_callback([] { fifo::drain(); });
        write(StreamBuilder().bp(0x45, 2).nop());
        fifo::drain();
      },
      "fifo::drain: called on the FIFO processor thread");
}

// Catches patches of published bytes or outside the buffer.
TEST_F(FifoDeath, PatchOutsideTheWritersBytesIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        write(StreamBuilder().bp(0x28, 0));
        fifo::patch_u32(2, 0);
      },
      "fifo::patch_u32: invalid patch offset 2 \\(buffer size 5\\)");
  EXPECT_DEATH(
      {
        fifo::start_frame();
        write(StreamBuilder().nop().nop().nop().nop().bp(0x28, 0));
        fifo::publish();
        fifo::patch_u32(0, 0);
      },
      "fifo::patch_u32: offset 0 is below the published watermark");
}

}  // namespace
