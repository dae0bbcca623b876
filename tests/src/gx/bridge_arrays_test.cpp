// Vertex array copies: one per guest base, loaded once per frame, re-checked
// cheaply and in full every eight frames; and the hazard diagnostic.
#include <bit>

#include "bridge_fixture.h"

namespace {

using gxtest::StreamBuilder;
using qvtest::BridgeTest;
using qvtest::Bytes;

constexpr uint32_t kArray = 0x00100000;

class Arrays : public BridgeTest {
 public:
  void SetUp() override {
    BridgeTest::SetUp();
    for (uint32_t i = 0; i < 0x1000; ++i) guest::ram[kArray + i] = static_cast<uint8_t>(i * 13);
    // Format 0: an 8-bit index into array 0 of XYZ f32 (stride 12).
    store(StreamBuilder().cp(0x50, 2 << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, kArray).cp(0xB0, 12));
  }
  static void drawIndices(std::initializer_list<uint8_t> indices) {
    store(StreamBuilder().draw(0xB8, 0, static_cast<uint16_t>(indices.size()), Bytes(indices)));
  }
  static size_t loads(const Bytes& s) { return offsets(s, "ext 0010").size(); }
  static uint64_t loadedPointer(const Bytes& s) { return pointerAt(s, find(s, "ext 0010") + 3); }
};

// Catches an array copied or loaded again for every draw, or not loaded again
// in the next frame's stream.
TEST_F(Arrays, OneCopyOneLoadPerFrame) {
  for (int i = 0; i < 100; ++i) drawIndices({0, 5, 9});
  Bytes frame = endFrame();
  EXPECT_EQ(loads(frame), 1u);
  const uint64_t pointer = loadedPointer(frame);
  EXPECT_EQ(guest::readBe32(&frame[find(frame, "ext 0010") + 11]), 256u);  // 120 bytes rounded up to 256
  drawIndices({0, 5, 9});
  frame = endFrame();
  EXPECT_EQ(loads(frame), 1u);
  EXPECT_EQ(loadedPointer(frame), pointer);
  EXPECT_EQ(bridge().arrayCopies.size(), 1u);
}

// Catches a draw reading past the copy: needing 1000 bytes of a 768-byte copy
// makes a 1024-byte copy and a new load.
TEST_F(Arrays, LargerNeedsMakeLargerCopies) {
  drawIndices({63});  // 768 bytes
  Bytes s = building();
  EXPECT_EQ(guest::readBe32(&s[find(s, "ext 0010") + 11]), 768u);
  drawIndices({82});  // 996 bytes
  s = building();
  ASSERT_EQ(loads(s), 2u);
  EXPECT_EQ(guest::readBe32(&s[find(s, "ext 0010", 1) + 11]), 1024u);
  EXPECT_NE(pointerAt(s, find(s, "ext 0010", 1) + 3), pointerAt(s, find(s, "ext 0010") + 3));
}

// Catches changes the quick check must see (the ends) going unnoticed, and
// changes between samples never being noticed: the full comparison finds
// them within eight frames.
TEST_F(Arrays, ChangesAreFoundAtTheEndsAtOnceAndInsideWithinEightFrames) {
  drawIndices({0, 249});  // 3000 bytes: 32 samples of 32 bytes every 94
  const uint64_t first = loadedPointer(endFrame());
  guest::ram[kArray] ^= 1;  // the first byte: the quick check's head
  drawIndices({0, 249});
  const uint64_t second = loadedPointer(endFrame());
  EXPECT_NE(second, first);
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(second), guest::ram[kArray]);

  guest::ram[kArray + 320] ^= 1;  // between the samples at 282 and 376
  uint32_t frames = 0;
  for (uint64_t now = second; now == second && frames < 10; ++frames) {
    drawIndices({0, 249});
    now = loadedPointer(endFrame());
  }
  EXPECT_GE(frames, 2u);
  EXPECT_LE(frames, 8u);
}

// Catches indexed XF loads trusting a sampled check: their arrays are
// compared whole every time.
TEST_F(Arrays, IndexedXfLoadsCompareTheirWholeRange) {
  store(StreamBuilder().cp(0xAC, kArray).cp(0xBC, 48).xf_indexed(0, 2, 0, 12));
  const uint32_t before = bridge().xfMatrices[5];
  endFrame();
  guest::ram[kArray + 2 * 48 + 5 * 4 + 2] ^= 0x10;
  store(StreamBuilder().xf_indexed(0, 2, 0, 12));
  EXPECT_NE(bridge().xfMatrices[5], before);
  EXPECT_EQ(bridge().xfMatrices[5], guest::load32(kArray + 2 * 48 + 5 * 4));
}

// Catches hazards not counted when the CPU changes a texture between two
// draws of one frame, or counted twice.
TEST_F(Arrays, HazardsCountRangesChangedBetweenUses) {
  gxbridge::Switches s;
  s.hazard = true;
  gxbridge::setSwitches(s);
  store(StreamBuilder().bp(0x88, 7 | 7 << 10 | 1 << 20).bp(0x94, 0x00120000 >> 5));
  drawIndices({0});
  guest::ram[0x00120000] ^= 1;
  store(StreamBuilder().bp(0x94, 0x00120000 >> 5));  // bound again
  drawIndices({0});
  drawIndices({0});
  EXPECT_EQ(bridge().hazardCounts[16], 1u);
}

}  // namespace
