// BP (pixel pipeline) register writes: the write mask, the image check and the
// decoders of every BP register group.
#include <algorithm>
#include <bit>
#include <cmath>

#include "kestrel/gx/bits.h"
#include "kestrel/gx/efb_copy.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/gx/vertex_attr.h"
#include "kestrel/gx/viewport.h"

namespace kestrel::gx {
namespace {

// The TEV stage field holds the count minus one, so 0 means one stage and 15 means sixteen. Cull
// values 1 and 2 trade places, while 0 and 3 pass through.
void gen_mode(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.numTexGens = bits(v, 0, 4);
  g.numChans = bits(v, 4, 3);
  g.numTevStages = bits(v, 10, 4) + 1;
  const uint32_t cull = bits(v, 14, 2);  // the register swaps front and back
  g.cullMode = cull == 1 ? 2 : cull == 2 ? 1 : cull;
  g.numIndStages = bits(v, 16, 3);
  const uint8_t zFreeze = bits(v, 19, 1);
  // The table entry marks just the pipeline dirty for this register. Uniforms are added when
  // zFreeze changes, so the comparison has to come before the store.
  if (zFreeze != g.zFreeze) g.dirty |= kDirtyUniforms;
  g.zFreeze = zFreeze;
  // XF 0x1009 and 0x103F set the same counts; let their next write apply.
  g.xfWritten.reset(0x09);
  g.xfWritten.reset(0x3F);
}

// A matrix takes three registers, one per column: 0x0A gives index 4, which is matrix 1, column 1.
// The elements are signed 11-bit numbers with 10 fraction bits, so 0x400 becomes -1.0 and 0x200
// becomes 0.5.
void ind_matrix(uint32_t reg, uint32_t v) {
  const uint32_t index = reg - 0x06;
  IndMatrix& m = g_gxState.indMatrices[index / 3];
  const uint32_t column = index % 3;
  m.m[column][0] = std::ldexp(static_cast<float>(sign_extend(bits(v, 0, 11), 11)), -10);
  m.m[column][1] = std::ldexp(static_cast<float>(sign_extend(bits(v, 11, 11), 11)), -10);
  // The 5-bit scale is spread over bits 22-23 of the three column registers.
  const uint32_t s = bits(v, 22, 2);
  // A column replaces its own bits of scaleBits and keeps the others, because the three registers
  // arrive as separate writes; the exponent is final once all three are loaded. Pieces 1, 0 and 1
  // from columns 0 to 2 give 1 + 16 = 17, an exponent of 0. The full range is -17 to 14.
  if (column == 0) m.scaleBits = (m.scaleBits & ~0x03u) | s;
  if (column == 1) m.scaleBits = (m.scaleBits & ~0x0Cu) | s << 2;
  if (column == 2) m.scaleBits = (m.scaleBits & ~0x10u) | (s & 1) << 4;
  m.scaleExp = static_cast<int8_t>(m.scaleBits - 17);
}

void ind_stage(uint32_t reg, uint32_t v) {
  TevStageConfig& st = g_gxState.tevStages[reg - 0x10];
  st.indStage = bits(v, 0, 2);
  st.indFormat = bits(v, 2, 2);
  st.indBias = bits(v, 4, 3);
  st.indAlpha = bits(v, 7, 2);
  st.indMtx = bits(v, 9, 4);
  st.wrapS = bits(v, 13, 3);
  st.wrapT = bits(v, 16, 3);
  st.useOrigLod = bits(v, 19, 1);
  st.addPrev = bits(v, 20, 1);
}

// The rectangle comes from three registers in 342-biased coordinates; the
// offset register counts signed 2-pixel units.
void scissor(uint32_t, uint32_t) {
  const GXState& g = g_gxState;
  // The arguments are ignored and the three stored images are read instead, so a write to one of
  // these registers recomputes the whole rectangle. This relies on write_bp_register storing the
  // image before it calls the decoder.
  const uint32_t tl = g.bpRegs[0x20], br = g.bpRegs[0x21], offset = g.bpRegs[0x59];
  const int32_t top = bits(tl, 0, 11), left = bits(tl, 12, 11);
  const int32_t bottom = bits(br, 0, 11), right = bits(br, 12, 11);
  const int32_t xOffset = sign_extend(bits(offset, 0, 9), 9);
  const int32_t yOffset = sign_extend(bits(offset, 10, 9), 9);
  // Both corners are inclusive, hence the + 1: left 342 and right 981 give a width of 640.
  // Reversed corners clamp to an empty rectangle instead of a negative size.
  set_scissor({left + 2 * xOffset, top + 2 * yOffset, std::max(0, right - left + 1),
                std::max(0, bottom - top + 1)});
}

void line_point_size(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.lineWidth = bits(v, 0, 8);
  g.pointSize = bits(v, 8, 8);
  g.lineTexOffset = bits(v, 16, 3);
  g.pointTexOffset = bits(v, 19, 3);
  g.lineHalfAspect = bits(v, 22, 1);
}

void ind_scale(uint32_t reg, uint32_t v) {
  IndStageConfig* stages = &g_gxState.indStages[(reg - 0x25) * 2];
  stages[0].scaleS = bits(v, 0, 4);
  stages[0].scaleT = bits(v, 4, 4);
  stages[1].scaleS = bits(v, 8, 4);
  stages[1].scaleT = bits(v, 12, 4);
}

// The four indirect stages share this register at six bits each, so stage 2 starts at bit 12.
void ind_refs(uint32_t, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) {
    g_gxState.indStages[i].texMap = bits(v, 6 * i, 3);
    g_gxState.indStages[i].texCoord = bits(v, 6 * i + 3, 3);
  }
}

void tev_order(uint32_t reg, uint32_t v) {
  // The 3-bit channel field can reach all eight entries, so no register value reads past the
  // table.
  static constexpr uint32_t kChannel[8] = {GX_COLOR0A0, GX_COLOR1A1, GX_COLOR0A0, GX_COLOR1A1, GX_COLOR0A0,
                                             GX_ALPHA_BUMP, GX_ALPHA_BUMPN, GX_COLOR_ZERO};
  // A register holds two stages, the second 12 bits above the first: 0x29 sets stages 2 and 3.
  TevStageConfig* stages = &g_gxState.tevStages[(reg - 0x28) * 2];
  for (unsigned i = 0; i < 2; ++i) {
    const uint32_t f = v >> (12 * i);
    // A clear enable bit gives 255, which cannot clash with the map numbers 0 to 7.
    stages[i].texMap = bits(f, 6, 1) ? bits(f, 0, 3) : 255;
    stages[i].texCoord = bits(f, 3, 3);
    stages[i].channel = kChannel[bits(f, 7, 3)];
  }
}

void tex_coord_scale(uint32_t reg, uint32_t v) {
  TexCoordScale& s = g_gxState.texCoordScales[(reg - 0x30) / 2];
  // Even registers hold the S half and odd ones the T half of a coordinate. The line and point
  // offset flags travel with S, so a T write leaves them alone.
  if ((reg & 1) == 0) {
    s.scaleS = bits(v, 0, 16);
    s.biasS = bits(v, 16, 1);
    s.cylWrapS = bits(v, 17, 1);
    s.lineOffset = bits(v, 18, 1);
    s.pointOffset = bits(v, 19, 1);
  } else {
    s.scaleT = bits(v, 0, 16);
    s.biasT = bits(v, 16, 1);
    s.cylWrapT = bits(v, 17, 1);
  }
}

void depth_mode(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.depthTest = bits(v, 0, 1);
  g.depthFunc = bits(v, 1, 3);
  g.depthUpdate = bits(v, 4, 1);
}

void blend_mode(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.colorUpdate = bits(v, 3, 1);
  g.alphaUpdate = bits(v, 4, 1);
  g.blendDstFactor = bits(v, 5, 3);
  g.blendSrcFactor = bits(v, 8, 3);
  g.logicOp = bits(v, 12, 4);
  // The tests run in priority order: bit 11 wins over bit 0, and bit 0 over bit 1. A word with
  // bits 0 and 11 set gives mode 3; with none of the three set the mode is 0.
  g.blendMode = bits(v, 11, 1) ? 3 : bits(v, 0, 1) ? 1 : bits(v, 1, 1) ? 2 : 0;
}

// From the PE control word and the constant-alpha register, as the SDK's
// pixel-format value.
uint32_t efb_pixel_format(uint32_t control, uint32_t constantAlpha) {
  // Codes 0 to 3 pass through and 5 becomes 7. Code 4 also needs the subtype from the
  // constant-alpha register: subtype 2 gives 6. Unsupported input logs a warning and falls back to
  // 4 or 0.
  const uint32_t p = bits(control, 0, 3);
  if (p < 4) return p;
  if (p == 5) return 7;
  if (p == 4) {
    const uint32_t subtype = bits(constantAlpha, 9, 2);
    if (subtype < 3) return 4 + subtype;
    FifoLog.warn("command_processor: unsupported cmode1 pixel subtype {}", subtype);
    return 4;
  }
  FifoLog.warn("command_processor: unsupported PE pixel format {}", p);
  return 0;
}

void constant_alpha(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  // -1 means that constant alpha is off, which keeps it distinct from an enabled value of 0.
  g.dstAlpha = bits(v, 8, 1) ? static_cast<int32_t>(bits(v, 0, 8)) : -1;
  // The format depends on 0x42 and 0x43, so both decoders recompute it from the new value and the
  // other register's stored image. The result is the same whichever is written last.
  g.efbPixelFormat = efb_pixel_format(g.bpRegs[0x43], v);
}

void pe_control(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.efbPixelFormat = efb_pixel_format(v, g.bpRegs[0x42]);
  g.zFormat = bits(v, 3, 3);
  g.zCompLoc = bits(v, 6, 1);
}

void copy_clear_color(uint32_t reg, uint32_t v) {
  // The two registers fill different pairs of the RGBA array, so a full clear colour needs both
  // writes.
  float* c = g_gxState.clearColor;
  const float lo = bits(v, 0, 8) / 255.0f, hi = bits(v, 8, 8) / 255.0f;
  if (reg == 0x4F) {
    c[0] = lo;  // r
    c[3] = hi;  // a
  } else {
    c[2] = lo;  // b
    c[1] = hi;  // g
  }
}

void copy_clear_depth(uint32_t, uint32_t v) { g_gxState.clearDepth = bits(v, 0, 24); }

void efb_copy(uint32_t, uint32_t v) {
  if (bits(v, 14, 1)) {  // copy to the external frame buffer
    FifoLog.warn("STUB: display copy is not implemented");
    return;
  }
  copyEfbToTexture(g_gxState.copyTarget, bits(v, 11, 1) != 0);
}

void tlut_load(uint32_t, uint32_t v) {
  const uint32_t slot = bits(v, 0, 10);
  // The 10-bit field can name 1024 slots, so numbers beyond the array are dropped before they
  // index it.
  if (slot >= std::size(g_gxState.tluts)) return;
  LoadedTlut& t = g_gxState.tluts[slot];
  // Register 0x64 has no decoder; its stored image is picked up here, so it has to be written
  // before the load through 0x65.
  t.loadSource = g_gxState.bpRegs[0x64];
  t.entryCount = bits(v, 10, 10) + 1;
}

void tex_register(uint32_t reg, uint32_t v) {
  // The low two bits pick a map within a group of four, and registers from 0xA0 on belong to maps
  // 4 to 7. Bits 2 to 4 pick the field: 0xA9 is image0 of map 5, and 0x94 is image3 of map 0.
  LoadedTexObj& t = g_gxState.texObjs[(reg & 3) + (reg >= 0xA0 ? 4 : 0)];
  switch (bits(reg, 2, 3)) {
    case 0: t.mode0 = v; break;
    case 1: t.mode1 = v; break;
    case 2:  // the image register now decides size and format
      t.image0 = v;
      t.width = t.height = 0;
      t.format = -1;
      break;
    case 5: t.image3 = v; break;
    default: break;
  }
}

// Bits 16-23 of both combiners; a bias field of 3 selects the compare ops.
void decode_tev_op(TevOp& op, uint32_t v) {
  op.clamp = bits(v, 19, 1);
  op.outReg = bits(v, 22, 2);
  if (bits(v, 16, 2) == 3) {
    // In a compare the scale bits become part of the operation, giving 8 to 15: a scale field of 1
    // with bit 18 set gives 11. Bias and scale are therefore stored as 0.
    op.op = 8 + 2 * bits(v, 20, 2) + bits(v, 18, 1);
    op.bias = 0;
    op.scale = 0;
  } else {
    op.op = bits(v, 18, 1);
    op.bias = bits(v, 16, 2);
    op.scale = bits(v, 20, 2);
  }
}

void tev_combiner(uint32_t reg, uint32_t v) {
  TevStageConfig& st = g_gxState.tevStages[(reg - 0xC0) / 2];
  if ((reg & 1) == 0) {
    // Inputs are packed with d in the lowest bits, while the array runs a, b, c, d, hence the
    // reversed index. The alpha inputs below are three bits wide and start at bit 4, above the
    // swap selectors.
    for (unsigned i = 0; i < 4; ++i) st.colorIn[3 - i] = bits(v, 4 * i, 4);  // d, c, b, a
    decode_tev_op(st.colorOp, v);
  } else {
    st.rasSwap = bits(v, 0, 2);
    st.texSwap = bits(v, 2, 2);
    for (unsigned i = 0; i < 4; ++i) st.alphaIn[3 - i] = bits(v, 4 + 3 * i, 3);
    decode_tev_op(st.alphaOp, v);
  }
}

// Bit 23 picks a constant colour (unsigned 8-bit) over a colour register
// (signed 11-bit); even registers carry r and a, odd ones b and g.
void tev_register(uint32_t reg, uint32_t v) {
  const bool konst = bits(v, 23, 1);
  float* c = konst ? g_gxState.kColors[(reg - 0xE0) / 2] : g_gxState.tevRegs[(reg - 0xE0) / 2];
  const auto value = [&](unsigned first) {
    // Both kinds are divided by 255, but a colour register can leave the 0 to 1 range: 0x7FF is -1
    // and gives about -0.004, and 1023 gives about 4.01.
    return (konst ? static_cast<int32_t>(bits(v, first, 8)) : sign_extend(bits(v, first, 11), 11)) /
           255.0f;
  };
  if ((reg & 1) == 0) {
    c[0] = value(0);
    c[3] = value(12);
  } else {
    c[2] = value(0);
    c[1] = value(12);
  }
}

void fog_range_adjust(uint32_t, uint32_t v) {
  GXState& g = g_gxState;
  g.fogRangeCenter = static_cast<int16_t>(bits(v, 0, 10) - 342);
  const uint8_t enabled = bits(v, 10, 1);
  // The table entry marks just the uniforms, so switching the range adjustment on or off has to
  // add the pipeline flag, tested before the old value is overwritten.
  if (enabled != g.fogRangeEnabled) g.dirty |= kDirtyPipeline;
  g.fogRangeEnabled = enabled;
}

void fog_range_factors(uint32_t reg, uint32_t v) {
  // Five registers carry ten factors, two each, so 0xED fills entries 8 and 9.
  uint16_t* k = &g_gxState.fogRangeK[(reg - 0xE9) * 2];
  k[0] = bits(v, 0, 12);
  k[1] = bits(v, 12, 12);
}

// Parameter A and C are floats stored without their low 12 mantissa bits.
void update_fog_a() {
  GXState& g = g_gxState;
  // The shift moves the 20 stored bits to the top of a 32-bit float and pushes out anything above
  // them. With bit 3 of fogType clear, the value is then scaled by a power of two: 0.5 with a
  // shift of 3 gives 4.
  float a = std::bit_cast<float>(g.fogParam0 << 12);
  if (!(g.fogType & 8)) a = std::ldexp(a, static_cast<int>(bits(g.fogBShift, 0, 5)));
  g.fogA = a;
}

// The console divides by 8388638, not 2^23.
void update_fog_b() {
  GXState& g = g_gxState;
  // The exponent is the shift minus one, so a shift of 1 leaves the fraction as it is and a shift
  // of 0 halves it.
  g.fogB = std::ldexp(static_cast<float>(bits(g.fogBMagnitude, 0, 24)) / 8388638.0f,
                      static_cast<int>(bits(g.fogBShift, 0, 5)) - 1);
}

void fog_param(uint32_t reg, uint32_t v) {
  GXState& g = g_gxState;
  switch (reg) {
    case 0xEE:
      g.fogParam0 = v;
      update_fog_a();
      break;
    case 0xEF:
      g.fogBMagnitude = v;
      update_fog_b();
      break;
    case 0xF0:
      g.fogBShift = v;
      // The shift enters both A and B, so both are rebuilt and the fog registers may arrive in any
      // order.
      update_fog_a();
      update_fog_b();
      break;
    default:  // 0xF1
      // The type has to be stored before update_fog_a, which tests its bit 3. C comes from bits 0
      // to 19; the type bits above them are shifted out.
      g.fogType = bits(v, 21, 3) + 8 * bits(v, 20, 1);
      update_fog_a();
      g.fogC = std::bit_cast<float>(v << 12);
      break;
  }
}

void fog_color(uint32_t, uint32_t v) {
  float* c = g_gxState.fogColor;
  c[0] = bits(v, 16, 8) / 255.0f;
  c[1] = bits(v, 8, 8) / 255.0f;
  c[2] = bits(v, 0, 8) / 255.0f;
  c[3] = 1.0f;
}

void alpha_compare(uint32_t, uint32_t v) {
  AlphaCompareConfig& a = g_gxState.alphaCompare;
  a.ref0 = bits(v, 0, 8);
  a.ref1 = bits(v, 8, 8);
  a.comp0 = bits(v, 16, 3);
  a.comp1 = bits(v, 19, 3);
  a.op = bits(v, 22, 2);
}

void swap_and_konst(uint32_t reg, uint32_t v) {
  const uint32_t k = reg - 0xF6;
  // Two registers make one swap table, but the constant selectors in the same word follow the
  // register number: 0xF9 gives k = 3, which is blue and alpha of table 1 and the selectors of
  // stages 6 and 7.
  SwapTable& t = g_gxState.swapTables[k / 2];
  if ((k & 1) == 0) {
    t.red = bits(v, 0, 2);
    t.green = bits(v, 2, 2);
  } else {
    t.blue = bits(v, 0, 2);
    t.alpha = bits(v, 2, 2);
  }
  TevStageConfig* stages = &g_gxState.tevStages[2 * k];
  stages[0].kcSel = bits(v, 4, 5);
  stages[0].kaSel = bits(v, 9, 5);
  stages[1].kcSel = bits(v, 14, 5);
  stages[1].kaSel = bits(v, 19, 5);
}

// Registers left out of the table keep a null decoder, so write_bp_register just stores their
// image. The texture registers need four ranges because their numbers have gaps.
constexpr std::array<DecoderEntry, 256> make_bp_table() {
  std::array<DecoderEntry, 256> t{};
  set_decoders(t, 0x00, 0x00, gen_mode, kDirtyPipeline);
  set_decoders(t, 0x06, 0x0E, ind_matrix, kDirtyUniforms);
  set_decoders(t, 0x10, 0x1F, ind_stage, kDirtyPipeline);
  set_decoders(t, 0x20, 0x21, scissor, 0);
  set_decoders(t, 0x59, 0x59, scissor, 0);
  set_decoders(t, 0x22, 0x22, line_point_size, kDirtyUniforms);
  set_decoders(t, 0x25, 0x26, ind_scale, kDirtyPipeline);
  set_decoders(t, 0x27, 0x27, ind_refs, kDirtyPipeline);
  set_decoders(t, 0x28, 0x2F, tev_order, kDirtyPipeline);
  set_decoders(t, 0x30, 0x3F, tex_coord_scale, kDirtyUniforms);
  set_decoders(t, 0x40, 0x40, depth_mode, kDirtyPipeline);
  set_decoders(t, 0x41, 0x41, blend_mode, kDirtyPipeline);
  set_decoders(t, 0x42, 0x42, constant_alpha, kDirtyPipeline);
  set_decoders(t, 0x43, 0x43, pe_control, kDirtyPipeline);
  set_decoders(t, 0x4F, 0x50, copy_clear_color, 0);
  set_decoders(t, 0x51, 0x51, copy_clear_depth, 0);
  set_decoders(t, 0x52, 0x52, efb_copy, 0);
  set_decoders(t, 0x65, 0x65, tlut_load, kDirtyTextures);
  t[0x52].always = 1;  // every copy request copies
  t[0x65].always = 1;  // every palette load loads
  set_decoders(t, 0x80, 0x8B, tex_register, kDirtyTextures);
  set_decoders(t, 0x94, 0x97, tex_register, kDirtyTextures);
  set_decoders(t, 0xA0, 0xAB, tex_register, kDirtyTextures);
  set_decoders(t, 0xB4, 0xB7, tex_register, kDirtyTextures);
  set_decoders(t, 0xC0, 0xDF, tev_combiner, kDirtyPipeline);
  set_decoders(t, 0xE0, 0xE7, tev_register, kDirtyUniforms);
  set_decoders(t, 0xE8, 0xE8, fog_range_adjust, kDirtyUniforms);
  set_decoders(t, 0xE9, 0xED, fog_range_factors, kDirtyUniforms);
  set_decoders(t, 0xEE, 0xF0, fog_param, kDirtyUniforms);
  set_decoders(t, 0xF1, 0xF1, fog_param, kDirtyPipeline | kDirtyUniforms);
  set_decoders(t, 0xF2, 0xF2, fog_color, kDirtyUniforms);
  set_decoders(t, 0xF3, 0xF3, alpha_compare, kDirtyPipeline);
  set_decoders(t, 0xF6, 0xFD, swap_and_konst, kDirtyPipeline);
  return t;
}

}  // namespace

