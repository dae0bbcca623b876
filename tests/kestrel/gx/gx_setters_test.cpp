/*
 * Checks the register words that the GX setters write and what the decoders make of those words.
 * Most checks are rows of a table: a setter call, the byte stream expected from it and a look at
 * the decoded GXState. For each row the fixture's FIFO collects the bytes, which are compared with
 * the expected ones and decoded into a cleared state. Since GXInit and a flush come before every
 * row, bits outside the called setter's own fields must still hold GXInit's values in the expected
 * words. The tests after the tables cover results that are read from the shadow, from a light
 * object or from output arguments, as well as indexed loads and a fatal argument.
 */
#include <cmath>
#include <functional>

#include "gx_api_fixture.h"

namespace {

using gxtest::StreamBuilder;
using kestrel::gx::flush_dirty_state;
using kestrel::gx::GXState;

// One setter call (starting from GXInit's defaults, flushed), the words the
// documentation gives for it, and what the decoders make of them.
struct SetterCase {
  const char* name;
  // Runs after the initial flush has been taken. A setter that only marks state dirty, such as
  // GXSetCullMode, needs flush_dirty_state() inside this call, or its word never reaches the FIFO.
  std::function<void()> call;
  // Builds the exact byte stream, so the order of writes and repeated writes count as much as the
  // values.
  std::function<void(StreamBuilder&)> expected;
  // May be nullptr, in which case only the bytes are compared. The state was cleared just before
  // the call, so a field reads as zero unless the call's own bytes set it.
  std::function<void(const GXState&)> check;
};

constexpr float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Twelve different values, so a swapped row or column shows up in the stream. Load ids count
// matrix rows: id 3 is position address 3 * 4 = 12 and normal address 0x400 + 3 * 3 = 0x409, and
// texture id 30 is 30 * 4 = 120.
const float kMatrix[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

// Expected XF load of consecutive floats. The header holds the count less one in its upper half,
// so twelve values at address 12 give 11 << 16 | 12. The list must not be empty, because the count
// would wrap.
void floats(StreamBuilder& b, uint16_t address, std::initializer_list<float> values) {
  b.xf_header(static_cast<uint32_t>(values.size() - 1) << 16 | address);
  for (float v : values) b.f32(v);
}

// The seven projection words: six parameters, then the type.
void projection(StreamBuilder& b, std::initializer_list<float> params, uint32_t type) {
  // The header counts seven words as 6. The last word is an integer, which is why floats() cannot
  // build this load.
  b.xf_header(6u << 16 | 0x1020);
  for (float v : params) b.f32(v);
  b.u32(type);
}

// The table is a function-local static, built on the first call and returned by reference. The
// cases don't depend on each other's order, because run_cases goes back to GXInit before each one.
const std::vector<SetterCase>& geometry_cases() {
  static const std::vector<SetterCase> cases = {
      {"texgen 3x4 from position",
       [] { GXSetTexCoordGen2(0, 0, 0, 30, false, 125); },
       [](StreamBuilder& b) {
         // Matrix index 30 (0x1E) replaces 60 (0x3C) in bits 6 to 11, turning 0x3CF3CF00 into
         // 0x3CF3C780. CP and XF each hold a copy of this word, so both must be written. Post
         // matrix 125 is stored relative to 64, as 0x3D.
         b.xf(0x1040, {0x006}).xf(0x1050, {0x3D}).cp(0x30, 0x3CF3C780).xf(0x1018, {0x3CF3C780});
       },
       [](const GXState& s) {
         EXPECT_EQ(s.texGens[0].type, 0u);
         EXPECT_EQ(s.texGens[0].src, 0u);
         EXPECT_EQ(s.texGens[0].mtx, 30u);
         EXPECT_EQ(s.texGens[0].postMtx, 125u);
       }},
      {"texgen bump from generated coordinate",
       [] { GXSetTexCoordGen2(1, 2, 12, 60, false, 125); },
       [](StreamBuilder& b) {
         b.xf(0x1041, {0x290}).xf(0x1051, {0x3D}).cp(0x30, 0x3CF3CF00).xf(0x1018, {0x3CF3CF00});
       },
       [](const GXState& s) {
         EXPECT_EQ(s.texGens[1].type, 2u);
         EXPECT_EQ(s.texGens[1].embossSrc, 0u);
       }},
      {"texgen colour strip into the second index word",
       [] { GXSetTexCoordGen2(5, 10, 19, 60, true, 64); },
       [](StreamBuilder& b) {
         // Generators 4 to 7 keep their indices in the second word, at CP 0x40 and XF 0x1019.
         // Index 60 is already the default there, yet the word is still written. In 0x100 the
         // normalize flag is bit 8, and post matrix 64 is stored as 0.
         b.xf(0x1045, {0x120}).xf(0x1055, {0x100}).cp(0x40, 0x00F3CF3C).xf(0x1019, {0x00F3CF3C});
       },
       [](const GXState& s) {
         EXPECT_EQ(s.texGens[5].type, 10u);
         EXPECT_EQ(s.texGens[5].src, 19u);
         EXPECT_EQ(s.texGens[5].normalize, 1);
         EXPECT_EQ(s.texGens[5].postMtx, 64u);
       }},
      {"scissor with the default box offset",
       [] {
         GXSetScissor(10, 20, 100, 50);
         GXSetScissorBoxOffset(0, 0);
       },
       [](StreamBuilder& b) {
         // Coordinates are biased by 342, with y in the low bits and x from bit 12. The second
         // corner is inclusive, hence 341: x runs from 352 to 451, which is 100 pixels.
         b.bp(0x20, (20 + 342) | (10 + 342) << 12).bp(0x21, (20 + 50 + 341) | (10 + 100 + 341) << 12);
         // The box offset is stored as (offset - 342) / 2 in ten bits per axis. Offset 0 gives
         // -171, which is 0x355 in both fields, and offset 342 gives 0, as the next case expects.
         b.bp(0x59, 0x0D5755);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.scissor.x, 10);
         EXPECT_EQ(s.scissor.y, 20);
         EXPECT_EQ(s.scissor.width, 100);
         EXPECT_EQ(s.scissor.height, 50);
       }},
      {"box offset of 342 is zero", [] { GXSetScissorBoxOffset(342, 342); },
       [](StreamBuilder& b) { b.bp(0x59, 0); }, nullptr},
      {"cull front stores the hardware's back",
       [] {
         // The setter only changes the shadow and marks it, so the flush is what produces the
         // word. Mode 1 is stored as 2 in bits 14 and 15, giving 0x8000, and the decoder swaps it
         // back.
         GXSetCullMode(1);
         flush_dirty_state();
       },
       [](StreamBuilder& b) { b.bp(0x00, 0x008001); },
       [](const GXState& s) { EXPECT_EQ(s.cullMode, 1u); }},
      {"coplanar opens only bit 19",
       [] { GXSetCoPlanar(true); },
       [](StreamBuilder& b) { b.bp(0xFE, 0x080000).bp(0x00, 0x084001); },
       [](const GXState& s) {
         EXPECT_EQ(s.zFreeze, 1);
         // The word sent is 0x084001, but the mask written to 0xFE lets only bit 19 through. The
         // cleared state therefore ends with 0x080000 and not with the cull and texgen bits of the
         // word.
         EXPECT_EQ(s.bpRegs[0x00] & 0xFFFFFF, 0x080000u);  // the rest kept its old image
       }},
      {"viewport of field 0 moves up half a line",
       [] { GXSetViewportJitter(10, 20, 300, 200, 0, 1, 0); },
       [](StreamBuilder& b) {
         // Half width, negated half height, depth range, then the centre biased by 342 and the far
         // depth, with depths scaled by 16777215. The x centre is 10 + 150 + 342 = 502, and the y
         // centre is 19.5 + 100 + 342 = 461.5 after the half-line shift.
         floats(b, 0x101A, {150.0f, -100.0f, 16777215.0f, 502.0f, 461.5f, 16777215.0f});
       },
       [](const GXState& s) {
         EXPECT_EQ(s.viewport.x, 10.0f);
         EXPECT_EQ(s.viewport.y, 19.5f);
         EXPECT_EQ(s.viewport.width, 300.0f);
         EXPECT_EQ(s.viewport.height, 200.0f);
         EXPECT_EQ(s.viewport.near, 0.0f);
         EXPECT_EQ(s.viewport.far, 1.0f);
       }},
      {"perspective projection",
       [] {
         // The 9s sit in the translation column, which a perspective load must skip. One of them
         // in the stream means the wrong column was read.
         const float m[4][4] = {{2, 0, 0.5f, 9}, {0, 3, 0.25f, 9}, {0, 0, -1, -2}, {0, 0, -1, 0}};
         GXSetProjection(m, 0);
       },
       [](StreamBuilder& b) { projection(b, {2, 0.5f, 3, 0.25f, -1, -2}, 0); },
       [](const GXState& s) {
         EXPECT_EQ(s.projection[0][2], 0.5f);
         EXPECT_EQ(s.projection[1][2], 0.25f);
         EXPECT_EQ(s.projection[2][3], -2.0f);
         // This entry is not among the six parameters sent. The decoder rebuilds it from the
         // projection type.
         EXPECT_EQ(s.projection[3][2], -1.0f);
         EXPECT_EQ(s.projectionType, 0u);
       }},
      {"orthographic projection takes the translation column",
       [] {
         // Here the 9s are in the third column, the one a perspective load would use, so the two
         // cases together prove that the type selects the column.
         const float m[4][4] = {{2, 0, 9, 0.5f}, {0, 3, 9, 0.25f}, {0, 0, -1, -2}, {0, 0, 0, 1}};
         GXSetProjection(m, 1);
       },
       [](StreamBuilder& b) { projection(b, {2, 0.5f, 3, 0.25f, -1, -2}, 1); },
       [](const GXState& s) {
         EXPECT_EQ(s.projection[0][3], 0.5f);
         EXPECT_EQ(s.projection[3][3], 1.0f);
         EXPECT_EQ(s.projectionType, 1u);
       }},
      {"projection vector",
       [] {
         // The vector starts with the type, while the stream ends with it.
         const float p[7] = {1, 2, 0.5f, 3, 0.25f, -1, -2};
         GXSetProjectionv(p);
       },
       [](StreamBuilder& b) { projection(b, {2, 0.5f, 3, 0.25f, -1, -2}, 1); }, nullptr},
      {"position matrix 1",
       [] { GXLoadPosMtxImm(kMatrix, 3); },
       [](StreamBuilder& b) { floats(b, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
       [](const GXState& s) { EXPECT_EQ(s.pnMatrices[1].pos[2][3], 12.0f); }},
      {"normal matrix 1 takes the upper-left 3x3",
       [] { GXLoadNrmMtxImm(kMatrix, 3); },
       [](StreamBuilder& b) { floats(b, 0x409, {1, 2, 3, 5, 6, 7, 9, 10, 11}); },
       [](const GXState& s) { EXPECT_EQ(s.pnMatrices[1].nrm[1][2], 7.0f); }},
      {"2x4 texture matrix",
       [] { GXLoadTexMtxImm(kMatrix, 30, 1); },
       [](StreamBuilder& b) { floats(b, 120, {1, 2, 3, 4, 5, 6, 7, 8}); },
       [](const GXState& s) { EXPECT_EQ(s.texMatrices[0][1][3], 8.0f); }},
      {"post-transform matrix",
       [] { GXLoadTexMtxImm(kIdentity, 67, 0); },
       [](StreamBuilder& b) { floats(b, 0x50C, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}); },
       [](const GXState& s) { EXPECT_EQ(s.postTexMatrices[1][2][2], 1.0f); }},
      {"current matrix",
       [] { GXSetCurrentMtx(6); },
       [](StreamBuilder& b) { b.cp(0x30, 0x3CF3CF06).xf(0x1018, {0x3CF3CF06}); },
       [](const GXState& s) { EXPECT_EQ(s.currentPnMtx, 2u); }},
      {"line and point size",
       [] {
         // Both setters share register 0x22, so each must keep the other's fields. The first word
         // still has GXInit's point size 6 in its second byte; the second adds size 20 (0x14) and
         // offset 5 << 19 while keeping width 12 and offset 3.
         GXSetLineWidth(12, 3);
         GXSetPointSize(20, 5);
       },
       [](StreamBuilder& b) { b.bp(0x22, 0x03060C).bp(0x22, 0x2B140C); },
       [](const GXState& s) {
         EXPECT_EQ(s.lineWidth, 12);
         EXPECT_EQ(s.pointSize, 20);
         EXPECT_EQ(s.lineTexOffset, 3u);
         EXPECT_EQ(s.pointTexOffset, 5u);
       }},
      {"texture offsets",
       [] { GXEnableTexOffsets(2, true, false); },
       [](StreamBuilder& b) { b.bp(0x34, 0x040000); },
       [](const GXState& s) { EXPECT_EQ(s.texCoordScales[2].lineOffset, 1); }},
      {"texgen count", [] { GXSetNumTexGens(3); }, [](StreamBuilder& b) { b.xf(0x103F, {3}); },
       [](const GXState& s) { EXPECT_EQ(s.numTexGens, 3); }},
      {"clip mode", [] { GXSetClipMode(1); }, [](StreamBuilder& b) { b.xf(0x1005, {1}); }, nullptr},
  };
  return cases;
}

const std::vector<SetterCase>& lighting_and_tev_cases() {
  static const std::vector<SetterCase> cases = {
      {"channel control of both colour and alpha channel 1",
       [] { GXSetChanCtrl(5, true, 1, 0, 0x81, 2, 1); },
       [](StreamBuilder& b) { b.xf(0x100F, {0x4746}).xf(0x1011, {0x4746}); },
       [](const GXState& s) {
         // Channel 5 addresses colour and alpha together, which decode into entries 1 and 3. The
         // light mask is split in the word 0x4746: the low half of 0x81 goes to bit 2 upwards and
         // the high half to bit 11 upwards.
         for (int c : {1, 3}) {
           EXPECT_EQ(s.channels[c].lightingEnabled, 1);
           EXPECT_EQ(s.channels[c].ambSrc, 1u);
           EXPECT_EQ(s.channels[c].matSrc, 0u);
           EXPECT_EQ(s.channels[c].diffFn, 2u);
           EXPECT_EQ(s.channels[c].attnFn, 1u);  // spot
           EXPECT_EQ(s.channelColors[c].lightMask, 0x81u);
         }
       }},
      {"ambient colour of channel 4 written twice",
       [] { GXSetChanAmbColor(4, {1, 2, 3, 4}); },
       [](StreamBuilder& b) { b.xf(0x100A, {0x01020304}).xf(0x100A, {0x01020304}); },
       [](const GXState& s) {
         // Channel 4 covers entries 0 (colour) and 2 (alpha), which share one ambient register.
         // That is why the same word is expected twice.
         EXPECT_FLOAT_EQ(s.channelColors[0].ambColor[1], 2 / 255.0f);
         EXPECT_FLOAT_EQ(s.channelColors[2].ambColor[3], 4 / 255.0f);
       }},
      {"material colour of channel 1",
       [] { GXSetChanMatColor(1, {9, 8, 7, 6}); },
       [](StreamBuilder& b) { b.xf(0x100D, {0x09080706}); },
       [](const GXState& s) { EXPECT_FLOAT_EQ(s.channelColors[1].matColor[0], 9 / 255.0f); }},
      {"channel count", [] { GXSetNumChans(2); }, [](StreamBuilder& b) { b.xf(0x1009, {2}); },
       [](const GXState& s) { EXPECT_EQ(s.numChans, 2); }},
      {"light 2",
       [] {
         GXLightObj light{};
         GXInitLightColor(&light, {255, 0, 51, 255});
         GXInitLightAttn(&light, 1, 2, 3, 4, 5, 6);
         GXInitLightPos(&light, 7, 8, 9);
         GXInitLightDir(&light, 1, 0, -1);
         // The light id is a bit mask, not an index: 4 is bit 2, so light 2 at 0x600 + 2 * 0x10 =
         // 0x620.
         GXLoadLightObjImm(&light, 4);
       },
       [](StreamBuilder& b) {
         b.xf_header(15u << 16 | 0x620).u32(0).u32(0).u32(0).u32(0xFF0033FF);
         // The direction is stored negated, so (1, 0, -1) becomes (-1, -0, 1). The negative zero
         // matters, because the comparison is on bytes and its sign bit is set.
         for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, -1.0f, -0.0f, 1.0f}) b.f32(v);
       },
       [](const GXState& s) {
         const auto& l = s.lights[2];
         EXPECT_FLOAT_EQ(l.color[2], 0.2f);
         EXPECT_EQ(l.cosAtt[2], 3.0f);
         EXPECT_EQ(l.distAtt[0], 4.0f);
         EXPECT_EQ(l.pos[1], 8.0f);
         EXPECT_EQ(l.dir[2], 1.0f);
       }},
      {"compare colour op takes bias 3 and the scale bits",
       [] {
         // For compare ops the bias and scale arguments (1 and 2 here) must not reach the word.
         // Bias 3 marks a compare, and the op is spread over bit 18 and the scale bits: op 15 sets
         // all three, giving 0xFF0000 with the clamp bit and output register 3.
         GXSetTevColorOp(0, 8, 1, 2, true, 0);
         GXSetTevColorOp(1, 15, 0, 0, true, 3);
       },
       [](StreamBuilder& b) { b.bp(0xC0, 0x0BFFF8).bp(0xC2, 0xFF0000); },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[0].colorOp.op, 8u);
         EXPECT_EQ(s.tevStages[0].colorOp.bias, 0u);
         EXPECT_EQ(s.tevStages[1].colorOp.op, 15u);
         EXPECT_EQ(s.tevStages[1].colorOp.outReg, 3u);
       }},
      {"alpha op",
       [] { GXSetTevAlphaOp(1, 1, 2, 3, false, 2); },
       [](StreamBuilder& b) { b.bp(0xC3, 0xB60000); },
       [](const GXState& s) {
         // The upper byte 0xB6 is bias 2, op 1 at bit 2, no clamp, scale 3 at bit 4 and register 2
         // at bit 6. The inputs below it stay zero, as GXInit left them for stage 1.
         const auto& op = s.tevStages[1].alphaOp;
         EXPECT_EQ(op.op, 1u);
         EXPECT_EQ(op.bias, 2u);
         EXPECT_EQ(op.scale, 3u);
         EXPECT_EQ(op.outReg, 2u);
         EXPECT_EQ(op.clamp, 0);
       }},
      {"replace on stage 1 is stage 0's",
       [] { GXSetTevOp(1, 3); },
       [](StreamBuilder& b) { b.bp(0xC2, 0x00FFF8).bp(0xC3, 0x00FFC0).bp(0xC2, 0x08FFF8).bp(0xC3, 0x08FFC0); },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[1].colorIn[3], 8u);
         EXPECT_EQ(s.tevStages[1].alphaIn[3], 4u);
       }},
      {"modulate reads the previous stage after stage 0",
       [] {
         GXSetTevOp(0, 0);
         GXSetTevOp(1, 0);
       },
       [](StreamBuilder& b) {  // stage 0 keeps the op bits GXInit gave it
         // Each call writes four words, colour and alpha inputs first and then colour and alpha
         // ops. Stage 1 had no op bits, so its clamp bit appears only in the second pair:
         // 0x00F80F, then 0x08F80F.
         b.bp(0xC0, 0x08F8AF).bp(0xC1, 0x08F2F0).bp(0xC0, 0x08F8AF).bp(0xC1, 0x08F2F0);
         b.bp(0xC2, 0x00F80F).bp(0xC3, 0x00F070).bp(0xC2, 0x08F80F).bp(0xC3, 0x08F070);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[0].colorIn[2], 10u);  // rasterised colour
         EXPECT_EQ(s.tevStages[1].colorIn[2], 0u);   // previous colour
         EXPECT_EQ(s.tevStages[1].alphaIn[2], 0u);
       }},
      {"TEV colour register",
       [] { GXSetTevColor(1, {0x12, 0x34, 0x56, 0x78}); },
       [](StreamBuilder& b) { b.bp(0xE2, 0x078012).bp(0xE3, 0x034056); },
       [](const GXState& s) {
         // The first register pairs red with alpha and the second pairs blue with green, the
         // latter of each from bit 12. Four different components make a mixed-up pair visible.
         EXPECT_FLOAT_EQ(s.tevRegs[1][0], 0x12 / 255.0f);
         EXPECT_FLOAT_EQ(s.tevRegs[1][1], 0x34 / 255.0f);
       }},
      {"signed TEV colour register",
       [] { GXSetTevColorS10(2, {-1, 0x3FF, -0x400, 5}); },
       [](StreamBuilder& b) { b.bp(0xE4, 0x0057FF).bp(0xE5, 0x3FF400); },
       [](const GXState& s) {
         // Components are signed eleven-bit values: -1 is stored as 0x7FF, and 0x3FF and -0x400
         // are the two ends of the range. The decoder must extend the sign before dividing by 255.
         EXPECT_FLOAT_EQ(s.tevRegs[2][0], -1 / 255.0f);
         EXPECT_FLOAT_EQ(s.tevRegs[2][1], 1023 / 255.0f);
         EXPECT_FLOAT_EQ(s.tevRegs[2][2], -1024 / 255.0f);
       }},
      {"constant colour",
       [] { GXSetTevKColor(3, {255, 1, 2, 128}); },
       [](StreamBuilder& b) { b.bp(0xE6, 0x8800FF).bp(0xE7, 0x801002); },
       [](const GXState& s) {
         // Constant colours use the same register addresses as the TEV colours. Bit 23, the
         // 0x800000 in both words, tells the decoder which set is meant.
         EXPECT_EQ(s.kColors[3][0], 1.0f);
         EXPECT_FLOAT_EQ(s.kColors[3][3], 128 / 255.0f);
       }},
      {"constant selects of an odd stage",
       [] {
         // Stages 2 and 3 share register 0xF7, and the odd stage has the upper fields: 0x1C << 14,
         // then 0x1D << 19. The low byte 0x6E holds stage 2's select and part of a swap table, and
         // must survive both writes.
         GXSetTevKColorSel(3, 0x1C);
         GXSetTevKAlphaSel(3, 0x1D);
       },
       [](StreamBuilder& b) { b.bp(0xF7, 0x07006E).bp(0xF7, 0xEF006E); },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[3].kcSel, 0x1Cu);
         EXPECT_EQ(s.tevStages[3].kaSel, 0x1Du);
       }},
      {"swap mode", [] { GXSetTevSwapMode(2, 1, 3); }, [](StreamBuilder& b) { b.bp(0xC5, 0x0D); },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[2].rasSwap, 1u);
         EXPECT_EQ(s.tevStages[2].texSwap, 3u);
       }},
      {"swap table",
       [] { GXSetTevSwapModeTable(1, 3, 2, 1, 0); },
       [](StreamBuilder& b) { b.bp(0xF8, 0x01806B).bp(0xF9, 0x018061); },
       [](const GXState& s) {
         const auto& t = s.swapTables[1];
         // Packs the four selects into decimal digits so that one comparison covers them: red 3,
         // green 2, blue 1, alpha 0 gives 123.
         EXPECT_EQ(t.red + 10 * t.green + 100 * t.blue + 1000 * t.alpha, 3u + 20 + 100);
       }},
      {"alpha compare",
       [] { GXSetAlphaCompare(4, 0x80, 1, 2, 0x10); },
       [](StreamBuilder& b) { b.bp(0xF3, 0x541080); },
       [](const GXState& s) {
         EXPECT_EQ(s.alphaCompare.comp0, 4u);
         EXPECT_EQ(s.alphaCompare.ref0, 0x80u);
         EXPECT_EQ(s.alphaCompare.op, 1u);
         EXPECT_EQ(s.alphaCompare.comp1, 2u);
         EXPECT_EQ(s.alphaCompare.ref1, 0x10u);
       }},
      {"indirect order, then the flush in its fixed order",
       [] {
         // The stage count has no word of its own before the flush. It appears in the last word as
         // 1 << 16 on top of the default 0x004001.
         GXSetNumIndStages(1);
         GXSetIndTexOrder(0, 2, 3);
         flush_dirty_state();
       },
       [](StreamBuilder& b) {
         b.bp(0x27, 0x000013);
         b.bp(0x34, 0).bp(0x35, 0).bp(0x30, 0).bp(0x31, 0);  // indirect stage, then TEV stage 0
         b.bp(0x0F, 0x000008).bp(0x00, 0x014001);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.indStages[0].texMap, 3u);
         EXPECT_EQ(s.indStages[0].texCoord, 2u);
         EXPECT_EQ(s.numIndStages, 1);
       }},
      {"indirect scale of stage 3",
       [] { GXSetIndTexCoordScale(3, 2, 5); },
       [](StreamBuilder& b) { b.bp(0x26, 0x005200); },
       [](const GXState& s) {
         EXPECT_EQ(s.indStages[3].scaleS, 2u);
         EXPECT_EQ(s.indStages[3].scaleT, 5u);
       }},
      {"indirect matrix 1 spreads the scale over three registers",
       [] {
         // Elements are stored as signed eleven-bit multiples of 1/1024, so 0.5 is 0x200 and -0.25
         // is 0x700. Scale exponent 0 is biased to 17, binary 010001, and its bit pairs 01, 00 and
         // 01 go to the top of the three registers, lowest pair first.
         const float m[2][3] = {{0.5f, -0.25f, 0}, {0.125f, 0.75f, -1}};
         GXSetIndTexMtx(1, m, 0);
       },
       [](StreamBuilder& b) { b.bp(0x06, 0x440200).bp(0x07, 0x180700).bp(0x08, 0x600000); },
       [](const GXState& s) {
         const auto& m = s.indMatrices[0];
         EXPECT_EQ(m.scaleExp, 0);
         EXPECT_EQ(m.m[0][0], 0.5f);
         // The decoded matrix is indexed by column first, so m[1][0] is the source's m[0][1].
         EXPECT_EQ(m.m[1][0], -0.25f);
         EXPECT_EQ(m.m[1][1], 0.75f);
         EXPECT_EQ(m.m[2][1], -1.0f);
       }},
      {"tiled indirect stage",
       [] { GXSetTevIndTile(2, 1, 16, 48, 32, 64, 0, 2, 3, 1); },
       [](StreamBuilder& b) { b.bp(0x09, 0xC00020).bp(0x0A, 0x820000).bp(0x0B, 0x400000).bp(0x12, 0x0EA4B1); },
       [](const GXState& s) {
         // The tile spacing becomes a matrix: 32 / 1024 and 64 / 1024 on the diagonal with scale
         // exponent 10, which multiplies them back to 32 and 64. Tile size 16 gives wrap value 5,
         // while 48, not a power of two, gives 6.
         const auto& st = s.tevStages[2];
         EXPECT_EQ(st.indStage, 1u);
         EXPECT_EQ(st.indBias, 3u);
         EXPECT_EQ(st.indAlpha, 1u);
         EXPECT_EQ(st.indMtx, 2u);
         EXPECT_EQ(st.wrapS, 5u);
         EXPECT_EQ(st.wrapT, 6u);
         EXPECT_EQ(st.useOrigLod, 1);
         EXPECT_EQ(s.indMatrices[1].scaleExp, 10);
       }},
      {"bump mapping over three stages",
       [] { GXSetTevIndBumpST(0, 1, 2); },
       [](StreamBuilder& b) { b.bp(0x10, 0x06CC71).bp(0x11, 0x16D471).bp(0x12, 0x100001); },
       [](const GXState& s) {
         // The first two stages differ in matrix select, 6 and then 10, and both use bias 7. Stage
         // 1 and stage 2 add the previous stage's offset; stage 2 has no matrix or bias of its
         // own.
         EXPECT_EQ(s.tevStages[0].indMtx, 6u);
         EXPECT_EQ(s.tevStages[1].indMtx, 10u);
         EXPECT_EQ(s.tevStages[1].addPrev, 1);
         EXPECT_EQ(s.tevStages[2].indBias, 0u);
       }},
  };
  return cases;
}

