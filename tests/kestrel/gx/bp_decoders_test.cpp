/*
 * Checks how 24-bit writes to the graphics BP registers turn into fields of GXState. Each write
 * stores a raw register image, decodes its bit fields and may set dirty bits, and the tests
 * compare all three with hand-packed values. A table covers single registers and short sequences,
 * while separate tests cover behaviour that depends on earlier writes: repeats, the one-shot write
 * mask, the always flag, and warnings. The tests share the fixture's state g, and dirty bits
 * accumulate in it, so they must be cleared before the write under test.
 */
#include <cmath>
#include <functional>

#include "gx_state_fixture.h"

namespace {

using gxtest::bp;
using kestrel::gx::GXState;
using kestrel::gx::kBpDecoders;
class GxBpDecoders : public gxtest::GxStateTest {};

// Catches a default that differs from the documented start state.
TEST_F(GxBpDecoders, DefaultsAtStart) {
  // A fresh local state is read instead of g, so the result can't depend on fixture setup or an
  // earlier write.
  const GXState d{};
  EXPECT_EQ(d.fogB, 0.5f);
  EXPECT_EQ(d.cullMode, 2u);
  EXPECT_EQ(d.screenPlane[2], 1.0f);
  EXPECT_EQ(d.blendSrcFactor, 4u);
  EXPECT_EQ(d.blendDstFactor, 5u);
  EXPECT_EQ(d.depthFunc, 3u);
  EXPECT_EQ(d.clearColor[3], 1.0f);
  EXPECT_EQ(d.clearDepth, 0xFFFFFFu);
  EXPECT_EQ(d.alphaCompare.comp0, 7u);
  EXPECT_EQ(d.alphaCompare.comp1, 7u);
  for (const auto& ch : d.channels) EXPECT_EQ(ch.attnFn, 2u);
  for (const auto& st : d.tevStages) {
    EXPECT_EQ(st.colorIn[0], 15u);
    EXPECT_EQ(st.alphaIn[3], 7u);
    EXPECT_EQ(st.colorOp.clamp, 1);
    EXPECT_EQ(st.alphaOp.clamp, 1);
    EXPECT_EQ(st.texCoord, 255u);
    EXPECT_EQ(st.texMap, 255u);
    EXPECT_EQ(st.channel, 255u);
  }
  for (const auto& t : d.texObjs) {
    EXPECT_EQ(t.image0, 0xFFFFFFFFu);
    EXPECT_EQ(t.format, -1);
  }
  for (const auto& tg : d.texGens) {
    EXPECT_EQ(tg.type, 1u);
    EXPECT_EQ(tg.src, 21u);
    EXPECT_EQ(tg.mtx, 60u);
    EXPECT_EQ(tg.postMtx, 125u);
  }
  EXPECT_EQ(d.swapTables[1].red, 0u);
  EXPECT_EQ(d.swapTables[2].green, 1u);
  EXPECT_EQ(d.swapTables[3].blue, 2u);
  EXPECT_EQ(d.swapTables[3].alpha, 3u);
  for (const auto& a : d.arrays) EXPECT_EQ(a.littleEndian, 1);
  // With flags of 0 or 1, the sum reaches 4 only if all four are on.
  EXPECT_EQ(d.depthTest + d.depthUpdate + d.colorUpdate + d.alphaUpdate, 4);
  EXPECT_EQ(d.viewport.width, 640.0f);
  EXPECT_EQ(d.scissor.height, 480);
  EXPECT_EQ(d.cachedVertexFormat, 8u);
  // All four low dirty bits start set, so a test that expects an exact dirty value has to clear
  // them first.
  EXPECT_EQ(d.dirty, 0x0F);
  // The write mask starts fully open. Its image holds just the 24 mask bits, without the register
  // number that other images carry in the top byte.
  EXPECT_EQ(d.bpRegs[0xFE], 0xFFFFFFu);
  EXPECT_TRUE(d.bpWritten.none() && d.cpWritten.none() && d.xfWritten.none());
}

// One row of the register table: the words are written in order to a default state with no dirty
// bits, then the result is compared.
struct BpCase {
  const char* name;
  std::vector<uint32_t> words;  // register << 24 | value
  // The exact union of bits left by all the words, so an extra bit fails as well as a missing one.
  // Here 2 is kDirtyTextures and 4 is the uniforms bit.
  uint8_t dirty;
  std::function<void(const GXState&)> check;
};

constexpr float kEps = 1e-6f;

// The digit separator in each word splits the register number from its 24-bit value. Field values
// within a row mostly differ, so swapped fields show up.
const BpCase kBpCases[] = {
    {"gen mode", {0x00'0A5023}, 5,
     [](const GXState& g) {
       EXPECT_EQ(g.numTexGens, 3);
       EXPECT_EQ(g.numChans, 2);
       // The field in bits 10-13 holds the count less one: 4 here means 5 stages.
       EXPECT_EQ(g.numTevStages, 5);
       EXPECT_EQ(g.cullMode, 2u);  // register 1 is back
       EXPECT_EQ(g.numIndStages, 2);
       EXPECT_EQ(g.zFreeze, 1);
     }},
    {"gen mode cull front", {0x00'008000}, 1, [](const GXState& g) { EXPECT_EQ(g.cullMode, 1u); }},
    {"indirect matrices", {0x06'D00400, 0x07'400001, 0x08'400000, 0x0E'000200}, 4,
     [](const GXState& g) {
       // Entries are signed 11-bit values over 1024: 0x400 is -1024, giving -1.0, and 0x200 gives
       // 0.5. Each matrix takes three registers from 0x06, so 0x0E is the third register of matrix
       // 2.
       const auto& m = g.indMatrices[0];
       EXPECT_EQ(m.m[0][0], -1.0f);
       EXPECT_EQ(m.m[0][1], 0.5f);
       EXPECT_EQ(m.m[1][0], 1.0f / 1024);
       // The top two bits of each of the three registers join into one scale, lowest first: 3, 1
       // << 2 and 1 << 4 make 23. The exponent is 17 less, hence 6.
       EXPECT_EQ(m.scaleBits, 3 + 4 + 16);
       EXPECT_EQ(m.scaleExp, 6);
       EXPECT_EQ(g.indMatrices[2].m[2][0], 0.5f);
     }},
    {"indirect stage", {0x13'1CD3D6}, 1,
     [](const GXState& g) {
       // Stages count up from register 0x10, so 0x13 is stage 3.
       const auto& st = g.tevStages[3];
       EXPECT_EQ(st.indStage, 2u);
       EXPECT_EQ(st.indFormat, 1u);
       EXPECT_EQ(st.indBias, 5u);
       EXPECT_EQ(st.indAlpha, 3u);
       EXPECT_EQ(st.indMtx, 9u);
       EXPECT_EQ(st.wrapS, 6u);
       EXPECT_EQ(st.wrapT, 4u);
       EXPECT_EQ(st.useOrigLod, 1);
       EXPECT_EQ(st.addPrev, 1);
     }},
    // GXSetScissor(10, 20, 100, 50) with a zero box offset.
    {"scissor", {0x20'16016A, 0x21'1C319B, 0x59'0D5755}, 0,
     [](const GXState& g) {
       // Coordinates are stored with 342 added and the far edge is inclusive. Left is 0x160 - 342
       // = 10 and right is 0x1C3 - 342 = 109, so the width is 109 - 10 + 1 = 100.
       EXPECT_EQ(g.scissor.x, 10);
       EXPECT_EQ(g.scissor.y, 20);
       EXPECT_EQ(g.scissor.width, 100);
       EXPECT_EQ(g.scissor.height, 50);
     }},
    {"scissor inverted is empty", {0x20'16016A, 0x21'15E168}, 0,
     [](const GXState& g) {
       // Right decodes to 8 with left at 10, and bottom to 18 with top at 20. Both sizes would be
       // -1 and must be held at 0.
       EXPECT_EQ(g.scissor.width, 0);
       EXPECT_EQ(g.scissor.height, 0);
     }},
    {"line and point size", {0x22'5D0C06}, 4,
     [](const GXState& g) {
       EXPECT_EQ(g.lineWidth, 6);
       EXPECT_EQ(g.pointSize, 12);
       EXPECT_EQ(g.lineTexOffset, 5u);
       EXPECT_EQ(g.pointTexOffset, 3u);
       EXPECT_EQ(g.lineHalfAspect, 1);
     }},
    {"indirect scale", {0x25'004321, 0x26'008765}, 1,
     [](const GXState& g) {
       // Nibbles run S, T, S, T from the low end, two stages per register, so the digits 1 to 8
       // land in stage order.
       for (unsigned i = 0; i < 4; ++i) {
         EXPECT_EQ(g.indStages[i].scaleS, 2 * i + 1);
         EXPECT_EQ(g.indStages[i].scaleT, 2 * i + 2);
       }
     }},
    {"indirect references", {0x27'1F58D1}, 1,
     [](const GXState& g) {
       const uint32_t maps[] = {1, 3, 5, 7}, coords[] = {2, 4, 6, 0};
       for (unsigned i = 0; i < 4; ++i) {
         EXPECT_EQ(g.indStages[i].texMap, maps[i]);
         EXPECT_EQ(g.indStages[i].texCoord, coords[i]);
       }
     }},
    {"tev order disabled", {0x28'000000}, 1,
     [](const GXState& g) {
       // A clear enable bit turns the map into 255, but the coordinate is still decoded. Raw
       // channel 0 becomes 4.
       EXPECT_EQ(g.tevStages[0].texMap, 255u);
       EXPECT_EQ(g.tevStages[0].texCoord, 0u);
       EXPECT_EQ(g.tevStages[0].channel, 4u);
       EXPECT_EQ(g.tevStages[1].channel, 4u);
     }},
    {"tev order", {0x29'0FE2D3}, 1,
     [](const GXState& g) {
       // Each register serves two stages, the second one 12 bits higher. Raw channels 5 and 1
       // become 7 and 5, so the channel goes through a mapping and is not copied.
       EXPECT_EQ(g.tevStages[2].texMap, 3u);
       EXPECT_EQ(g.tevStages[2].texCoord, 2u);
       EXPECT_EQ(g.tevStages[2].channel, 7u);
       EXPECT_EQ(g.tevStages[3].texMap, 6u);
       EXPECT_EQ(g.tevStages[3].texCoord, 7u);
       EXPECT_EQ(g.tevStages[3].channel, 5u);
     }},
    {"texture coordinate scale", {0x32'0F01FF, 0x33'0300FF}, 4,
     [](const GXState& g) {
       const auto& s = g.texCoordScales[1];
       EXPECT_EQ(s.scaleS, 0x1FF);
       EXPECT_EQ(s.scaleT, 0xFF);
       // Each flag has its own bit from bit 16 up, so the sums show that every one was picked up.
       EXPECT_EQ(s.biasS + s.cylWrapS + s.lineOffset + s.pointOffset, 4);
       EXPECT_EQ(s.biasT + s.cylWrapT, 2);
     }},
    {"depth mode", {0x40'00001A}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.depthTest, 0);
       EXPECT_EQ(g.depthFunc, 5u);
       EXPECT_EQ(g.depthUpdate, 1);
     }},
    {"blend mode", {0x41'00C669}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.blendMode, 1u);
       EXPECT_EQ(g.colorUpdate, 1);
       EXPECT_EQ(g.alphaUpdate, 0);
       EXPECT_EQ(g.blendDstFactor, 3u);
       EXPECT_EQ(g.blendSrcFactor, 6u);
       EXPECT_EQ(g.logicOp, 12u);
     }},
    {"blend subtract wins", {0x41'000803}, 1, [](const GXState& g) { EXPECT_EQ(g.blendMode, 3u); }},
    {"blend logic", {0x41'000002}, 1, [](const GXState& g) { EXPECT_EQ(g.blendMode, 2u); }},
    {"blend none", {0x41'000010}, 1, [](const GXState& g) { EXPECT_EQ(g.blendMode, 0u); }},
    {"constant alpha", {0x42'000180}, 1, [](const GXState& g) { EXPECT_EQ(g.dstAlpha, 128); }},
    {"constant alpha off", {0x42'000080}, 1, [](const GXState& g) { EXPECT_EQ(g.dstAlpha, -1); }},
    {"pe control", {0x43'00006A}, 1,
     [](const GXState& g) {
       EXPECT_EQ(g.efbPixelFormat, 2u);
       EXPECT_EQ(g.zFormat, 5u);
       EXPECT_EQ(g.zCompLoc, 1);
     }},
    {"pixel format 5 is 7", {0x43'000005}, 1, [](const GXState& g) { EXPECT_EQ(g.efbPixelFormat, 7u); }},
    {"pixel format 4 subtype 2", {0x42'000400, 0x43'000004}, 1,
     [](const GXState& g) { EXPECT_EQ(g.efbPixelFormat, 6u); }},
    {"pixel subtype from a later constant alpha", {0x43'000004, 0x42'000200}, 1,
     [](const GXState& g) { EXPECT_EQ(g.efbPixelFormat, 5u); }},
    {"copy clear", {0x4F'006633, 0x50'00CC99, 0x51'123456}, 0,
     [](const GXState& g) {
       // The first register holds red in its low byte and alpha above it; the second holds blue
       // low and green above.
       EXPECT_EQ(g.clearColor[0], 0x33 / 255.0f);
       EXPECT_EQ(g.clearColor[1], 0xCC / 255.0f);
       EXPECT_EQ(g.clearColor[2], 0x99 / 255.0f);
       EXPECT_EQ(g.clearColor[3], 0x66 / 255.0f);
       EXPECT_EQ(g.clearDepth, 0x123456u);
     }},
    {"palette load", {0x64'000ABC, 0x65'003C03}, 2,
     [](const GXState& g) {
       // The source is kept as the whole register image, number included. The count field holds
       // 15, one less than the 16 entries.
       EXPECT_EQ(g.tluts[3].loadSource, 0x64000ABCu);
       EXPECT_EQ(g.tluts[3].entryCount, 16);
     }},
    {"palette load past the slots", {0x65'003C14}, 2,
     [](const GXState& g) {
       // Slot 0x14 is 20, one past the last slot, so no palette may change, yet the textures are
       // still marked dirty.
       for (const auto& t : g.tluts) EXPECT_EQ(t.entryCount, 0);
     }},
    {"texture registers", {0x80'000011, 0x85'000022, 0x8A'012345, 0x94'000044, 0xA3'000055, 0xB7'000066}, 2,
     [](const GXState& g) {
       EXPECT_EQ(g.texObjs[0].mode0, 0x11u);
       EXPECT_EQ(g.texObjs[1].mode1, 0x22u);
       EXPECT_EQ(g.texObjs[2].image0, 0x012345u);
       // The raw image word alone is stored; width and format keep their defaults.
       EXPECT_EQ(g.texObjs[2].width, 0u);
       EXPECT_EQ(g.texObjs[2].format, -1);
       EXPECT_EQ(g.texObjs[0].image3, 0x44u);
       // Maps 4-7 use a second register bank, so 0xA3 is map 7, not a continuation of the 0x80
       // group.
       EXPECT_EQ(g.texObjs[7].mode0, 0x55u);
       EXPECT_EQ(g.texObjs[7].image3, 0x66u);
     }},
    {"texture image 1 is kept only", {0x8C'000077}, 0,
     [](const GXState& g) { EXPECT_EQ(g.bpRegs[0x8C], 0x8C000077u); }},
    {"tev colour combiner", {0xC0'ED4321}, 1,
     [](const GXState& g) {
       const auto& st = g.tevStages[0];
       // Inputs are packed in reverse, with the last one in the lowest nibble.
       EXPECT_EQ(st.colorIn[0], 4u);
       EXPECT_EQ(st.colorIn[1], 3u);
       EXPECT_EQ(st.colorIn[2], 2u);
       EXPECT_EQ(st.colorIn[3], 1u);
       EXPECT_EQ(st.colorOp.op, 1u);
       EXPECT_EQ(st.colorOp.bias, 1u);
       EXPECT_EQ(st.colorOp.scale, 2u);
       EXPECT_EQ(st.colorOp.clamp, 1);
       EXPECT_EQ(st.colorOp.outReg, 3u);
     }},
    {"tev colour compare", {0xC2'670000}, 1,
     [](const GXState& g) {
       const auto& op = g.tevStages[1].colorOp;
       // A bias field of 3 selects a compare. The op is then 8 + (scale field 2 << 1) + op bit 1 =
       // 13, and bias and scale read as 0.
       EXPECT_EQ(op.op, 13u);
       EXPECT_EQ(op.bias, 0u);
       EXPECT_EQ(op.scale, 0u);
       EXPECT_EQ(op.clamp, 0);
       EXPECT_EQ(op.outReg, 1u);
     }},
    {"tev alpha combiner", {0xC1'92AD16}, 1,
     [](const GXState& g) {
       const auto& st = g.tevStages[0];
       EXPECT_EQ(st.rasSwap, 2u);
       EXPECT_EQ(st.texSwap, 1u);
       EXPECT_EQ(st.alphaIn[0], 5u);
       EXPECT_EQ(st.alphaIn[1], 3u);
       EXPECT_EQ(st.alphaIn[2], 2u);
       EXPECT_EQ(st.alphaIn[3], 1u);
       EXPECT_EQ(st.alphaOp.bias, 2u);
       EXPECT_EQ(st.alphaOp.scale, 1u);
       EXPECT_EQ(st.alphaOp.clamp, 0);
       EXPECT_EQ(st.alphaOp.outReg, 2u);
     }},
    {"tev colour register", {0xE0'0FF7FF, 0xE7'07F001}, 4,
     [](const GXState& g) {
       // Components are signed 11-bit, so 0x7FF is -1. Bit 23 is clear, which sends the value to
       // tevRegs and leaves kColors alone.
       EXPECT_EQ(g.tevRegs[0][0], -1 / 255.0f);
       EXPECT_EQ(g.tevRegs[0][3], 1.0f);
       EXPECT_EQ(g.tevRegs[3][2], 1 / 255.0f);
       EXPECT_EQ(g.tevRegs[3][1], 127 / 255.0f);
       EXPECT_EQ(g.kColors[0][0], 0.0f);
     }},
    {"tev constant colour", {0xE1'8807FF}, 4,
     [](const GXState& g) {
       // Bit 23 selects the constant colour, where components are 8 bits wide: the same 0x7FF now
       // reads as 255, or 1.0.
       EXPECT_EQ(g.kColors[0][2], 1.0f);
       EXPECT_EQ(g.kColors[0][1], 128 / 255.0f);
       EXPECT_EQ(g.tevRegs[0][2], 0.0f);
     }},
    {"fog range adjustment", {0xE8'000590}, 5,
     [](const GXState& g) {
       // The centre is also stored with 342 added: 0x190 is 400, giving 58. Bit 10 is the enable.
       EXPECT_EQ(g.fogRangeCenter, 58);
       EXPECT_EQ(g.fogRangeEnabled, 1);
     }},
    {"fog range factors", {0xE9'456123, 0xED'ABC789}, 4,
     [](const GXState& g) {
       EXPECT_EQ(g.fogRangeK[0], 0x123);
       EXPECT_EQ(g.fogRangeK[1], 0x456);
       EXPECT_EQ(g.fogRangeK[8], 0x789);
       EXPECT_EQ(g.fogRangeK[9], 0xABC);
     }},
    {"fog b", {0xF0'000001, 0xEF'80001E}, 4, [](const GXState& g) { EXPECT_EQ(g.fogB, 1.0f); }},
    {"fog a scaled by the shift", {0xF0'000001, 0xEE'03F800}, 4,
     [](const GXState& g) { EXPECT_EQ(g.fogA, 2.0f); }},
    {"fog c and orthographic type", {0xF0'000001, 0xEE'03F800, 0xF1'740000}, 5,
     [](const GXState& g) {
       // Projection bit 20 adds 8 to type 3. The type arrives after A, so this write must also
       // recompute fogA, which the earlier words had left at 2.0.
       EXPECT_EQ(g.fogType, 11u);
       EXPECT_EQ(g.fogA, 1.0f);  // orthographic fog is not scaled
       EXPECT_EQ(g.fogC, 2.0f);
     }},
    {"fog colour", {0xF2'112233}, 4,
     [](const GXState& g) {
       EXPECT_EQ(g.fogColor[0], 0x11 / 255.0f);
       EXPECT_EQ(g.fogColor[1], 0x22 / 255.0f);
       EXPECT_EQ(g.fogColor[2], 0x33 / 255.0f);
       EXPECT_EQ(g.fogColor[3], 1.0f);
     }},
    {"alpha compare", {0xF3'B42010}, 1,
     [](const GXState& g) {
       const auto& a = g.alphaCompare;
       EXPECT_EQ(a.ref0, 0x10u);
       EXPECT_EQ(a.ref1, 0x20u);
       EXPECT_EQ(a.comp0, 4u);
       EXPECT_EQ(a.comp1, 6u);
       EXPECT_EQ(a.op, 2u);
     }},
    {"swap tables and constant selects", {0xF6'FB3BCB, 0xFD'000007}, 1,
     [](const GXState& g) {
       // Each table spans two registers, red and green in the even one, blue and alpha in the odd
       // one. Each register also carries the constant selects of two stages.
       EXPECT_EQ(g.swapTables[0].red, 3u);
       EXPECT_EQ(g.swapTables[0].green, 2u);
       EXPECT_EQ(g.tevStages[0].kcSel, 0x1Cu);
       EXPECT_EQ(g.tevStages[0].kaSel, 0x1Du);
       EXPECT_EQ(g.tevStages[1].kcSel, 0x0Cu);
       EXPECT_EQ(g.tevStages[1].kaSel, 0x1Fu);
       EXPECT_EQ(g.swapTables[3].blue, 3u);
       EXPECT_EQ(g.swapTables[3].alpha, 1u);
       EXPECT_EQ(g.tevStages[14].kcSel, 0u);
     }},
};

// Catches a wrong bit field, a field landing in the wrong slot, or wrong
// dirty bits, for every BP register group, starting from the defaults.
TEST_F(GxBpDecoders, BpRegisterTable) {
  for (const BpCase& c : kBpCases) {
    SCOPED_TRACE(c.name);
    g = GXState{};
    // The default state has dirty bits set, which would hide what the words themselves set.
    g.dirty = 0;
    for (uint32_t word : c.words) kestrel::gx::write_bp_register(word);
    EXPECT_EQ(g.dirty, c.dirty);
    c.check(g);
  }
}

// Catches a repeated unchanged write that dirties state: for every register
// without the always flag, the second identical write changes nothing.
TEST_F(GxBpDecoders, UnchangedRewriteSetsNoDirtyBit) {
  // Stops before 0xFE because that register is the write mask, and loading it would alter the next
  // write.
  for (uint32_t reg = 0; reg < 0xFE; ++reg) {
    if (kBpDecoders[reg].always) continue;
    SCOPED_TRACE(reg);
    bp(reg, 0x000123);
    // The first write may dirty state legitimately; only the repeat is judged.
    g.dirty = 0;
    bp(reg, 0x000123);
    EXPECT_EQ(g.dirty, 0);
  }
}

// Catches a mask that is not applied, not merged with the old image, or not
// reopened after one load.
TEST_F(GxBpDecoders, WriteMaskAppliesToOneLoad) {
  bp(0x41, 0xFFFFFF);
  bp(0xFE, 0x00FF00);
  EXPECT_EQ(g.bpRegs[0xFE], 0x00FF00u);
  bp(0x41, 0x0000AA);
  // Bits outside the mask keep the old 0xFFFFFF and bits inside take the new value: 0xFF00FF |
  // (0x0000AA & 0x00FF00) = 0xFF00FF.
  EXPECT_EQ(g.bpRegs[0x41], 0x41FF00FFu);
  EXPECT_EQ(g.bpRegs[0xFE], 0xFFFFFFu);
  bp(0x41, 0x000001);
  EXPECT_EQ(g.bpRegs[0x41], 0x41000001u);
  EXPECT_EQ(g.blendMode, 1u);
}

// Catches the always flag being ignored: each display copy is reported, and
// each repeated palette load dirties the textures.
TEST_F(GxBpDecoders, AlwaysRegistersApplyEveryWrite) {
  bp(0x52, 0x004000);
  bp(0x52, 0x004000);
  EXPECT_EQ(count_logs("STUB: display copy is not implemented"), 2u);
  bp(0x65, 0x003C03);
  // Cleared between the two loads, so the bit can only come from the repeat.
  g.dirty = 0;
  bp(0x65, 0x003C03);
  EXPECT_EQ(g.dirty, kestrel::gx::kDirtyTextures);
}

// Catches unsupported pixel formats passing silently or with a wrong fallback.
TEST_F(GxBpDecoders, UnsupportedPixelFormatsWarn) {
  bp(0x43, 0x000006);
  // Raw format 6 falls back to 0, whereas an unknown subtype of format 4 falls back to 4.
  EXPECT_EQ(g.efbPixelFormat, 0u);
  EXPECT_EQ(count_logs("command_processor: unsupported PE pixel format 6"), 1u);
  bp(0x42, 0x000600);
  bp(0x43, 0x000004);
  EXPECT_EQ(g.efbPixelFormat, 4u);
  EXPECT_GE(count_logs("command_processor: unsupported cmode1 pixel subtype 3"), 1u);
  EXPECT_EQ(gxtest::captured().back().module, "kestrel::gx::fifo");
  EXPECT_EQ(gxtest::captured().back().level, 2u);
}

// Catches the zFreeze uniform bit set when zFreeze did not change.
TEST_F(GxBpDecoders, GenModeDirtiesUniformsOnlyWhenZFreezeChanges) {
  bp(0x00, 0x080000);
  // Relies on g.dirty being clear on entry. Setting bit 19 changes zFreeze, adding the uniforms
  // bit 4 to 1.
  EXPECT_EQ(g.dirty, 5);
  g.dirty = 0;
  // zFreeze stays set and only the texgen count changes, so the uniforms bit must stay clear.
  bp(0x00, 0x080001);
  EXPECT_EQ(g.dirty, 1);
}

}  // namespace