constexpr std::array<DecoderEntry, 256> kBpDecoders = make_bp_table();

void write_bp_register(uint32_t word) {
  GXState& g = g_gxState;
  const uint32_t reg = word >> 24;
  if (reg == 0xFE) {  // the mask of bits the next load may change
    g.bpRegs[0xFE] = word & 0xFFFFFF;
    return;
  }
  const uint32_t mask = g.bpRegs[0xFE];
  // The mask holds for one load. It returns to all ones before the early return below, so a load
  // dropped as a duplicate uses it up too. With mask 0x0000FF, a stored 0x123456 and a new
  // 0xABCDEF merge into 0x1234EF.
  g.bpRegs[0xFE] = 0xFFFFFF;
  const uint32_t old = g.bpRegs[reg];
  const uint32_t value = ((word & mask) | (old & ~mask)) & 0xFFFFFF;
  const uint32_t image = reg << 24 | value;
  const DecoderEntry& entry = kBpDecoders[reg];
  // bpWritten lets the first load through even when its image equals the initial contents. A
  // dropped duplicate sets no dirty flags.
  if (g.bpWritten[reg] && image == old && !entry.always) return;
  g.bpWritten[reg] = true;
  g.bpRegs[reg] = image;
  g.dirty |= entry.dirty;
  if (entry.decode) entry.decode(reg, value);
}

}  // namespace kestrel::gx
