/*
 * Drives raw writes through write_cp_register and compares the decoded GXState with values worked
 * out by hand from the packed words. A table covers field positions, slot selection and dirty
 * bits, each row starting from a fresh state. Two further tests cover repeated writes: registers
 * that keep an image must ignore an equal value, while array-base writes must log each time and
 * store nothing.
 */
#include <functional>

#include "gx_state_fixture.h"
#include "kestrel/gx/vertex_attr.h"

namespace {

using kestrel::gx::GXState;
using kestrel::gx::kCpDecoders;
using kestrel::gx::write_cp_register;
class GxCpDecoders : public gxtest::GxStateTest {};

// One table row: writes are applied in order, dirty is the exact mask expected after the last of
// them, and check inspects the decoded fields.
struct CpCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint32_t>> writes;
  uint8_t dirty;
  std::function<void(const GXState&)> check;
};

// For formats and arrays the register's low digit picks the slot: 0x72 fills vtxFmts[2]. Matrix
// index 6 decodes to 2 because a position matrix takes three rows.
const CpCase kCpCases[] = {
    {"matrix index A", {{0x30, 6}}, 8, [](const GXState& g) { EXPECT_EQ(g.currentPnMtx, 2u); }},
    {"vertex descriptor low", {{0x50, 1 | 1 << 3 | 1 << 9 | 2 << 11 | 3 << 13 | 1 << 15}}, 1,
     [](const GXState& g) {
       // Matrix-index flags take one bit each, so bit 3 is TEX2MTXIDX; from bit 9 on, each
       // attribute takes two bits.
       EXPECT_EQ(g.vtxDesc[GX_VA_PNMTXIDX], 1u);
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX0MTXIDX], 0u);
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX2MTXIDX], 1u);
       EXPECT_EQ(g.vtxDesc[GX_VA_POS], 1u);
       EXPECT_EQ(g.vtxDesc[GX_VA_NRM], 2u);
       EXPECT_EQ(g.vtxDesc[GX_VA_CLR0], 3u);
       EXPECT_EQ(g.vtxDesc[GX_VA_CLR1], 1u);
       // The test loop presets 3; 8 lies past formats 0 to 7, so no draw's format can match the
       // stale vertex size.
       EXPECT_EQ(g.cachedVertexFormat, 8u);
     }},
    {"vertex descriptor high", {{0x60, 1 | 3 << 6 | 2 << 14}}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX0], 1u);
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX1], 0u);
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX3], 3u);
       EXPECT_EQ(g.vtxDesc[GX_VA_TEX7], 2u);
       EXPECT_EQ(g.cachedVertexFormat, 8u);
     }},
    {"attribute format A",
     {{0x72, 1 | 4 << 1 | 31 << 4 | 1 << 9 | 3 << 10 | 1 << 13 | 5 << 14 | 2 << 18 | 1 << 21 | 2 << 22 | 7u << 25}},
     1,
     [](const GXState& g) {
       const auto* f = g.vtxFmts[2];
       EXPECT_EQ(f[GX_VA_POS].compCnt, 1u);
       EXPECT_EQ(f[GX_VA_POS].compType, 4u);
       EXPECT_EQ(f[GX_VA_POS].frac, 31);
       EXPECT_EQ(f[GX_VA_NRM].compCnt, 1u);
       EXPECT_EQ(f[GX_VA_NRM].compType, 3u);
       // Normals have no frac field in the word; it follows from the component type, here 14 for
       // type 3.
       EXPECT_EQ(f[GX_VA_NRM].frac, 14);
       EXPECT_EQ(f[GX_VA_CLR0].compCnt, 1u);
       EXPECT_EQ(f[GX_VA_CLR0].compType, 5u);
       EXPECT_EQ(f[GX_VA_CLR1].compCnt, 0u);
       EXPECT_EQ(f[GX_VA_CLR1].compType, 2u);
       EXPECT_EQ(f[GX_VA_TEX0].compCnt, 1u);
       EXPECT_EQ(f[GX_VA_TEX0].compType, 2u);
       EXPECT_EQ(f[GX_VA_TEX0].frac, 7);
       // Guards against a write to format 2 leaking into format 0.
       EXPECT_EQ(g.vtxFmts[0][GX_VA_POS].compType, 0u);
     }},
    {"normal triple and frac by type", {{0x70, 1u << 31}, {0x71, 1u << 31 | 1 << 10}, {0x73, 4 << 10}}, 1,
     [](const GXState& g) {
       // Bit 31 alone yields count 2, even with the ordinary count bit 9 clear.
       EXPECT_EQ(g.vtxFmts[0][GX_VA_NRM].compCnt, 2u);
       EXPECT_EQ(g.vtxFmts[0][GX_VA_NRM].frac, 6);
       EXPECT_EQ(g.vtxFmts[1][GX_VA_NRM].frac, 6);
       EXPECT_EQ(g.vtxFmts[3][GX_VA_NRM].compCnt, 0u);
       EXPECT_EQ(g.vtxFmts[3][GX_VA_NRM].frac, 0);
     }},
    {"attribute formats B and C",
     {{0x85, 1 | 3 << 1 | 9 << 4 | 0 << 9 | 1 << 10 | 10 << 13 | 1 << 18 | 4 << 19 | 11 << 22 | 1 << 27 | 3u << 28},
      {0x95, 12 | 1 << 5 | 2 << 6 | 13 << 9 | 0 << 14 | 3 << 15 | 14 << 18 | 1 << 23 | 4 << 24 | 15u << 27}},
     1,
     [](const GXState& g) {
       const auto* f = g.vtxFmts[5];
       // TEX4, at i = 3, straddles both words: count and type come from the top of 0x85, its frac
       // of 12 from the low bits of 0x95.
       const uint32_t cnt[] = {1, 0, 1, 1, 1, 0, 1}, type[] = {3, 1, 4, 3, 2, 3, 4};
       for (unsigned i = 0; i < 7; ++i) {
         SCOPED_TRACE(i);
         EXPECT_EQ(f[GX_VA_TEX1 + i].compCnt, cnt[i]);
         EXPECT_EQ(f[GX_VA_TEX1 + i].compType, type[i]);
         EXPECT_EQ(f[GX_VA_TEX1 + i].frac, 9 + i);
       }
     }},
    {"array base is refused", {{0xA4, 0x80001000}}, 0,
     [](const GXState& g) { EXPECT_EQ(g.arrays[GX_VA_TEX0].data, 0u); }},
    {"array stride", {{0xB3, 0x0C}}, 1, [](const GXState& g) { EXPECT_EQ(g.arrays[GX_VA_CLR1].stride, 12); }},
    {"last array stride", {{0xBF, 0x1FF}}, 1, [](const GXState& g) { EXPECT_EQ(g.arrays[GX_LIGHT_ARRAY].stride, 0xFF); }},
    {"register without a decoder", {{0x40, 7}}, 0, [](const GXState& g) { EXPECT_EQ(g.cpRegs[0x40], 7u); }},
};