const std::vector<SetterCase>& pixel_cases() {
  static const std::vector<SetterCase> cases = {
      {"pixel format 5 is hardware format 4 with subtype 1",
       [] { GXSetPixelFmt(5, 0); },
       [](StreamBuilder& b) { b.bp(0x43, 0x000044).bp(0x42, 0x000200); },
       [](const GXState& s) { EXPECT_EQ(s.efbPixelFormat, 5u); }},
      {"the current pixel format writes nothing", [] { GXSetPixelFmt(0, 0); }, [](StreamBuilder&) {},
       nullptr},
      {"multisampled format sets the generation mode bit",
       [] {
         // Format 2 with depth format 1 gives 0x4A at once. The multisample flag, bit 9 of
         // register 0x00, waits for the flush.
         GXSetPixelFmt(2, 1);
         flush_dirty_state();
       },
       [](StreamBuilder& b) { b.bp(0x43, 0x00004A).bp(0x00, 0x004201); },
       [](const GXState& s) {
         EXPECT_EQ(s.efbPixelFormat, 2u);
         EXPECT_EQ(s.zFormat, 1u);
       }},
      {"degenerate perspective fog",
       [] { GXSetFog(2, 0, 1, 5, 5, {10, 20, 30, 0}); },
       [](StreamBuilder& b) {
         // Near and far are both 5, so a division by their difference has no result. The expected
         // words are fixed instead: A and C are zero, B has mantissa 4194319 with shift 1, and
         // type 2 sits at bit 21.
         b.bp(0xEE, 0).bp(0xEF, 4194319).bp(0xF0, 1).bp(0xF1, 0x400000).bp(0xF2, 0x0A141E);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.fogType, 2u);
         EXPECT_FLOAT_EQ(s.fogColor[1], 20 / 255.0f);
       }},
      {"orthographic fog",
       [] { GXSetFog(0x0A, 10, 20, 0, 100, {0, 0, 0, 0}); },
       [](StreamBuilder& b) { b.bp(0xEE, 0x041200).bp(0xEF, 0).bp(0xF0, 0).bp(0xF1, 0x53F800).bp(0xF2, 0); },
       [](const GXState& s) {
         // A is (100 - 0) / (20 - 10) = 10 and C is (10 - 0) / (20 - 10) = 1. Each is sent as the
         // upper 20 bits of its float. Type 10 is split into 2 at bit 21 and the orthographic flag
         // at bit 20.
         EXPECT_EQ(s.fogType, 10u);
         EXPECT_EQ(s.fogA, 10.0f);
         EXPECT_EQ(s.fogC, 1.0f);
       }},
      {"fog range adjustment",
       [] {
         const GXFogAdjTable table = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
         GXSetFogRangeAdj(true, 320, &table);
       },
       [](StreamBuilder& b) {
         // Two table entries share a register, the second from bit 12. The enable word follows the
         // table: bit 10 plus the centre 320 + 342 = 0x296 gives 0x696.
         b.bp(0xE9, 0x002001).bp(0xEA, 0x004003).bp(0xEB, 0x006005).bp(0xEC, 0x008007).bp(0xED, 0x00A009);
         b.bp(0xE8, 0x000696);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.fogRangeEnabled, 1);
         EXPECT_EQ(s.fogRangeCenter, 320);
         EXPECT_EQ(s.fogRangeK[9], 10);
       }},
      {"subtractive blending keeps dither and the update bits",
       [] { GXSetBlendMode(3, 2, 3, 5); },
       [](StreamBuilder& b) { b.bp(0x41, 0x005A7D); },
       [](const GXState& s) {
         // Subtraction sets bit 11 together with the enable bit. Bits 2 to 4 (dither, colour and
         // alpha update) come from GXInit's 0x0004BC, so losing them would mean the register was
         // rebuilt from zero.
         EXPECT_EQ(s.blendMode, 3u);
         EXPECT_EQ(s.blendSrcFactor, 2u);
         EXPECT_EQ(s.blendDstFactor, 3u);
         EXPECT_EQ(s.logicOp, 5u);
         EXPECT_EQ(s.colorUpdate, 1);
       }},
      {"depth mode",
       [] { GXSetZMode(true, 7, false); },
       [](StreamBuilder& b) { b.bp(0x40, 0x00000F); },
       [](const GXState& s) {
         EXPECT_EQ(s.depthFunc, 7u);
         EXPECT_EQ(s.depthUpdate, 0);
       }},
      {"destination alpha",
       [] { GXSetDstAlpha(true, 0x80); },
       [](StreamBuilder& b) { b.bp(0x42, 0x000180); },
       [](const GXState& s) { EXPECT_EQ(s.dstAlpha, 0x80); }},
      {"copy clear",
       [] { GXSetCopyClear({1, 2, 3, 4}, 0x123456); },
       [](StreamBuilder& b) { b.bp(0x4F, 0x000401).bp(0x50, 0x000203).bp(0x51, 0x123456); },
       [](const GXState& s) {
         EXPECT_FLOAT_EQ(s.clearColor[3], 4 / 255.0f);
         EXPECT_EQ(s.clearDepth, 0x123456u);
       }},
      {"field mode around the texture-state flush",
       [] { GXSetFieldMode(true, true); },
       [](StreamBuilder& b) { b.bp(0x22, 0x400606).bp(0x0F, 0).bp(0x68, 1).bp(0x0F, 0); },
       [](const GXState& s) { EXPECT_EQ(s.lineHalfAspect, 1); }},
      {"field mask", [] { GXSetFieldMask(true, false); }, [](StreamBuilder& b) { b.bp(0x44, 2); }, nullptr},
      {"sync words",
       [] {
         // Each call is expected to send a single word. The first repeats the current value of
         // 0x43, so a shadow that lost it would show here.
         GXPixModeSync();
         GXTexModeSync();
       },
       [](StreamBuilder& b) { b.bp(0x43, 0x000040).bp(0x63, 0); }, nullptr},
  };
  return cases;
}

