// TEV and indirect texturing setters of the host GX API: BP 0x06-0x0E,
// 0x10-0x1F, 0x25-0x2F and 0xC0-0xFD.
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/gx_api.h"

using namespace kestrel::gx;

namespace {

// Colour and alpha operations share one layout in bits 16-23.
void set_tev_op(uint32_t& word, uint32_t op, uint32_t bias, uint32_t scale, bool clamp, uint32_t out) {
  // Bit 0 of op picks between the two operations of each kind. For 0 and 1 that is the whole
  // choice, and bias and scale go in as given.
  set_field(word, 18, 1, op & 1);
  if (op <= 1) {
    set_field(word, 16, 2, bias);
    set_field(word, 20, 2, scale);
  } else {  // comparisons
    // A bias field of 3 marks a comparison, so the caller's bias and scale are ignored here. The
    // scale field takes bits 1-2 of op instead: op 11 gives (11 >> 1) & 3 = 1, with bit 18 set
    // from its lowest bit.
    set_field(word, 16, 2, 3);
    set_field(word, 20, 2, (op >> 1) & 3);
  }
  set_field(word, 19, 1, clamp);
  set_field(word, 22, 2, out);
  // The whole shadow word is sent, so the input selection set by GXSetTevColorIn or
  // GXSetTevAlphaIn goes out again unchanged.
  enc::bp(word);
}

// Two words of 11-bit (or 8-bit constant) components: r and a, then b and g.
void write_tev_register(uint32_t id, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t konst) {
  // Each id owns two consecutive registers, so id 1 uses 0xE2 and 0xE3. Components are not masked
  // here: callers must pass at most 11 bits, or r would spill towards a and b towards g.
  const uint8_t reg = static_cast<uint8_t>(0xE0 + 2 * id);
  enc::bp(reg, r | a << 12 | konst << 23);
  enc::bp(static_cast<uint8_t>(reg + 1), b | g << 12 | konst << 23);
}

}  // namespace

void GXSetNumTevStages(uint8_t n) {
  // The field holds the count less one, so 16 stages are stored as 15. A count of 0 wraps to 15 as
  // well. The word itself is only marked dirty here, not sent.
  set_field(g_gxShadow.genMode, 10, 4, (n - 1u) & 15);
  g_gxShadow.dirty |= kApiDirtyGenMode;
}

// Two stages share one word, the even one in bits 0-9 and the odd one in bits 12-21. Stage 5
// therefore lands in tref[2] with its map at bit 12, its coordinate at 15, the enable bit at 18
// and the channel at 19. The word is sent whole, which repeats the neighbour's settings.
void GXSetTevOrder(uint32_t stage, uint32_t coord, uint32_t map, uint32_t colorChannel) {
  static constexpr uint32_t kChannelCode[9] = {0, 1, 0, 1, 0, 1, 7, 5, 6};
  stage &= 15;
  // The map is kept as passed, including the 0x100 flag that the register field cannot hold.
  g_gxShadow.tevStageMap[stage] = map;
  // Flag 0x100 turns the lookup off but still leaves the map number in the field: 0x102 gives map
  // 2 with enable 0. A map of 0xFF gives map 0 with enable 0.
  const uint32_t m = (map & ~0x100u) < 8 ? map & ~0x100u : 0;
  const uint32_t c = coord < 8 ? coord : 0;
  const uint32_t color = colorChannel < 9 ? kChannelCode[colorChannel] : 7;
  const uint32_t enable = map != 0xFF && !(map & 0x100);
  uint32_t& w = g_gxShadow.tref[stage / 2];
  const unsigned first = stage % 2 == 0 ? 0 : 12;
  set_field(w, first, 3, m);
  set_field(w, first + 3, 3, c);
  set_field(w, first + 6, 1, enable);
  set_field(w, first + 7, 3, color);
  enc::bp(w);
  // A new pairing of coordinate and map can change the scale a coordinate needs.
  g_gxShadow.dirty |= kApiDirtyTexCoordScale;
}

