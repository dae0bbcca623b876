// The GX side of readback with the store marked available (no GPU): request
// validation and encoding, and reading published results.
#include <cstring>
#include <string>
#include <vector>

#include "gx_api_fixture.h"
#include "kestrel/gfx/readback_store.h"

namespace {

namespace rb = kestrel::gfx::readback;
namespace fifo = kestrel::gx::fifo;
using gxtest::captured;
using gxtest::StreamBuilder;

class ReadbackRequests : public gxtest::GxApiTest {
 protected:
  void SetUp() override {
    GxApiTest::SetUp();
    kestrel::gx::flush_dirty_state();
    take();
    rb::reset_store();
    rb::set_available(true);
    handle = GXKestrelCreateReadback();
    gxtest::clear_captured();
  }
  void TearDown() override {
    rb::set_available(false);
    rb::reset_store();
    GxApiTest::TearDown();
  }

  static std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const gxtest::LogLine& l : captured())
      if (l.level == 2) out.push_back(l.module + ": " + l.text);
    return out;
  }

  // Publishes a result of `sizes` bytes per key (bytes counting up from `first`).
  void publish(uint64_t sequence, const std::vector<std::pair<uint64_t, uint32_t>>& sizes, uint8_t first) {
    std::vector<rb::PacketItem> items;
    uint32_t offset = 0;
    for (const auto& [key, size] : sizes) {
      items.push_back({key, offset, size});
      offset += size;
    }
    const auto job = rb::create_job(handle, sequence, rb::JobKind_EfbCapture, items, offset);
    std::vector<uint8_t> bytes(offset);
    for (uint32_t i = 0; i < offset; ++i) bytes[i] = uint8_t(first + i);
    rb::publish(*job, bytes.data(), bytes.size());
  }

  uint64_t handle = 0;
};

// Catches peeks and copy readbacks encoded out of the command's layout, or
// sequences that do not count per handle from 1.
TEST_F(ReadbackRequests, AcceptedRequestsAreEncodedWithTheirSequence) {
  const GXKestrelPeekItem peeks[] = {{7, 0, 639, 479}, {3, 1, 0, 2}};
  shadow.alphaReadMode = 1;
  ASSERT_TRUE(GXKestrelPeekEfb(handle, peeks, 2));
  const GXKestrelCopyItem copies[] = {{9, 0x80001000}};
  ASSERT_TRUE(GXKestrelReadbackCopy(handle, copies, 1));
  StreamBuilder b;
  b.peek_efb(handle, 1, 1, {{7, 0, 639, 479}, {3, 1, 0, 2}}).readback_copy(handle, 2, {{9, 0x80001000}});
  EXPECT_EQ(take_and_decode(), b.bytes);
  EXPECT_EQ(recorder.events().size(), 2u);
  EXPECT_TRUE(warnings().empty());
}

// Catches a refused request that still writes bytes, or refusals without
// the reason the caller needs.
TEST_F(ReadbackRequests, RefusedRequestsWriteNothingAndSayWhy) {
  std::vector<GXKestrelPeekItem> many(4097);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = {i, 0, uint16_t(i % 640), 0};
  const GXKestrelPeekItem dup[] = {{5, 0, 0, 0}, {3, 0, 0, 0}, {5, 0, 1, 1}};
  const GXKestrelPeekItem badKind[] = {{1, 2, 0, 0}};
  const GXKestrelPeekItem outside[] = {{1, 0, 640, 10}};
  const GXKestrelCopyItem nullCopy[] = {{1, 0x1000}, {2, 0}};
  EXPECT_FALSE(GXKestrelPeekEfb(handle, many.data(), 4097));
  EXPECT_FALSE(GXKestrelPeekEfb(handle, dup, 3));
  EXPECT_FALSE(GXKestrelPeekEfb(handle, badKind, 1));
  EXPECT_FALSE(GXKestrelPeekEfb(handle, outside, 1));
  EXPECT_FALSE(GXKestrelPeekEfb(handle, dup, 0));
  EXPECT_FALSE(GXKestrelPeekEfb(handle + 1, badKind, 1));
  EXPECT_FALSE(GXKestrelReadbackCopy(handle, nullCopy, 2));
  EXPECT_TRUE(take().empty());
  const std::string prefix = "kestrel::gx::readback: capture rejected: ";
  const std::vector<std::string> expected = {
      prefix + "capture exceeds the item limit", prefix + "duplicate key 0x5", prefix + "invalid peek kind 2",
      prefix + "EFB point (640, 10) is outside the 640x480 EFB", prefix + "invalid capture arguments",
      prefix + "invalid capture arguments", prefix + "null copy source"};
  EXPECT_EQ(warnings(), expected);

  // The item limit itself is accepted.
  EXPECT_TRUE(GXKestrelPeekEfb(handle, many.data(), 4096));
  EXPECT_FALSE(take().empty());
}