class GxSetters : public gxtest::GxApiTest {
 protected:
  void run_cases(const std::vector<SetterCase>& cases) {
    for (const SetterCase& c : cases) {
      // All cases fail on the same source lines, so the trace is what names the case.
      SCOPED_TRACE(c.name);
      // The order matters: GXInit resets the shadow, the flush clears its marks, and take() drops
      // those bytes. Without the flush, a case that flushes would also emit GXInit's pending
      // words.
      GXInit(nullptr, 0);
      flush_dirty_state();
      take();
      // Clears only the decoder's side; the shadow keeps GXInit's values. Checks therefore see
      // just what the call's bytes carry.
      g = GXState{};
      c.call();
      StreamBuilder expected;
      c.expected(expected);
      // Decoding happens inside this call, so it has to come before the check. An empty stream is
      // compared but not decoded.
      EXPECT_EQ(take_and_decode(), expected.bytes);
      if (c.check) c.check(g);
    }
  }
};

// Catches a geometry or transform setter writing other words than documented
// or words the decoders read as something else.
TEST_F(GxSetters, GeometryAndTransform) { run_cases(geometry_cases()); }

// The same for colour channels, lights, TEV and indirect texturing.
TEST_F(GxSetters, LightingAndTev) { run_cases(lighting_and_tev_cases()); }