void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t& w = g_gxShadow.tevc[stage & 15];
  // The inputs are packed in reverse, d lowest and a highest: (15, 8, 10, 15) becomes 0xF8AF. Bits
  // 16-23 keep the operation set by GXSetTevColorOp.
  set_field(w, 0, 16, (d & 0xF) | (c & 0xF) << 4 | (b & 0xF) << 8 | a << 12);
  enc::bp(w);
}

void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t& w = g_gxShadow.teva[stage & 15];
  // The inputs are placed at their final bits, 4 to 15, and then shifted down because set_field
  // counts from the field's start. (7, 4, 5, 7) gives 0xF2F0, stored as 0xF2F. Bits 0-3 must
  // survive, as they hold the swap selectors of GXSetTevSwapMode.
  set_field(w, 4, 12, ((d & 7) << 4 | (c & 7) << 7 | (b & 7) << 10 | a << 13) >> 4);
  enc::bp(w);
}

void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out) {
  set_tev_op(g_gxShadow.tevc[stage & 15], op, bias, scale, clamp, out);
}

void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out) {
  set_tev_op(g_gxShadow.teva[stage & 15], op, bias, scale, clamp, out);
}

// A preset made of four calls: two choose the inputs and two reset both operations to op 0 without
// bias or scale, clamped, with output 0. An unknown mode leaves the inputs as they were but still
// resets the operations.
void GXSetTevOp(uint32_t stage, uint32_t mode) {
  // Stage 0 starts from the rasterised colour, later stages from the previous one.
  const uint32_t a = stage == 0 ? 10 : 0;
  const uint32_t b = stage == 0 ? 5 : 0;
  switch (mode) {
    case 0:  // modulate
      GXSetTevColorIn(stage, 15, 8, a, 15);
      GXSetTevAlphaIn(stage, 7, 4, b, 7);
      break;
    case 1:  // decal
      GXSetTevColorIn(stage, a, 8, 9, 15);
      GXSetTevAlphaIn(stage, 7, 7, 7, b);
      break;
    case 2:  // blend
      GXSetTevColorIn(stage, a, 12, 8, 15);
      GXSetTevAlphaIn(stage, 7, 4, b, 7);
      break;
    case 3:  // replace
      GXSetTevColorIn(stage, 15, 15, 15, 8);
      GXSetTevAlphaIn(stage, 7, 7, 7, 4);
      break;
    case 4:  // pass colour
      GXSetTevColorIn(stage, 15, 15, 15, a);
      GXSetTevAlphaIn(stage, 7, 7, 7, b);
      break;
    default:
      break;
  }
  GXSetTevColorOp(stage, 0, 0, 0, true, 0);
  GXSetTevAlphaOp(stage, 0, 0, 0, true, 0);
}

void GXSetTevColor(uint32_t id, GXColor color) {
  write_tev_register(id, color.r, color.g, color.b, color.a, 0);
}

void GXSetTevColorS10(uint32_t id, GXColorS10 color) {
  // The mask keeps the low 11 bits of the two's-complement value, so -1 becomes 0x7FF and -1024
  // becomes 0x400. It also stops the sign bits of a negative component from overwriting its
  // neighbour.
  const auto c11 = [](int16_t v) { return static_cast<uint32_t>(v) & 0x7FF; };
  write_tev_register(id, c11(color.r), c11(color.g), c11(color.b), c11(color.a), 0);
}

void GXSetTevKColor(uint32_t id, GXColor color) {
  // Constant colours use the same register numbers as GXSetTevColor; only bit 23, set by the last
  // argument, tells them apart.
  write_tev_register(id, color.r, color.g, color.b, color.a, 1);
}

void GXSetTevKColorSel(uint32_t stage, uint32_t sel) {
  uint32_t& w = g_gxShadow.tevKsel[(stage & 15) / 2];
  // Each word serves two stages: the even one has its colour selector in bits 4-8, the odd one in
  // bits 14-18. Bits 0-3 belong to GXSetTevSwapModeTable and must be kept.
  set_field(w, stage % 2 == 0 ? 4 : 14, 5, sel);
  enc::bp(w);
}

