#include "kestrel/gfx/texture/texel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace kestrel::gfx {
namespace {

void fill(TexelBuffer& buffer, uint8_t value) { std::memset(buffer.data(), value, buffer.size()); }

bool holds(const TexelBuffer& buffer, uint8_t value) {
  return std::all_of(buffer.data(), buffer.data() + buffer.size(), [&](uint8_t b) { return b == value; });
}

// Reused blocks: every live buffer keeps its own bytes, whatever was freed
// and taken again between, across sizes on both sides of a size class.
TEST(TexelBuffer, ReusedBlocksNeverShareBytes) {
  const uint64_t sizes[] = {1, 960, 961, 4096, 65472, 65473, 300000};
  std::vector<TexelBuffer> live;
  uint8_t next = 1;
  for (int round = 0; round < 4; ++round) {
    for (uint64_t size : sizes) {
      for (int copy = 0; copy < 6; ++copy) {
        live.push_back(TexelBuffer::uninitialized(size));
        ASSERT_EQ(live.back().size(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(live.back().data()) % 64, 0u);
        fill(live.back(), next++);
      }
    }
    // Drop every other buffer; the next round takes their blocks back.
    std::vector<TexelBuffer> kept;
    for (size_t i = 0; i < live.size(); ++i) {
      if (i % 2 == 0) kept.push_back(std::move(live[i]));
    }
    live = std::move(kept);
  }
  std::vector<uint8_t> seen(256, 0);
  uint8_t value = 0;
  for (const TexelBuffer& buffer : live) {
    value = buffer.data()[0];
    EXPECT_TRUE(holds(buffer, value));
    EXPECT_EQ(seen[value]++, 0) << "two buffers hold pattern " << int(value);
  }
}

// A buffer made on one thread and dropped on another, whose stock goes at its
// exit (LeakSanitizer watches), and moved-from buffers free nothing twice.
TEST(TexelBuffer, FreedOnAnotherThreadAndMoved) {
  std::vector<TexelBuffer> made;
  for (int i = 0; i < 12; ++i) {
    made.push_back(TexelBuffer::uninitialized(2048));
    fill(made.back(), static_cast<uint8_t>(i));
  }
  std::thread dropper([buffers = std::move(made)]() mutable {
    for (size_t i = 0; i < buffers.size(); ++i) EXPECT_TRUE(holds(buffers[i], static_cast<uint8_t>(i)));
    buffers.clear();
    TexelBuffer again = TexelBuffer::uninitialized(2000);
    fill(again, 0xAB);
    EXPECT_TRUE(holds(again, 0xAB));
  });
  dropper.join();

  TexelBuffer a = TexelBuffer::uninitialized(3000);
  fill(a, 7);
  TexelBuffer b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(holds(b, 7));
  TexelBuffer c = TexelBuffer::uninitialized(100);
  c = std::move(b);
  EXPECT_EQ(c.size(), 3000u);
  EXPECT_TRUE(holds(c, 7));
}

}  // namespace
}  // namespace kestrel::gfx
