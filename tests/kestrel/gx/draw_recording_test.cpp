// Draw recording: GX draws encoded with the host GX API and decoded by the
// library's own services become Draw commands of the frame, checked against
// the recorded packet: indices, merging and its limits, instance counts, array
// copies, the per-draw block and full windows.
#include "kestrel/gx/draw_recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "fake_frame.h"
#include "gx_api_fixture.h"
#include "kestrel/gfx/recorder_gx_inputs.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/fog_range_table.h"

namespace {

using namespace kestrel::gx;
using kestrel::gfx::BufferRange;

constexpr uint32_t kPassColor = 4;  // GXSetTevOp mode: rasterised colour only

std::vector<uint8_t> filledPositions(uint32_t count) { return std::vector<uint8_t>(count * 12, 0x3F); }

class DrawRecordingTest : public gxtest::GxApiTest {
 protected:
  gxtest::FakeFrame frame;

  void SetUp() override {
    GxApiTest::SetUp();
    set_processor_services(nullptr);  // the library's own draw recording
    frame.open(640, 480);
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetNumChans(1);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0xFF, 0xFF, GX_COLOR0A0);
    GXSetTevOp(0, kPassColor);
    take_and_decode();
    g.dirty = kDirtyAll;  // the draw caches outlive the test's fresh GXState
  }
  void TearDown() override {
    reset_draw_caches();
    frame.close();
    GxApiTest::TearDown();
  }

  void draw(uint8_t primitive, uint32_t count) {
    gxtest::StreamBuilder b;
    b.draw(primitive, 0, uint16_t(count), filledPositions(count));
    GXKestrelWriteCommands(b.bytes.data(), uint32_t(b.bytes.size()));
    take_and_decode();
  }
};

// Catches wrong triangles for quads, strips and fans, and tails that name
// vertices past the draw.
TEST(BuildIndices, TrianglesOfEachPrimitive) {
  const std::tuple<uint8_t, uint32_t, uint32_t, std::vector<uint16_t>> cases[] = {
      {GX_DRAW_QUADS, 0, 4, {0, 1, 2, 2, 3, 0}},
      {GX_DRAW_QUADS, 10, 8, {10, 11, 12, 12, 13, 10, 14, 15, 16, 16, 17, 14}},
      {GX_DRAW_QUADS, 0, 6, {0, 1, 2, 2, 3, 0}},  // the partial group is dropped
      {GX_DRAW_TRIANGLE_STRIP, 0, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {GX_DRAW_TRIANGLE_FAN, 0, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {GX_DRAW_TRIANGLE_STRIP, 0, 2, {}},
      {GX_DRAW_TRIANGLES, 7, 5, {7, 8, 9}},
      {GX_DRAW_POINTS, 9, 10, {0, 1, 3, 3, 2, 0}},
      {GX_DRAW_LINE_STRIP, 0, 0, {}},
  };
  for (const auto& [primitive, base, count, expected] : cases) {
    std::vector<uint16_t> out;
    EXPECT_EQ(build_indices(out, primitive, base, count), expected.size());
    EXPECT_EQ(out, expected) << int(primitive) << " " << count;
  }
  std::vector<uint16_t> out;
  EXPECT_DEATH(build_indices(out, 0x88, 0, 3), "unsupported primitive type 136");
}

// Catches merges that lose vertices, indices not based at the merged count, or
// a merge that is not counted.
TEST_F(DrawRecordingTest, UnchangedStateMergesIntoOneDraw) {
  draw(GX_DRAW_TRIANGLES, 3);
  draw(GX_DRAW_TRIANGLES, 6);
  std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vertexCount, 9u);
  EXPECT_EQ(draws[0].indexCount, 0u);
  EXPECT_EQ(draws[0].vertexRange.size, 9u * 12);

  draw(GX_DRAW_QUADS, 4);
  draws = frame.draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vertexCount, 13u);
  EXPECT_EQ(frame.indices(draws[0]),
            (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 12, 9}));
  EXPECT_EQ(kestrel::gfx::detail::recording().mergedDrawCount, 2u);

  GXSetCullMode(1);  // anything dirty starts a new draw
  take_and_decode();
  draw(GX_DRAW_TRIANGLES, 3);
  EXPECT_EQ(frame.draws().size(), 2u);
}