void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel) {
  uint32_t& w = g_gxShadow.tevKsel[(stage & 15) / 2];
  // The alpha selector sits directly above the colour selector of the same stage, in bits 9-13 or
  // 19-23.
  set_field(w, stage % 2 == 0 ? 9 : 19, 5, sel);
  enc::bp(w);
}

void GXSetTevSwapMode(uint32_t stage, uint32_t ras, uint32_t tex) {
  uint32_t& w = g_gxShadow.teva[stage & 15];
  // The selectors share the alpha word with the inputs and operation, so those are sent again with
  // them.
  set_field(w, 0, 2, ras);
  set_field(w, 2, 2, tex);
  enc::bp(w);
}

void GXSetTevSwapModeTable(uint32_t table, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Table t is spread over words 2t and 2t + 1, red and green in the first, blue and alpha in the
  // second. Table 1 uses words 2 and 3, which also carry the constant selectors of stages 4-7.
  uint32_t& rg = g_gxShadow.tevKsel[2 * (table & 3)];
  uint32_t& ba = g_gxShadow.tevKsel[2 * (table & 3) + 1];
  set_field(rg, 0, 2, r);
  set_field(rg, 2, 2, g);
  enc::bp(rg);
  set_field(ba, 0, 2, b);
  set_field(ba, 2, 2, a);
  enc::bp(ba);
}

void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1) {
  enc::bp(0xF3, ref0 | uint32_t{ref1} << 8 | (comp0 & 7) << 16 | (comp1 & 7) << 19 | (op & 3) << 22);
}

void GXSetNumIndStages(uint8_t n) {
  // Unlike the TEV stage count, this one is stored without subtracting one, so 0 means no indirect
  // stages.
  set_field(g_gxShadow.genMode, 16, 3, n);
  g_gxShadow.dirty |= kApiDirtyIndMask | kApiDirtyGenMode;
}

void GXSetIndTexOrder(uint32_t stage, uint32_t coord, uint32_t map) {
  // Each stage takes six bits of the one word: stage 2 has its map at bits 12-14 and its
  // coordinate at 15-17. A stage above 3 changes nothing, yet the word is still sent and marked.
  if (stage < 4) {
    set_field(g_gxShadow.iref, 6 * stage, 3, map);
    set_field(g_gxShadow.iref, 6 * stage + 3, 3, coord);
  }
  enc::bp(g_gxShadow.iref);
  g_gxShadow.dirty |= kApiDirtyTexCoordScale | kApiDirtyIndMask;
}

void GXSetIndTexCoordScale(uint32_t stage, uint32_t scaleS, uint32_t scaleT) {
  if (stage >= 4) return;
  uint32_t& w = g_gxShadow.indTexScale[stage / 2];
  const unsigned first = stage % 2 == 0 ? 0 : 8;
  set_field(w, first, 4, scaleS);
  set_field(w, first + 4, 4, scaleT);
  enc::bp(w);
}

// Writes matrix id 1 to 3 as three registers, one per column; id 1 uses 6-8 and id 3 uses 12-14.
// Other ids are ignored.
void GXSetIndTexMtx(uint32_t id, const float offset[2][3], int8_t scaleExp) {
  if (id < 1 || id > 3) return;
  // The biased exponent is split into two bits per register, lowest first. Exponent 10 gives 27,
  // sent as 3, 2 and 1.
  const uint32_t scale = static_cast<uint32_t>(scaleExp + 17);
  for (uint32_t j = 0; j < 3; ++j) {
    // Elements are signed 11-bit numbers in units of 1/1024, so they must lie in [-1, 1): 0.5
    // becomes 0x200 and -0.5 becomes 0x600.
    const uint32_t m0 = static_cast<uint32_t>(static_cast<int32_t>(offset[0][j] * 1024.0f)) & 0x7FF;
    const uint32_t m1 = static_cast<uint32_t>(static_cast<int32_t>(offset[1][j] * 1024.0f)) & 0x7FF;
    enc::bp(static_cast<uint8_t>(3 * id + 3 + j), m0 | m1 << 11 | ((scale >> (2 * j)) & 3) << 22);
  }
}

