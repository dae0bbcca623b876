// Draw handling: dropped and compacted draws, textures and palettes made
// self-contained, the depth plane, and the guest values the command processor
// could not survive.
#include <bit>

#include "bridge_fixture.h"
#include "replay.h"
#include "tests/support/capture_log.h"

namespace {

using gxtest::StreamBuilder;
using qvtest::BridgeTest;
using qvtest::Bytes;
using qvtest::captureLog;
using Lines = std::vector<std::string>;

constexpr uint32_t kDrawPositions = 0x00100000, kDrawTexture = 0x00120000, kDrawPalette = 0x00130000;

class Draws : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    for (uint32_t i = 0; i < 64 * 3; ++i) {
      guest::store32(kDrawPositions + 4 * i, std::bit_cast<uint32_t>(float(i % 7) - 3));
    }
    // Format 0: an 8-bit position index into array 0 (XYZ f32, stride 12).
    store(StreamBuilder().cp(0x50, 2 << 9).cp(0x70, 1 | 4 << 1).cp(0xA0, kDrawPositions).cp(0xB0, 12));
  }
  // Map 0: an 8x8 texture of `format` at `address` (I8 by default, 64 bytes).
  static void bindTexture(uint32_t address = kDrawTexture, uint32_t format = 1, uint8_t map = 0) {
    const uint8_t bank = map < 4 ? 0x80 : 0xA0;
    store(StreamBuilder()
              .bp(static_cast<uint8_t>(bank + 0x08 + (map & 3)), 7 | 7 << 10 | format << 20)
              .bp(static_cast<uint8_t>(bank + 0x14 + (map & 3)), address >> 5));
  }
  static void triangles(uint8_t count = 3, uint8_t first = 0) {
    Bytes v;
    for (uint8_t i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(first + i));
    store(StreamBuilder().draw(0x90, 0, count, v));
  }
};

// Catches draws too small to draw and culled draws reaching the stream, and a
// culled draw consuming the textures the next draw needs.
TEST_F(Draws, DrawsThatCannotDrawVanish) {
  bindTexture();
  store(StreamBuilder().draw(0x90, 0, 2, {0, 1}).draw(0xB8, 0, 1, {0}));
  EXPECT_EQ(describe(building()).back(), "draw b8 1");
  bridge().stream.clear();
  bindTexture();
  store(StreamBuilder().bp(0x00, 3 << 14));
  triangles();
  EXPECT_EQ(describe(building()), (Lines{"bp 88101c07", "bp 94009000", "bp 0000c000"}));  // registers only
  EXPECT_TRUE(bridge().texSlots[0].dirty);
}

// Catches null position indices kept (the vertex would sit at the origin) or
// the compacted draw carrying the wrong count or vertices.
TEST_F(Draws, NullPositionIndicesAreRemoved) {
  store(StreamBuilder().cp(0x50, 3 << 9));
  const Bytes v = {0, 1, 0, 2, 0xFF, 0xFF, 0, 3, 0, 4};
  store(StreamBuilder().draw(0x98, 0, 5, v));
  const Bytes s = building();
  const size_t at = find(s, "draw 98");
  EXPECT_EQ(Bytes(s.begin() + at, s.end()), (Bytes{0x98, 0, 4, 0, 1, 0, 2, 0, 3, 0, 4}));

  gxbridge::Switches keep;
  keep.noSkip = true;
  gxbridge::setSwitches(keep);
  bridge().stream.clear();
  store(StreamBuilder().draw(0x98, 0, 5, v));
  EXPECT_EQ(describe(building()).back(), "draw 98 5");
}

// Catches textures sent again without need, copied or hashed twice for one
// frame, or not carried by every frame that uses them.
TEST_F(Draws, UnchangedTexturesAreSentOncePerFrameAndCopiedOnce) {
  for (uint32_t i = 0; i < 64; ++i) guest::ram[kDrawTexture + i] = static_cast<uint8_t>(i);
  bindTexture();
  triangles();
  triangles();
  Bytes frame = endFrame();
  EXPECT_EQ(offsets(frame, "ext 0030").size(), 1u);  // nothing for the second draw
  const size_t first = find(frame, "ext 0030") + 3;
  const uint64_t pointer = pointerAt(frame, first + 1);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(pointer), guest::ram + kDrawTexture, 64), 0);
  const uint32_t version = guest::readBe32(&frame[first + 30]);

  triangles();
  frame = endFrame();
  EXPECT_EQ(offsets(frame, "ext 0030").size(), 8u);  // every frame loads every map again
  const size_t again = find(frame, "ext 0030") + 3;
  EXPECT_EQ(pointerAt(frame, again + 1), pointer);
  EXPECT_EQ(guest::readBe32(&frame[again + 30]), version);
  EXPECT_EQ(bridge().ring[0].retired.size() + bridge().ring[1].retired.size(), 0u);
}