// The same for the pixel engine and fog.
TEST_F(GxSetters, PixelEngine) { run_cases(pixel_cases()); }

// Catches a cull mode stored without the front/back swap.
TEST_F(GxSetters, CullModesSwapFrontAndBack) {
  constexpr uint32_t kStored[4] = {0, 2, 1, 3};
  for (uint32_t mode = 0; mode < 4; ++mode) {
    GXSetCullMode(mode);
    // Read directly from the shadow, which the setter updates without a flush.
    EXPECT_EQ((shadow.genMode >> 14) & 3, kStored[mode]);
  }
}

// Catches indexed loads addressing other XF words (they read arrays the test
// does not have, so they are not decoded here).
TEST_F(GxSetters, IndexedMatrixLoads) {
  // The first number is the array index and the second the matrix id. Id 3 leads to the same
  // addresses as the immediate loads, 12 and 0x409, with lengths 12 and 9.
  GXLoadPosMtxIndx(5, 3);
  GXLoadNrmMtxIndx3x3(6, 3);
  StreamBuilder b;
  b.xf_indexed(0, 5, 12, 12).xf_indexed(1, 6, 0x409, 9);
  EXPECT_EQ(take(), b.bytes);
}

// Catches a pixel format that is not refused.
TEST(GxSettersDeathTest, UnsupportedPixelFormatIsFatal) {
  // The call runs in a child process, so the abort doesn't end the test program, and the message
  // is matched against the child's error output.
  EXPECT_DEATH(GXSetPixelFmt(8, 0), "GXSetPixelFmt: unsupported pixel format 8");
}