// Catches lines and points drawn without instancing, merged, or a line strip
// of no vertices drawing 2^32 - 1 segments.
TEST_F(DrawRecordingTest, LinesAndPointsAreInstancedQuadsAndNeverMerge) {
  draw(GX_DRAW_POINTS, 10);
  draw(GX_DRAW_LINE_STRIP, 10);
  draw(GX_DRAW_LINES, 10);
  draw(GX_DRAW_LINE_STRIP, 0);
  draw(GX_DRAW_TRIANGLES, 3);
  const std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 4u);
  const uint32_t instances[] = {10, 9, 5, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(draws[i].instanceCount, instances[i]);
    EXPECT_EQ(frame.indices(draws[i]), (std::vector<uint16_t>{0, 1, 3, 3, 2, 0}));
  }
  EXPECT_EQ(draws[3].instanceCount, 1u);
  EXPECT_NE(draws[0].pipeline, draws[1].pipeline);  // primitive class is part of the key
}

// Catches merged indices that wrap past 65535 and merges that shift triangles
// by a partial one.
TEST_F(DrawRecordingTest, MergesStayWithin16BitIndicesAndWholeTriangles) {
  draw(GX_DRAW_TRIANGLES, 65532);
  draw(GX_DRAW_TRIANGLES, 3);  // 65535 vertices: still nameable
  draw(GX_DRAW_TRIANGLES, 3);
  std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertexCount, 65535u);
  EXPECT_EQ(draws[1].vertexCount, 3u);

  GXSetCullMode(1);
  take_and_decode();
  draw(GX_DRAW_TRIANGLES, 4);
  draw(GX_DRAW_TRIANGLES, 3);
  EXPECT_EQ(frame.draws().size(), 4u);
}

// Catches arrays copied per draw instead of once per frame, or not again in
// the next frame; and the matrix index read past its ten matrices.
TEST_F(DrawRecordingTest, IndexedArraysAreCopiedOncePerFrame) {
  static const std::vector<uint8_t> array(48 * 12, 0x11);
  GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
  GXSetArray(GX_VA_POS, array.data(), uint32_t(array.size()), 12, false);
  GXSetCurrentMtx(63);  // matrix index 21
  take_and_decode();
  for (int i = 0; i < 100; ++i) {
    gxtest::StreamBuilder b;
    b.draw(GX_DRAW_POINTS, 0, 2, {0, 1, 0, 2});
    GXKestrelWriteCommands(b.bytes.data(), uint32_t(b.bytes.size()));
  }
  take_and_decode();
  const std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 100u);
  EXPECT_EQ(frame.packet.storage.size(), array.size());
  const Immediate immediate = frame.immediate(draws[99]);
  EXPECT_EQ(immediate.vtx_start, draws[99].vertexRange.offset);
  EXPECT_EQ(immediate.current_pnmtx, 9u);
  EXPECT_EQ(immediate.array_start[0], 0u);

  // The next frame: the ranges pointed into the finished packet.
  kestrel::gfx::gx_forget_array_ranges();
  reset_draw_caches();
  gxtest::FakeFrame next;
  next.open(640, 480);
  next.packet.storage.append(nullptr, 40, 0);
  gxtest::StreamBuilder b;
  b.draw(GX_DRAW_POINTS, 0, 1, {0, 3});
  GXKestrelWriteCommands(b.bytes.data(), uint32_t(b.bytes.size()));
  take_and_decode();
  EXPECT_EQ(next.packet.storage.size(), 40 + array.size());
  EXPECT_EQ(next.immediate(next.draws()[0]).array_start[0], 40u);
  next.close();
}

// Catches a full window aborting or recording a draw over missing data.
TEST_F(DrawRecordingTest, FullWindowDropsTheDraw) {
  uint8_t small[100];
  frame.packet.vertices = kestrel::gfx::ByteBuffer(small, sizeof(small), "vertex window");
  draw(GX_DRAW_TRIANGLES, 12);  // 144 bytes
  EXPECT_TRUE(frame.draws().empty());
  EXPECT_GE(gxtest::captured().size(), 1u);
  draw(GX_DRAW_TRIANGLES, 3);  // 36 bytes fit
  ASSERT_EQ(frame.draws().size(), 1u);
  EXPECT_EQ(frame.draws()[0].vertexCount, 3u);
}