// Catches a capture recorded into a display list, where it would be replayed
// with a stale sequence.
TEST_F(ReadbackRequests, DisplayListsTakeNoCaptures) {
  alignas(32) static uint8_t list[256];
  GXBeginDisplayList(list, sizeof(list));
  const GXKestrelPeekItem peek[] = {{1, 0, 0, 0}};
  EXPECT_FALSE(GXKestrelPeekEfb(handle, peek, 1));
  GXEndDisplayList();
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("captures cannot be recorded into display lists"), std::string::npos);
}

// Catches reads that copy a result of another size, stop at the first bad
// item, or read an older packet over a newer one.
TEST_F(ReadbackRequests, ReadsFindKeysOfTheNewestPacketBySize) {
  uint32_t value = 0;
  uint64_t wide = 0;
  GXKestrelReadItem items[] = {{4, &wide, 8, true}, {2, &value, 4, true}, {99, &value, 4, true}};
  EXPECT_FALSE(GXKestrelReadResults(handle, items, 3));  // nothing published yet
  EXPECT_FALSE(items[0].found || items[1].found || items[2].found);

  publish(2, {{4, 4}, {2, 4}}, 0x10);
  publish(1, {{4, 4}, {2, 4}}, 0x50);  // older: dropped
  EXPECT_TRUE(GXKestrelReadResults(handle, items, 3));
  EXPECT_FALSE(items[0].found);
  EXPECT_TRUE(items[1].found);
  EXPECT_FALSE(items[2].found);
  EXPECT_EQ(value, 0x17161514u);  // key 2 holds bytes 4 to 7 of the output
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "kestrel::gx::readback: invalid read: key 0x4 has a 4-byte result, not 8");

  GXKestrelReadItem noBuffer[] = {{2, nullptr, 4, true}};
  EXPECT_FALSE(GXKestrelReadResults(handle, noBuffer, 1));
  EXPECT_FALSE(noBuffer[0].found);
  EXPECT_EQ(warnings().back(), "kestrel::gx::readback: invalid read arguments");
}

// Catches a stale handle that still reads or receives results after its slot
// was reused, or a reused slot that does not advance its generation.
TEST_F(ReadbackRequests, ReleasedHandlesGoStale) {
  const uint32_t slot = uint32_t(handle);
  publish(1, {{1, 4}}, 1);
  GXKestrelReleaseReadback(handle);
  const uint64_t again = GXKestrelCreateReadback();
  EXPECT_EQ(uint32_t(again), slot);
  EXPECT_EQ(again >> 32, (handle >> 32) + 1);
  EXPECT_FALSE(rb::is_valid_handle(handle));
  EXPECT_EQ(rb::next_sequence(handle), 0u);
  EXPECT_EQ(rb::next_sequence(again), 1u);
  EXPECT_EQ(rb::latest_packet(again), nullptr);  // the old result went with the handle
  publish(5, {{1, 4}}, 1);                       // still the old handle: dropped
  EXPECT_EQ(rb::latest_packet(again), nullptr);
  EXPECT_FALSE(rb::is_valid_handle(0));
  EXPECT_FALSE(rb::is_valid_handle(uint64_t{1} << 32 | 1000));
}

// Catches a mapped result of the wrong length overwriting a good one.
TEST_F(ReadbackRequests, ResultOfTheWrongSizeIsNotPublished) {
  publish(1, {{1, 4}}, 1);
  const auto job = rb::create_job(handle, 2, rb::JobKind_EfbCapture, {{1, 0, 4}}, 4);
  const uint8_t bytes[8] = {};
  rb::publish(*job, bytes, 8);
  EXPECT_EQ(rb::latest_packet(handle)->sequence, 1u);
  EXPECT_EQ(warnings().back(), "kestrel::gfx::readback: capture failed: mapped size does not match the output");
}

}  // namespace
