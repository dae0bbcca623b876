/*
 * Turns register state that setters have only recorded and marked dirty into commands, just before
 * something depends on it, such as a draw-done, a display-list boundary or raw command bytes.
 * Texture coordinate scales and the indirect mask are derived from the stage counts, stage orders
 * and loaded textures in the one shared shadow, so setters may run in any order before a flush.
 * The encoders then append the results to the FIFO or to the list being captured.
 */
#include "kestrel/gx/api_shadow.h"

#include "kestrel/gx/bits.h"

namespace kestrel::gx {

// Constant initialisation makes the shadow usable from other static initialisers. It starts all
// zero, without register numbers, until GXInit fills them in.
constinit GXRegisterShadow g_gxShadow{};

namespace {

// Field i of three bits of the indirect order word; counts of five to seven
// stages read past the four stages the word holds, where the bits are 0.
uint32_t iref_field(unsigned first) { return static_cast<uint32_t>((uint64_t{g_gxShadow.iref} >> first) & 7); }

uint32_t indirect_stage_count() { return bits(g_gxShadow.genMode, 16, 3); }

// The scale of coordinate coord follows the size and repeat modes of the
// texture last loaded into map.
void scale_coordinate(uint32_t map, uint32_t coord) {
  // Coordinates whose scale was set by hand keep it, and a map number outside the eight has no
  // size to follow.
  if (map >= 8 || (g_gxShadow.manualScaleMask >> coord & 1)) return;
  const uint32_t image = g_gxShadow.texImage0[map];
  const uint32_t mode = g_gxShadow.texMode0[map];
  // Size fields hold the dimension minus one, as the scale registers expect: a 256 by 128 texture
  // gives 0xFF and 0x7F. The wrap bits are set only for repeat mode 1.
  set_field(g_gxShadow.suTs0[coord], 0, 16, image & 0x3FF);
  set_field(g_gxShadow.suTs1[coord], 0, 16, (image >> 10) & 0x3FF);
  set_field(g_gxShadow.suTs0[coord], 16, 1, (mode & 3) == 1);
  set_field(g_gxShadow.suTs1[coord], 16, 1, (mode & 0xC) == 4);
  enc::bp(g_gxShadow.suTs0[coord]);
  enc::bp(g_gxShadow.suTs1[coord]);
}

void flush_tex_coord_scales() {
  if (g_gxShadow.manualScaleMask == 0xFF) return;
  const uint32_t indStages = indirect_stage_count();
  // Each indirect stage has its map in three bits and its coordinate in the next three. TEV stages
  // are handled afterwards, so a coordinate used by both ends up with the TEV texture's scale.
  for (uint32_t i = 0; i < indStages; ++i) scale_coordinate(iref_field(6 * i), iref_field(6 * i + 3));
  // The field holds the number of stages minus one, hence the inclusive loop.
  const uint32_t lastTevStage = bits(g_gxShadow.genMode, 10, 4);
  for (uint32_t i = 0; i <= lastTevStage; ++i) {
    // Bit 8 marks a disabled map, but its texture still sets the scale: 0x103 counts as map 3.
    const uint32_t map = g_gxShadow.tevStageMap[i] & ~0x100u;
    if (map == 0xFF) continue;
    // Two stages share a word, so stage 5 reads its coordinate from tref[2] at bit 15.
    scale_coordinate(map, bits(g_gxShadow.tref[i / 2], i % 2 == 0 ? 3 : 15, 3));
  }
}

void flush_indirect_mask() {
  uint32_t mask = 0;
  const uint32_t indStages = indirect_stage_count();
  for (uint32_t i = 0; i < indStages; ++i) mask |= 1u << iref_field(6 * i);
  // With no indirect stages the mask is 0. An unchanged mask is not sent again.
  if ((g_gxShadow.imask & 0xFF) == mask) return;
  set_field(g_gxShadow.imask, 0, 8, mask);
  enc::bp(g_gxShadow.imask);
}

void flush_vertex_descriptor() {
  enc::cp(0x50, g_gxShadow.vcdLo);
  enc::cp(0x60, g_gxShadow.vcdHi);
  // The XF word counts what the descriptor enables, and must agree with it for vertices to be read
  // correctly. One colour, plain normals and two texture coordinates give 1 | 4 | 0x20 = 0x25.
  const uint32_t colors = (bits(g_gxShadow.vcdLo, 13, 2) != 0) + (bits(g_gxShadow.vcdLo, 15, 2) != 0);
  const uint32_t normals = g_gxShadow.hasBinormals ? 8 : g_gxShadow.hasNormals ? 4 : 0;
  uint32_t texcoords = 0;
  for (unsigned i = 0; i < 8; ++i) texcoords += bits(g_gxShadow.vcdHi, 2 * i, 2) != 0;
  enc::xf(0x1008, colors | normals | texcoords << 4);
}

void flush_vertex_formats() {
  for (uint8_t n = 0; n < 8; ++n) {
    if (!(g_gxShadow.dirtyFormats >> n & 1)) continue;
    enc::cp(static_cast<uint8_t>(0x70 + n), g_gxShadow.vatA[n]);
    enc::cp(static_cast<uint8_t>(0x80 + n), g_gxShadow.vatB[n]);
    enc::cp(static_cast<uint8_t>(0x90 + n), g_gxShadow.vatC[n]);
  }
  g_gxShadow.dirtyFormats = 0;
}

}  // namespace

void flush_dirty_state() {
  // The groups read the shadow rather than the stream, so the scales can use a genMode that is
  // sent after them. The marks are cleared together once everything is written.
  if (g_gxShadow.dirty == 0) return;
  if (g_gxShadow.dirty & kApiDirtyTexCoordScale) flush_tex_coord_scales();
  if (g_gxShadow.dirty & kApiDirtyIndMask) flush_indirect_mask();
  if (g_gxShadow.dirty & kApiDirtyGenMode) enc::bp(g_gxShadow.genMode);
  if (g_gxShadow.dirty & kApiDirtyVtxDesc) flush_vertex_descriptor();
  if (g_gxShadow.dirty & kApiDirtyVtxFormats) flush_vertex_formats();
  g_gxShadow.dirty = 0;
}

// The count must be at least 1, because the header stores it minus one.
void enc::xf_floats(uint16_t address, const float* values, uint32_t count) {
  xf_header(address, count);
  for (uint32_t i = 0; i < count; ++i) f32(values[i]);
}

}  // namespace kestrel::gx
