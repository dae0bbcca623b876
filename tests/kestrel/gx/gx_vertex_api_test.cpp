#include "gx_api_fixture.h"

namespace {

using gxtest::StreamBuilder;
using kestrel::gx::flush_dirty_state;

class GxVertexApi : public gxtest::GxApiTest {
 protected:
  void SetUp() override {
    GxApiTest::SetUp();
    flush_dirty_state();
    take();
  }
};

// Catches a descriptor field in the wrong bits, or an XF attribute count that
// does not follow the descriptor.
TEST_F(GxVertexApi, DescriptorIsWrittenAtTheFlush) {
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_PNMTXIDX, 1);
  GXSetVtxDesc(GX_VA_TEX3MTXIDX, 1);
  GXSetVtxDesc(GX_VA_POS, 3);
  GXSetVtxDesc(GX_VA_NRM, 2);
  GXSetVtxDesc(GX_VA_CLR0, 1);
  GXSetVtxDesc(GX_VA_CLR1, 2);
  GXSetVtxDesc(GX_VA_TEX0, 1);
  GXSetVtxDesc(GX_VA_TEX7, 3);
  EXPECT_TRUE(take().empty());
  flush_dirty_state();
  StreamBuilder b;
  b.cp(0x50, 0x13611).cp(0x60, 0xC001).xf(0x1008, {0x26});  // 2 colours, normals, 2 coordinates
  EXPECT_EQ(take_and_decode(), b.bytes);
  const uint32_t* d = g.vtxDesc;
  EXPECT_EQ(d[GX_VA_PNMTXIDX] + d[GX_VA_TEX3MTXIDX], 2u);
  EXPECT_EQ(d[GX_VA_POS], 3u);
  EXPECT_EQ(d[GX_VA_NRM], 2u);
  EXPECT_EQ(d[GX_VA_CLR1], 2u);
  EXPECT_EQ(d[GX_VA_TEX7], 3u);
}

// Catches normal bits left behind: disabling the normal clears both the
// descriptor's normal field and the XF normal count.
TEST_F(GxVertexApi, NormalsFollowTheLastDescriptorSet) {
  GXSetVtxDesc(GX_VA_NRM, 1);
  GXSetVtxDesc(GX_VA_NRM, 0);
  flush_dirty_state();
  StreamBuilder b;
  b.cp(0x50, 0x200).cp(0x60, 0).xf(0x1008, {0});
  EXPECT_EQ(take(), b.bytes);

  const GXVtxDescList list[] = {{GX_VA_NBT, 2}, {GX_VA_CLR0, 1}, {GX_VA_NULL, 0}};
  GXSetVtxDescv(list);
  flush_dirty_state();
  b.bytes.clear();
  b.cp(0x50, 0x200 | 2 << 11 | 1 << 13).cp(0x60, 0).xf(0x1008, {1 | 8});
  EXPECT_EQ(take(), b.bytes);
}

// Catches attribute fields in the wrong word or bits, the three-normal count
// not reaching bit 31, and formats written that did not change.
TEST_F(GxVertexApi, AttributeFormatsOfChangedFormatsOnly) {
  GXSetVtxAttrFmt(2, GX_VA_POS, GX_POS_XYZ, GX_S16, 7);
  GXSetVtxAttrFmt(2, GX_VA_NRM, GX_NRM_NBT3, GX_S8, 0);
  GXSetVtxAttrFmt(2, GX_VA_CLR1, GX_CLR_RGBA, GX_RGBA8, 0);
  const GXVtxAttrFmtList list[] = {{GX_VA_TEX0, GX_TEX_ST, GX_U8, 3},
                                   {GX_VA_TEX4, GX_TEX_ST, GX_F32, 9},
                                   {GX_VA_TEX7, GX_TEX_S, GX_U16, 31},
                                   {GX_VA_NULL, 0, 0, 0}};
  GXSetVtxAttrFmtv(2, list);
  EXPECT_EQ(shadow.vatA[2] >> 31, 1u);
  flush_dirty_state();
  const uint32_t vatA = 1u << 30 | 1 | 3 << 1 | 7 << 4 | 1 << 9 | 1u << 31 | 1 << 10 | 1 << 17 | 5 << 18 |
                        1 << 21 | 0 << 22 | 3 << 25;
  const uint32_t vatB = 1u << 31 | 1 << 27 | 4 << 28;
  const uint32_t vatC = 9 | 0 << 23 | 2 << 24 | 31u << 27;
  StreamBuilder b;
  b.cp(0x72, vatA).cp(0x82, vatB).cp(0x92, vatC);
  EXPECT_EQ(take_and_decode(), b.bytes);
  const auto& f = g.vtxFmts[2];
  EXPECT_EQ(f[GX_VA_POS].compType, GX_S16);
  EXPECT_EQ(f[GX_VA_POS].frac, 7);
  EXPECT_EQ(f[GX_VA_NRM].compCnt, GX_NRM_NBT3);
  EXPECT_EQ(f[GX_VA_CLR1].compType, GX_RGBA8);
  EXPECT_EQ(f[GX_VA_TEX0].frac, 3);
  EXPECT_EQ(f[GX_VA_TEX4].compType, GX_F32);
  EXPECT_EQ(f[GX_VA_TEX4].frac, 9);
  EXPECT_EQ(f[GX_VA_TEX7].compType, GX_U16);
  EXPECT_EQ(f[GX_VA_TEX7].frac, 31);

  GXSetVtxAttrFmt(2, GX_VA_NRM, GX_NRM_NBT, GX_S8, 0);
  EXPECT_EQ(shadow.vatA[2] >> 31, 0u);
  EXPECT_EQ(shadow.vatA[2] >> 9 & 1, 1u);
}

// Catches an array sent to another slot (the binormal array shares the
// normal's) or a stride left out.
TEST_F(GxVertexApi, ArraysCarryHostAddressSizeAndStride) {
  static const uint8_t data[48] = {};
  GXSetArray(GX_VA_NBT, data, sizeof data, 12, true);
  GXSetArray(GX_VA_TEX1, data, 16, 4, false);
  StreamBuilder b;
  b.load_array_base(GX_VA_NRM, reinterpret_cast<uintptr_t>(data), 48, 1).cp(0xB1, 12);
  b.load_array_base(GX_VA_TEX1, reinterpret_cast<uintptr_t>(data), 16, 0).cp(0xB5, 4);
  EXPECT_EQ(take_and_decode(), b.bytes);
  EXPECT_EQ(g.arrays[GX_VA_NRM].stride, 12);
  EXPECT_EQ(g.arrays[GX_VA_NRM].size, 48u);
  EXPECT_EQ(g.arrays[GX_VA_TEX1].littleEndian, 0);
  EXPECT_EQ(g.arrays[GX_VA_TEX1].data, reinterpret_cast<uintptr_t>(data));
}

}  // namespace
