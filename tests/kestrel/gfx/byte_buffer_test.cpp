// Append, alignment and growth rules of the frame packet's byte windows.
#include "kestrel/gfx/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/log.h"
#include "tests/kestrel/gfx/gpu_fixture.h"

namespace {

using kestrel::gfx::BufferRange;
using kestrel::gfx::ByteBuffer;

// Wrong padding arithmetic or an alignment-0 append that pads would move every
// later draw's data.
TEST(ByteBufferAppend, AlignsOffsetsAndKeepsUnalignedTails) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteBuffer b;
  EXPECT_EQ(b.append(bytes, 3, 4), (BufferRange{0, 3}));
  EXPECT_EQ(b.append(bytes, 8, 4), (BufferRange{4, 8}));
  EXPECT_EQ(b.size(), 12u);
  EXPECT_EQ(std::memcmp(b.data() + 4, bytes, 8), 0);

  // An empty row (a zero-length blob) reaches append with no data and no storage.
  ByteBuffer empty;
  EXPECT_EQ(empty.append(nullptr, 0, 0), (BufferRange{0, 0}));
  EXPECT_EQ(empty.size(), 0u);

  ByteBuffer c;
  c.append(bytes, 3, 4);
  EXPECT_EQ(c.append(bytes, 2, 0), (BufferRange{3, 2}));
  EXPECT_EQ(c.data()[3], 1);
}

// Growth that under-allocates corrupts the heap; growth that does not double
// makes a frame's appends quadratic.
TEST(ByteBufferAppend, OwnedBufferGrowsByDoublingOrToTheNeed) {
  struct Case {
    uint64_t need, expected;
  };
  for (const Case c : {Case{150, 200}, Case{250, 250}}) {
    ByteBuffer b;
    b.allocate(100);
    ASSERT_EQ(b.capacity(), 100u);  // a buffer without storage takes exactly what it needs
    const std::vector<uint8_t> more(c.need - 100, 0xAB);
    b.append(more.data(), more.size(), 0);
    EXPECT_EQ(b.capacity(), c.expected) << c.need;
    EXPECT_EQ(b.size(), c.need);
  }
}

// Padding grown into an owned buffer must not carry heap garbage to the GPU.
TEST(ByteBufferAppend, PaddingGrownIntoOwnedBufferIsZero) {
  ByteBuffer b;
  const uint8_t one = 0xFF;
  b.append(&one, 1, 0);
  b.append(&one, 1, 64);
  for (uint64_t i = 1; i < 64; ++i) EXPECT_EQ(b.data()[i], 0) << i;
}

// Guest data sizes the windows: a full window must drop the data with an error,
// never abort or write past the mapped range, and still take what fits later.
TEST(ByteBufferWindow, OverflowIsDroppedWithOneErrorAndLaterDataStillFits) {
  kestrel_test::LogCapture::get().clear();
  kestrel::log_config() = {0, kestrel_test::LogCapture::record};
  std::vector<uint8_t> memory(64 + 16, 0xEE);  // 16 guard bytes past the window
  ByteBuffer w(memory.data(), 64, "Vertex window");
  const std::vector<uint8_t> big(100, 1);
  EXPECT_EQ(w.append(big.data(), 100, 0), (BufferRange{}));
  EXPECT_EQ(w.append(big.data(), 60, 4), (BufferRange{0, 60}));
  EXPECT_EQ(w.append(big.data(), 8, 8), (BufferRange{}));  // padding to 64 plus 8 bytes
  EXPECT_EQ(w.allocate(uint64_t(1) << 63), (BufferRange{}));
  EXPECT_EQ(w.append(big.data(), 4, 4), (BufferRange{60, 4}));
  EXPECT_EQ(w.size(), 64u);
  EXPECT_EQ(w.capacity(), 64u);
  EXPECT_FALSE(w.owned());
  for (size_t i = 64; i < memory.size(); ++i) EXPECT_EQ(memory[i], 0xEE) << i;
  EXPECT_TRUE(kestrel_test::LogCapture::get().contains("3 kestrel::gfx Vertex window: 100 bytes needed, capacity 64"))
      << kestrel_test::LogCapture::get().dump();
  EXPECT_GT(w.dropped_bytes(), 100u);
  kestrel::log_config() = {};
}

// Room the caller needs after the data (a uniform binding past the last block)
// must be counted before the bytes are taken, without wrapping.
TEST(ByteBufferWindow, RefusesDataThatLeavesTooLittleRoomAfterIt) {
  kestrel::log_config() = {0, kestrel_test::LogCapture::record};
  uint8_t memory[64];
  ByteBuffer w(memory, sizeof memory, "Uniform window");
  const uint8_t bytes[8] = {};
  EXPECT_EQ(w.append(bytes, 8, 0, 60), (BufferRange{}));
  EXPECT_EQ(w.append(bytes, 4, 0, ~uint64_t{0}), (BufferRange{}));
  EXPECT_EQ(w.append(bytes, 4, 0, 60), (BufferRange{0, 4}));
  EXPECT_EQ(w.size(), 4u);
  kestrel::log_config() = {};
}

// Moving a packet must hand the memory over exactly once (no double free, no leak).
TEST(ByteBufferMove, TransfersStorageAndLeavesSourceEmptyAndOwned) {
  ByteBuffer a;
  const uint32_t v = 7;
  a.append(&v, 4, 0);
  ByteBuffer b = std::move(a);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_TRUE(a.owned());
  uint8_t window[16];
  b = ByteBuffer(window, sizeof window, "w");
  EXPECT_FALSE(b.owned());
  EXPECT_EQ(b.data(), window);
}

}  // namespace