void GXSetTevIndirect(uint32_t tev, uint32_t ind, uint32_t format, uint32_t bias, uint32_t matrix,
                      uint32_t wrapS, uint32_t wrapT, bool addPrev, bool utcLod, uint32_t alphaSel) {
  // Every field of the register is an argument, so no shadow is needed and each call replaces the
  // stage's whole indirect setup.
  enc::bp(static_cast<uint8_t>(0x10 + (tev & 15)),
          (ind & 3) | (format & 3) << 2 | (bias & 7) << 4 | (alphaSel & 3) << 7 | (matrix & 15) << 9 |
              (wrapS & 7) << 13 | (wrapT & 7) << 16 | uint32_t{utcLod} << 19 | uint32_t{addPrev} << 20);
}

void GXSetTevDirect(uint32_t tev) { GXSetTevIndirect(tev, 0, 0, 0, 0, 0, 0, false, false, 0); }

void GXSetTevIndWarp(uint32_t tev, uint32_t ind, bool signedOffsets, bool replace, uint32_t matrix) {
  // Wrap 6 on both axes drops the stage's own coordinate, leaving the offset alone; wrap 0 keeps
  // it whole.
  const uint32_t wrap = replace ? 6 : 0;
  GXSetTevIndirect(tev, ind, 0, signedOffsets ? 7 : 0, matrix, wrap, wrap, false, false, 0);
}

// Drops the stage's own coordinate and adds the previous stage's result, so the same coordinate is
// used again.
void GXSetTevIndRepeat(uint32_t tev) { GXSetTevIndirect(tev, 0, 0, 0, 0, 6, 6, true, false, 0); }

void GXSetTevIndBumpXYZ(uint32_t tev, uint32_t ind, uint32_t matrix) {
  GXSetTevIndirect(tev, ind, 0, 7, matrix, 0, 0, false, false, 0);
}

// Takes three consecutive stages. The first two compute the S and T parts, the second adding the
// first's result, and the third adds that sum to its own unwrapped coordinate. Stage numbers are
// masked to 15 in GXSetTevIndirect, so tev must not exceed 13 or the later parts land on stage 0
// onwards.
void GXSetTevIndBumpST(uint32_t tev, uint32_t ind, uint32_t matrix) {
  const bool dynamic = matrix >= 1 && matrix <= 3;
  // Matrices 1-3 become 5-7 for the S part and 9-11 for the T part; anything else selects 0.
  const uint32_t ms = dynamic ? matrix + 4 : 0;
  const uint32_t mt = dynamic ? matrix + 8 : 0;
  GXSetTevIndirect(tev, ind, 0, 7, ms, 6, 6, false, false, 0);
  GXSetTevIndirect(tev + 1, ind, 0, 7, mt, 6, 6, true, false, 0);
  GXSetTevIndirect(tev + 2, ind, 0, 0, 0, 0, 0, true, false, 0);
}

void GXSetTevIndTile(uint32_t tev, uint32_t ind, uint16_t sizeS, uint16_t sizeT, uint16_t spacingS,
                     uint16_t spacingT, uint32_t format, uint32_t matrix, uint32_t bias,
                     uint32_t alphaSel) {
  const auto wrap = [](uint16_t size) -> uint32_t {
    switch (size) {
      case 16: return 5;
      case 32: return 4;
      case 64: return 3;
      case 128: return 2;
      case 256: return 1;
      default: return 6;
    }
  };
  const float offset[2][3] = {{spacingS / 1024.0f, 0, 0}, {0, spacingT / 1024.0f, 0}};
  // Dividing the spacing by 1024 cancels the fixed-point factor in GXSetIndTexMtx, so a spacing of
  // 64 is stored as 64, and exponent 10 scales it back up. This overwrites the given matrix for
  // all stages that use it.
  GXSetIndTexMtx(matrix, offset, 10);
  GXSetTevIndirect(tev, ind, format, bias, matrix, wrap(sizeS), wrap(sizeT), false, true, alphaSel);
}