// Catches a wrong field, attribute slot or dirty bit for each CP register.
TEST_F(GxCpDecoders, CpRegisterTable) {
  for (const CpCase& c : kCpCases) {
    SCOPED_TRACE(c.name);
    // Without a fresh state, an image left by an earlier row could make a write count as unchanged
    // and set no dirty bit.
    g = GXState{};
    g.dirty = 0;
    g.cachedVertexFormat = 3;
    for (const auto& [reg, value] : c.writes) write_cp_register(reg, value);
    EXPECT_EQ(g.dirty, c.dirty);
    c.check(g);
  }
}

// Catches an unchanged CP write that dirties state or drops the vertex-size
// cache, for every register that keeps an image.
TEST_F(GxCpDecoders, CpUnchangedRewriteSetsNoDirtyBit) {
  // The counter is wider than the register number because a uint8_t would wrap at 255 and never
  // end the loop.
  for (uint32_t reg = 0; reg < 256; ++reg) {
    if (kCpDecoders[reg].always) continue;
    SCOPED_TRACE(reg);
    write_cp_register(static_cast<uint8_t>(reg), 0x321);
    // Reset only after the first write, which may itself set dirty bits and drop the cache.
    g.dirty = 0;
    g.cachedVertexFormat = 3;
    write_cp_register(static_cast<uint8_t>(reg), 0x321);
    EXPECT_EQ(g.dirty, 0);
    EXPECT_EQ(g.cachedVertexFormat, 3u);
  }
}

// Catches array-base writes being deduplicated or silently dropped: each one
// is reported, and none keeps an image.
TEST_F(GxCpDecoders, ArrayBaseLogsEveryWrite) {
  write_cp_register(0xA0, 0x1000);
  write_cp_register(0xA0, 0x1000);
  EXPECT_EQ(count_logs("CP_REG_ARRAYBASE_ID is not supported. Use GX_KESTREL_LOAD_ARRAYBASE instead."), 2u);
  EXPECT_EQ(gxtest::captured().back().level, 3u);
  EXPECT_FALSE(g.cpWritten[0xA0]);
  EXPECT_EQ(g.cpRegs[0xA0], 0u);
}

}  // namespace