// Catches host indices rewritten, or a later draw joining an indexed one
// without basing its indices behind the host's vertices.
TEST_F(DrawRecordingTest, ExtensionDrawsCarryTheirVerticesAndIndices) {
  gxtest::StreamBuilder b;
  b.ext(GX_KESTREL_DRAW_INDEXED).u8(GX_DRAW_TRIANGLES).u16(4).u32(6);
  for (uint16_t i : {0, 1, 2, 2, 3, 0}) b.u8(uint8_t(i)).u8(0);  // host order
  b.raw(filledPositions(4));
  b.ext(GX_KESTREL_DRAW_SIZED).u8(GX_DRAW_TRIANGLES).u32(36).raw(filledPositions(3));
  GXKestrelWriteCommands(b.bytes.data(), uint32_t(b.bytes.size()));
  take_and_decode();
  const std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(frame.indices(draws[0]), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6}));
  EXPECT_EQ(draws[0].vertexCount, 7u);
  EXPECT_EQ(draws[0].vertexRange.size, 7u * 12);
}

// Catches the uniform block rebuilt for every draw, or kept after a change
// that reaches it.
TEST_F(DrawRecordingTest, UniformBlockIsRebuiltOnlyWhenDirty) {
  draw(GX_DRAW_POINTS, 1);
  draw(GX_DRAW_POINTS, 1);
  GXSetTevColor(1, {1, 2, 3, 4});  // a TEV register: uniforms dirty
  take_and_decode();
  draw(GX_DRAW_POINTS, 1);
  const std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].uniformRange, draws[1].uniformRange);
  EXPECT_NE(draws[1].uniformRange, draws[2].uniformRange);
  EXPECT_EQ(draws[0].pipeline, draws[2].pipeline);
  EXPECT_NE(draws[0].immediateRange, draws[1].immediateRange);
}

// Catches a fog range table that is not in storage where the draw's block
// says, or pushed again for an unchanged key.
TEST_F(DrawRecordingTest, FogRangeTableReachesStorageOncePerKey) {
  const GXFogAdjTable table{{0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x180, 0x190}};
  GXSetFog(2, 0, 1, 0.1f, 100, {1, 2, 3, 4});
  GXSetFogRangeAdj(true, 320, &table);
  take_and_decode();
  draw(GX_DRAW_POINTS, 1);
  draw(GX_DRAW_POINTS, 1);
  const std::vector<GXDrawData> draws = frame.draws();
  ASSERT_EQ(draws.size(), 2u);
  const uint32_t base = frame.immediate(draws[0]).fog_range_base;
  EXPECT_EQ(frame.immediate(draws[1]).fog_range_base, base);
  const std::vector<float>& expected = fog_range_table(fog_range_key(640));
  ASSERT_EQ(expected.size(), 640u);
  EXPECT_EQ(frame.packet.storage.size(), base * 4 + 640 * 4);
  EXPECT_EQ(std::memcmp(frame.packet.storage.data() + base * 4, expected.data(), 640 * 4), 0);
}


// Catches fog range factors read in the wrong order, interpolated towards the
// wrong neighbour, or measured from the wrong centre. The expected factors were
// computed apart from this code (a short script of the console's formula:
// register j holds factors 2j and 2j+1, read high half first; factor 0 at the
// edge of the viewport, 9 at the centre, in units of 1/64; each column's
// factor sqrt(x^2 + k^2) / k, x its distance from the centre in clip space).
TEST_F(DrawRecordingTest, FogRangeFactorsMatchTheConsoleFormula) {
  const GXFogAdjTable table{{0x020, 0x010, 0x040, 0x018, 0x030, 0x060, 0x028, 0x050, 0x038, 0x014}};
  GXSetViewport(0, 0, 640, 480, 0, 1);
  struct Column {
    uint32_t x;
    float factor;
  };
  const std::pair<uint16_t, std::vector<Column>> cases[] = {
      {320, {{0, 4.063340f}, {37, 2.050477f}, {100, 1.261694f}, {250, 1.061329f}, {319, 1.000002f},
             {320, 1.000002f}, {400, 1.049471f}, {555, 1.566479f}, {639, 4.063340f}}},
      {400, {{0, 5.092891f}, {37, 4.640283f}, {100, 2.576598f}, {250, 1.125775f}, {319, 1.049471f},
             {320, 1.050447f}, {400, 1.000002f}, {555, 1.105688f}, {639, 1.709007f}}},
  };
  for (const auto& [centre, columns] : cases) {
    GXSetFogRangeAdj(true, centre, &table);
    take_and_decode();
    ASSERT_EQ(g.scaledViewport.width, 640.0f);
    const std::vector<float>& factors = fog_range_table(fog_range_key(640));
    ASSERT_EQ(factors.size(), 640u);
    for (const Column& c : columns)
      EXPECT_NEAR(factors[c.x], c.factor, 2e-5f * c.factor) << "centre " << centre << " column " << c.x;
  }
}

}  // namespace