// Catches a changed texture sent with its old bytes, or the old buffer freed
// while the previous frame's stream may still point at it.
TEST_F(Draws, ChangedTexturesGetNewBuffersAndTheOldOnesWait) {
  bindTexture();
  triangles();
  const Bytes before = endFrame();
  const uint64_t old = pointerAt(before, find(before, "ext 0030") + 4);
  guest::ram[kDrawTexture] = 0x5A;
  triangles();
  const Bytes after = endFrame();
  const uint64_t now = pointerAt(after, find(after, "ext 0030") + 4);
  EXPECT_NE(now, old);
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(now), 0x5A);
  bool waiting = false;
  for (const gxbridge::RingGeneration& g : bridge().ring)
    for (const gxbridge::HostBuffer& b : g.retired) waiting |= reinterpret_cast<uintptr_t>(b.get()) == old;
  EXPECT_TRUE(waiting);
}

// Catches an EFB copy destination copied out of guest RAM (the copy texture
// is found by its guest-RAM pointer), and a stale copy used after the CPU
// wrote over it.
TEST_F(Draws, CopyDestinationsArePointedToUntilOverwritten) {
  store(StreamBuilder().bp(0x4A, 7 | 7 << 10).bp(0x4B, kDrawTexture >> 5).bp(0x52, 0));
  bindTexture(kDrawTexture, 6);
  triangles();
  Bytes frame = endFrame();
  EXPECT_EQ(pointerAt(frame, find(frame, "ext 0030") + 4), reinterpret_cast<uintptr_t>(guest::ram + kDrawTexture));
  guest::ram[kDrawTexture + 5] ^= 0xFF;
  triangles();
  frame = endFrame();
  const size_t invalidate = find(frame, "ext 0034");
  EXPECT_EQ(pointerAt(frame, invalidate + 3), reinterpret_cast<uintptr_t>(guest::ram + kDrawTexture));
  EXPECT_LT(invalidate, find(frame, "ext 0030"));
  EXPECT_NE(pointerAt(frame, find(frame, "ext 0030") + 4), reinterpret_cast<uintptr_t>(guest::ram + kDrawTexture));
}

// Catches a palette load sent for a palette the guest never loaded.
TEST_F(Draws, PaletteTexturesWithoutALoadGetASlotOnly) {
  store(StreamBuilder().bp(0x98, 0x10));
  bindTexture(kDrawTexture, 9);
  triangles();
  const Bytes frame = building();
  EXPECT_TRUE(offsets(frame, "ext 0031").empty());
  EXPECT_EQ(bridge().tlutSlotKeys[0], 0x11u);
}

// Catches a palette slot handed to a new palette while a bound texture still
// names it: the texture would be drawn with the wrong colours.
TEST_F(Draws, PaletteSlotsNamedByBoundTexturesAreNotReused) {
  for (uint32_t p = 0; p < 21; ++p) {
    for (uint32_t e = 0; e < 16; ++e) guest::store16(kDrawPalette + 32 * p + 2 * e, static_cast<uint16_t>(p));
    store(StreamBuilder().bp(0x64, (kDrawPalette + 32 * p) >> 5).bp(0x65, p | 1 << 10));
  }
  store(StreamBuilder().bp(0x98, 0));  // map 0: palette 0
  bindTexture(kDrawTexture, 9, 0);
  bindTexture(kDrawTexture + 0x100, 9, 1);
  for (uint32_t p = 1; p <= 20; ++p) {
    store(StreamBuilder().bp(0x99, p));  // map 1: palette p
    triangles();
  }
  const Bytes s = building();
  std::vector<uint32_t> slots;
  for (size_t at : offsets(s, "ext 0031")) slots.push_back(s[at + 3]);
  ASSERT_EQ(slots.size(), 21u);
  EXPECT_EQ(slots[0], 0u);  // map 0
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_NE(slots[i], 0u) << "palette " << i;
}

// Catches the depth plane sent before one was fitted, not refitted from a
// perspective draw, or sent again while unchanged.
TEST_F(Draws, ZFreezeDrawsCarryTheLastFittedPlane) {
  store(StreamBuilder().bp(0x00, 1 << 19));
  triangles();
  EXPECT_TRUE(offsets(building(), "ext 0043").empty());
  // A camera: identity matrix, perspective projection, a 640 x 480 viewport.
  store(StreamBuilder()
            .bp(0x00, 0)
            .xf(0, {0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0xC1200000})
            .xf(0x101A, {std::bit_cast<uint32_t>(320.0f), std::bit_cast<uint32_t>(-240.0f),
                         std::bit_cast<uint32_t>(16777215.0f), std::bit_cast<uint32_t>(662.0f),
                         std::bit_cast<uint32_t>(582.0f), std::bit_cast<uint32_t>(16777215.0f)})
            .xf(0x1020, {0x3F800000, 0, 0x3F800000, 0, 0xBF800000, 0xC0000000, 0}));
  store(StreamBuilder().draw(0x90, 0, 3, {1, 2, 3}));  // three points at different depths
  const float plane[3] = {bridge().zfreezePlane[0], bridge().zfreezePlane[1], bridge().zfreezePlane[2]};
  EXPECT_FALSE(plane[0] == 0 && plane[1] == 0 && plane[2] == 1);
  bridge().stream.clear();
  store(StreamBuilder().bp(0x00, 1 << 19));
  triangles();
  triangles();
  const Bytes s = building();
  ASSERT_EQ(offsets(s, "ext 0043").size(), 1u);
  EXPECT_EQ(guest::readBe32(&s[find(s, "ext 0043") + 3]), std::bit_cast<uint32_t>(plane[0]));
}