// Catches fog coefficients that do not follow the far/near range: the
// documented default fog.
TEST_F(GxSetters, PerspectiveFogNormalisesB) {
  // Type 0 still writes the A and B words. B is 1 / 0.9, about 1.11, which is halved to fit the
  // mantissa, so the shift word is 2 where the degenerate case with its smaller B has 1.
  GXSetFog(0, 0, 1, 0.1f, 1, {0, 0, 0, 0});
  StreamBuilder b;
  b.bp(0xEE, 0x03CE38).bp(0xEF, 0x471C82).bp(0xF0, 2).bp(0xF1, 0).bp(0xF2, 0);
  EXPECT_EQ(take(), b.bytes);
}

// Catches GXProject disagreeing with the transform it mirrors.
TEST_F(GxSetters, ProjectMapsToViewportPixels) {
  const float p[7] = {0, 1, 0, 1, 0, -1, -2};  // perspective, unit scale
  const float vp[6] = {0, 0, 640, 480, 0, 1};
  float sx, sy, sz;
  // At z = -2 the divisor is 2, so x and y of 1 land at 0.5 of the half viewport, and y counts
  // downwards. Depth before the divide is (-2) * (-1) - 2 = 0, which maps to the far value 1.
  GXProject(1, 1, -2, kIdentity, p, vp, &sx, &sy, &sz);
  EXPECT_FLOAT_EQ(sx, 320 + 0.5f * 320);
  EXPECT_FLOAT_EQ(sy, 240 - 0.5f * 240);
  EXPECT_FLOAT_EQ(sz, 1.0f);  // z on the far plane
  // A first element of 1 selects the orthographic path, which has no divide: x is 1 * 0.5. Depth
  // is far plus z times the range, so 0.25 gives 1.25 and is not clamped.
  const float ortho[7] = {1, 0.5f, 0, 0.5f, 0, 1, 0};
  GXProject(1, 1, 0.25f, kIdentity, ortho, vp, &sx, &sy, &sz);
  EXPECT_FLOAT_EQ(sx, 320 + 0.5f * 320);
  EXPECT_FLOAT_EQ(sz, 1 + 0.25f);
}

