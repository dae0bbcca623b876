#include <cstring>

#include "gx_api_fixture.h"

namespace {

using gxtest::StreamBuilder;
using kestrel::gx::GXState;

// GXInit's stream, transcribed row by row from the documented default
// register table (not from the encoder).
std::vector<uint8_t> documented_init_stream() {
  StreamBuilder b;
  auto xf_floats = [&](uint16_t address, std::vector<float> values) {
    b.xf_header(static_cast<uint32_t>(values.size() - 1) << 16 | address);
    for (float v : values) b.f32(v);
  };
  // 1-2: attribute format B defaults, XF errors and clip registers, BP 0x58.
  for (uint8_t n = 0; n < 8; ++n) b.cp(0x80 + n, 0x80000000);
  b.xf(0x1000, {0x3F}).xf(0x1012, {1}).bp(0x58, 0x00000F);
  // 3: copy clear.
  b.bp(0x4F, 0x00FF40).bp(0x50, 0x004040).bp(0x51, 0xFFFFFF);
  // 4: texture coordinate generators with the growing matrix index words.
  uint32_t matIdxA = 0, matIdxB = 0;
  for (uint32_t n = 0; n < 8; ++n) {
    b.xf(0x1040 + n, {0x280 + 0x80 * n}).xf(0x1050 + n, {0x3D});
    if (n < 4) {
      matIdxA |= 0x3Cu << (6 + 6 * n);
      b.cp(0x30, matIdxA).xf(0x1018, {matIdxA});
    } else {
      matIdxB |= 0x3Cu << (6 * (n - 4));
      b.cp(0x40, matIdxB).xf(0x1019, {matIdxB});
    }
  }
  // 5-8: texgen count, vertex cache, line and point size, texture offsets.
  b.xf(0x103F, {1}).invalidate_vertex_cache().bp(0x22, 0x000006).bp(0x22, 0x000606);
  for (uint8_t n = 0; n < 8; ++n) b.bp(0x30 + 2 * n, 0);
  // 9-10: identity matrices, current matrix.
  xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  xf_floats(0x0400, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  b.cp(0x30, 0x3CF3CF00).xf(0x1018, {0x3CF3CF00});
  xf_floats(0x00F0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  xf_floats(0x05F4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  // 11-15: viewport, coplanar, clip mode, scissor, channel count.
  xf_floats(0x101A, {320.0f, -240.0f, 16777215.0f, 662.0f, 582.0f, 16777215.0f});
  b.bp(0xFE, 0x080000).bp(0x00, 0x000001).xf(0x1005, {0});
  b.bp(0x20, 0x156156).bp(0x21, 0x3D5335).bp(0x59, 0x0D5755).xf(0x1009, {0});
  // 16: channels 4 then 5.
  b.xf(0x100E, {0x401}).xf(0x1010, {0x401}).xf(0x100A, {0}).xf(0x100A, {0});
  b.xf(0x100C, {0xFFFFFFFF}).xf(0x100C, {0xFFFFFFFF});
  b.xf(0x100F, {0x401}).xf(0x1011, {0x401}).xf(0x100B, {0}).xf(0x100B, {0});
  b.xf(0x100D, {0xFFFFFFFF}).xf(0x100D, {0xFFFFFFFF});
  // 18: TEV orders.
  b.bp(0x28, 0x000040).bp(0x28, 0x049040).bp(0x29, 0x000052).bp(0x29, 0x05B052);
  b.bp(0x2A, 0x000064).bp(0x2A, 0x06D064).bp(0x2B, 0x000076).bp(0x2B, 0x07F076);
  for (uint8_t r = 0x2C; r <= 0x2F; ++r) b.bp(r, 0x000380).bp(r, 0x380380);
  // 19-20: TEV stage 0 replace, alpha compare.
  b.bp(0xC0, 0x00FFF8).bp(0xC1, 0x00FFC0).bp(0xC0, 0x08FFF8).bp(0xC1, 0x08FFC0);
  b.bp(0xF3, 0x3F0000);
  // 21: constant selects and swap modes.
  for (uint8_t n = 0; n < 16; ++n) {
    const uint32_t ksel = n % 2 == 0 ? 0x000060 : 0x018060;
    b.bp(0xF6 + n / 2, ksel).bp(0xF6 + n / 2, ksel).bp(0xC1 + 2 * n, n == 0 ? 0x08FFC0 : 0);
  }
  // 22: swap tables.
  b.bp(0xF6, 0x018064).bp(0xF7, 0x01806E).bp(0xF8, 0x018060).bp(0xF9, 0x01806C);
  b.bp(0xFA, 0x018065).bp(0xFB, 0x01806D).bp(0xFC, 0x01806A).bp(0xFD, 0x01806E);
  // 23-24: direct TEV stages, indirect scales.
  for (uint8_t n = 0; n < 16; ++n) b.bp(0x10 + n, 0);
  b.bp(0x25, 0).bp(0x25, 0).bp(0x26, 0).bp(0x26, 0);
  // 25-26: fog and fog range.
  b.bp(0xEE, 0x03CE38).bp(0xEF, 0x471C82).bp(0xF0, 0x000002).bp(0xF1, 0).bp(0xF2, 0);
  b.bp(0xE8, 0x000156);
  // 27-28: blending, depth, dither, destination alpha.
  b.bp(0x41, 0x0004A0).bp(0x41, 0x0004A8).bp(0x41, 0x0004B8);
  b.bp(0x40, 0x000017).bp(0x43, 0x000040).bp(0x41, 0x0004BC).bp(0x42, 0);
  // 29-30: field mask and field mode.
  b.bp(0x44, 0x000003);
  b.bp(0x22, 0x000606).bp(0x0F, 0x0000FF).bp(0x68, 0).bp(0x0F, 0x0000FF);
  return b.bytes;
}

// The first flush after GXInit, from the same table.
std::vector<uint8_t> documented_first_flush() {
  StreamBuilder b;
  b.bp(0x30, 0).bp(0x31, 0).bp(0x0F, 0).bp(0x00, 0x004001);
  b.cp(0x50, 0x200).cp(0x60, 0).xf(0x1008, {0});
  return b.bytes;
}

class GxInit : public gxtest::GxApiTest {};

// Catches any register of the default set written with another value, in
// another order, or not at all.
TEST_F(GxInit, WritesTheDocumentedRegisterTable) {
  GXFifoObj* fifo = GXInit(nullptr, 0);
  EXPECT_EQ(take(), documented_init_stream());
  EXPECT_EQ(GXGetCPUFifo(), fifo);
  EXPECT_EQ(GXGetGPFifo(), fifo);
  EXPECT_EQ(shadow.dirty, 0x0Fu);
  EXPECT_EQ(shadow.alphaReadMode, 1u);
  EXPECT_TRUE(shadow.saveAroundDisplayLists);
}

// Catches a host stream handed over before the derived state it depends on,
// or a flush that writes other words than documented.
TEST_F(GxInit, WriteCommandsFlushesFirstThenAppendsTheBytes) {
  const uint8_t stream[] = {0x00, 0x61, 0x45, 0x00, 0x00, 0x02};
  GXKestrelWriteCommands(stream, sizeof stream);
  std::vector<uint8_t> expected = documented_first_flush();
  expected.insert(expected.end(), std::begin(stream), std::end(stream));
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(shadow.dirty, 0u);
  GXKestrelWriteCommands(stream, sizeof stream);
  EXPECT_EQ(take(), std::vector<uint8_t>(std::begin(stream), std::end(stream)));
}

// Catches defaults that the command processor reads differently from what
// the table means: decoded, GXInit plus its flush gives the documented state.
TEST_F(GxInit, DecodesToTheDocumentedDefaults) {
  GXInit(nullptr, 0);
  kestrel::gx::flush_dirty_state();
  take_and_decode();
  const GXState& s = g;
  EXPECT_EQ(s.numTexGens, 1);
  EXPECT_EQ(s.numChans, 0);
  EXPECT_EQ(s.numTevStages, 1);
  EXPECT_EQ(s.numIndStages, 0);
  EXPECT_EQ(s.cullMode, 2u);
  EXPECT_EQ(s.zFreeze, 0);
  EXPECT_FLOAT_EQ(s.clearColor[0], 64 / 255.0f);
  EXPECT_FLOAT_EQ(s.clearColor[3], 1.0f);
  EXPECT_EQ(s.clearDepth, 0xFFFFFFu);
  for (const auto& tg : s.texGens) {
    EXPECT_EQ(tg.type, 1u);  // 2x4 matrix
    EXPECT_EQ(tg.mtx, 60u);
    EXPECT_EQ(tg.postMtx, 125u);
  }
  EXPECT_EQ(s.texGens[0].src, 4u);
  EXPECT_EQ(s.texGens[7].src, 11u);
  EXPECT_EQ(s.currentPnMtx, 0u);
  EXPECT_EQ(s.pnMatrices[0].pos[1][1], 1.0f);
  EXPECT_EQ(s.pnMatrices[0].nrm[2][2], 1.0f);
  const kestrel::gx::Viewport vp{0, 0, 640, 480, 0, 1};
  EXPECT_EQ(std::memcmp(&s.viewport, &vp, sizeof vp), 0);
  EXPECT_EQ(s.scissor.x, 0);
  EXPECT_EQ(s.scissor.y, 0);
  EXPECT_EQ(s.scissor.width, 640);
  EXPECT_EQ(s.scissor.height, 480);
  EXPECT_EQ(s.lineWidth, 6);
  EXPECT_EQ(s.pointSize, 6);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(s.channels[c].matSrc, 1u);
    EXPECT_EQ(s.channels[c].attnFn, 2u);
    EXPECT_EQ(s.channels[c].lightingEnabled, 0);
    EXPECT_EQ(s.channelColors[c].matColor[0], 1.0f);
    EXPECT_EQ(s.channelColors[c].ambColor[3], 0.0f);
  }
  const auto& st0 = s.tevStages[0];
  EXPECT_EQ(st0.colorIn[3], 8u);  // texture colour
  EXPECT_EQ(st0.alphaIn[3], 4u);  // texture alpha
  EXPECT_EQ(st0.texMap, 0u);
  EXPECT_EQ(st0.texCoord, 0u);
  EXPECT_EQ(st0.channel, 4u);  // GX_COLOR0A0
  EXPECT_EQ(st0.kcSel, 6u);
  EXPECT_EQ(s.tevStages[7].texMap, 7u);
  EXPECT_EQ(s.tevStages[8].texMap, 255u);
  EXPECT_EQ(s.tevStages[15].kcSel, 6u);
  EXPECT_EQ(s.swapTables[1].alpha, 3u);
  EXPECT_EQ(s.swapTables[2].red, 1u);
  EXPECT_EQ(s.alphaCompare.comp0, 7u);
  EXPECT_EQ(s.alphaCompare.comp1, 7u);
  EXPECT_EQ(s.fogType, 0u);
  EXPECT_EQ(s.fogRangeEnabled, 0);
  EXPECT_EQ(s.fogRangeCenter, 0);
  EXPECT_NEAR(s.fogB, 1.0f / 0.9f, 1e-5);  // far / (far - near)
  EXPECT_EQ(s.blendMode, 0u);
  EXPECT_EQ(s.blendSrcFactor, 4u);
  EXPECT_EQ(s.blendDstFactor, 5u);
  EXPECT_EQ(s.colorUpdate + s.alphaUpdate + s.depthTest + s.depthUpdate, 4);
  EXPECT_EQ(s.depthFunc, 3u);
  EXPECT_EQ(s.zCompLoc, 1);
  EXPECT_EQ(s.efbPixelFormat, 0u);
  EXPECT_EQ(s.dstAlpha, -1);
  EXPECT_EQ(s.vtxDesc[GX_VA_POS], 1u);
  EXPECT_EQ(s.vtxDesc[GX_VA_NRM], 0u);
  EXPECT_EQ(s.texCoordScales[0].scaleS, 0u);
}

}  // namespace