// Catches guest vertex formats that the command processor treats as fatal
// reaching the stream: each such draw is dropped with an error instead.
TEST_F(Draws, FormatsTheProcessorCannotTakeAreDropped) {
  struct Case {
    const char* name;
    uint32_t vcd, vatA;
    uint8_t opcode;
    const char* message;
  };
  const Case cases[] = {
      {"ReservedPositionType", 1 << 9, 1 | 5 << 1, 0x90, "position component type 5 is reserved"},
      {"ReservedColourType", 1 << 9 | 1 << 13, 1 | 4 << 1 | 6 << 14, 0x90, "colour 0 component type 6"},
      {"ThreeNormalsWithoutNbt", 1 << 9 | 2 << 11, 1 | 4 << 1 | 1u << 31, 0x90, "three normal indices without NBT"},
      {"NoPrimitive", 1 << 9, 1 | 4 << 1, 0x88, "primitive 1 is reserved"},
  };
  for (const Case& c : cases) {
    bridge().stream.clear();
    store(StreamBuilder().cp(0x50, c.vcd).cp(0x70, c.vatA));
    const size_t before = building().size();
    const uint32_t size = gxfifo::vertexSize(0);
    const std::string log = captureLog([&] { store(StreamBuilder().draw(c.opcode, 0, 4, Bytes(4 * size, 0))); });
    EXPECT_EQ(building().size(), before) << c.name;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
  }
}

// Catches an indexed XF load that would read past its array (fatal in the
// command processor) reaching the stream.
TEST_F(Draws, IndexedXfLoadsBeyondTheirArrayAreDropped) {
  guest::store32(0x017FFF00 + 48, 0x12345678);
  store(StreamBuilder().cp(0xAC, 0x017FFF00).cp(0xBC, 48));
  const std::string log = captureLog([&] { store(StreamBuilder().xf_indexed(0, 10, 0, 12)); });
  EXPECT_NE(log.find("indexed XF load A of 12 words at index 10"), std::string::npos) << log;
  EXPECT_TRUE(offsets(building(), "ixf").empty());
  store(StreamBuilder().xf_indexed(0, 1, 0, 12));
  EXPECT_EQ(describe(building()).back(), "ixf 20");
  EXPECT_EQ(bridge().xfMatrices[0], 0x12345678u);
}

// Catches textures read past the end of guest RAM: the 32 MiB block has
// nothing behind it.
TEST_F(Draws, TexturesRunningPastGuestRamAreNotBound) {
  bindTexture(0x01FFFFC0, 6);  // 8x8 RGBA8: 256 bytes, only 64 left
  const std::string log = captureLog([&] { triangles(); });
  EXPECT_NE(log.find("runs past guest RAM"), std::string::npos);
  const Bytes frame = building();
  ASSERT_EQ(offsets(frame, "ext 0030").size(), 1u);
  EXPECT_EQ(pointerAt(frame, find(frame, "ext 0030") + 4), 0u);  // a load of no texels
  EXPECT_EQ(describe(frame).back(), "draw 90 3");
}

// Catches the bridge and the texture side sizing one slot differently: a
// maximum-LOD change alone (a copy of two levels decoded as four, reading
// past it) and a map whose texture was not bound still sampling its earlier
// one. The replay reads every byte the texture side decodes.
TEST_F(Draws, TheTextureSideReadsOnlyTheBridgesCopy) {
  store(StreamBuilder().bp(0x84, 0x10 << 8));  // maximum LOD 1: two levels
  bindTexture();
  triangles();
  store(StreamBuilder().bp(0x84, 0x30 << 8));  // maximum LOD 3, nothing else
  triangles();
  bindTexture(0x01FFFFC0, 6);
  captureLog([&] { triangles(); });
  endFrame();
  Lines reads;
  const std::string text = qvtest::replay(stream);
  for (size_t at = text.find("  reads"); at != std::string::npos; at = text.find("  reads", at + 1))
    reads.push_back(text.substr(at, text.find('\n', at) - at));
  ASSERT_EQ(reads.size(), 3u) << text;
  EXPECT_NE(reads[0].find(" t0:8x8f1:"), std::string::npos) << reads[0];
  EXPECT_NE(reads[0].find(":2:"), std::string::npos) << reads[0];
  EXPECT_NE(reads[1].find(":4:"), std::string::npos) << reads[1];
  EXPECT_EQ(reads[2].find(" t0:"), std::string::npos) << reads[2];
}

// Catches position matrices read outside the 256 words of XF matrix memory.
TEST_F(Draws, MatrixIndicesPastXfMemoryFitNoPlane) {
  store(StreamBuilder().xf(0x1018, {0x3F}).xf(0x1020, {0x3F800000, 0, 0x3F800000, 0, 0xBF800000, 0xC0000000, 0}));
  triangles();
  EXPECT_EQ(bridge().zfreezePlane[2], 1.0f);
}

}  // namespace