// Catches spot and distance coefficients that do not shape the light as
// documented: every spot function but the second ring ends at the cutoff.
TEST(GxLightObjects, AttenuationCoefficients) {
  GXLightObj light{};
  const float cutoff = 30.0f;
  // Brightness is a polynomial in the cosine of the angle to the axis, so the cutoff is tested at
  // cos 30, about 0.866, and the axis itself at cosine 1, where it is the plain sum of the
  // coefficients.
  const float cr = std::cos(cutoff * 3.1415927f / 180.0f);
  for (uint32_t fn = 1; fn <= 5; ++fn) {
    SCOPED_TRACE(fn);
    GXInitLightSpot(&light, cutoff, fn);
    EXPECT_NEAR(light.a0 + light.a1 * cr + light.a2 * cr * cr, 0.0f, 1e-3f);
    if (fn < 5) {  // lit along the axis (not a ring)
      EXPECT_GT(light.a0 + light.a1 + light.a2, 0.5f);
    }
  }
  GXInitLightSpot(&light, 91.0f, 2);  // outside (0, 90]: no cone
  // Weights 1, 10 and 100 check three coefficients at once; the expected set is a0 = 1 with a1 and
  // a2 zero, a constant factor of 1.
  EXPECT_EQ(light.a0 + 10 * light.a1 + 100 * light.a2, 1.0f);

  GXInitLightDistAttn(&light, 10.0f, 1.0f, 2);  // full brightness: no falloff
  EXPECT_EQ(light.k0 + 10 * light.k1 + 100 * light.k2, 1.0f);
  GXInitLightDistAttn(&light, 10.0f, 0.5f, 2);
  // With brightness 0.5 at distance 10, k1 is 0.05 and k2 is 0.005. The divisor there is 1 + 0.5 +
  // 0.5 = 2, which gives back 0.5.
  EXPECT_FLOAT_EQ(light.k1, 0.5f * 0.5f / 5.0f);
  EXPECT_FLOAT_EQ(light.k2, 0.5f * 0.5f / 50.0f);
  // Brightness at the reference distance is the reference brightness.
  EXPECT_FLOAT_EQ(1.0f / (light.k0 + light.k1 * 10 + light.k2 * 100), 0.5f);

  GXInitSpecularDir(&light, 0, 0, -1);
  EXPECT_EQ(light.pz, 1048576.0f);
  EXPECT_EQ(light.nz, 1.0f);  // halfway between (0, 0, 1) and the viewer
  // The negated direction (0, 0, -1) and the viewer axis (0, 0, 1) cancel, so the half vector has
  // length zero and can't be normalised. The expected result is a zero sum, which a NaN would
  // fail.
  GXInitSpecularDir(&light, 0, 0, 1);
  EXPECT_EQ(light.nx + light.ny + light.nz, 0.0f);
}

}  // namespace
