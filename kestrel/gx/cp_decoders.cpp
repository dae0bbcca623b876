// CP (command processor) register writes: matrix index, vertex descriptor,
// vertex attribute formats and array strides.
#include "kestrel/gx/bits.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gx {
namespace {

void cp_matrix_index_a(uint32_t, uint32_t v) {
  // The field counts matrix rows and a matrix has three, so 27 selects matrix 9.
  g_gxState.currentPnMtx = bits(v, 0, 6) / 3;
  g_gxState.xfWritten.reset(0x18);  // XF 0x1018 sets the same index
}

void vtx_desc_low(uint32_t, uint32_t v) {
  uint32_t* desc = g_gxState.vtxDesc;
  // The matrix index attributes are numbered like their bits, so attr serves as both array index
  // and bit position. They are one bit wide, absent or direct; the attributes below have two bits
  // and can also be indexed.
  for (unsigned attr = GX_VA_PNMTXIDX; attr <= GX_VA_TEX7MTXIDX; ++attr) desc[attr] = bits(v, attr, 1);
  desc[GX_VA_POS] = bits(v, 9, 2);
  desc[GX_VA_NRM] = bits(v, 11, 2);
  desc[GX_VA_CLR0] = bits(v, 13, 2);
  desc[GX_VA_CLR1] = bits(v, 15, 2);
  // Formats run from 0 to 7, so 8 matches none of them and forces vertex_size to recompute the
  // size and the reserved flag. The other decoders that change the descriptor or a format do the
  // same; without it, draws would be split with a stale size.
  g_gxState.cachedVertexFormat = 8;
}

void vtx_desc_high(uint32_t, uint32_t v) {
  for (unsigned i = 0; i < 8; ++i) g_gxState.vtxDesc[GX_VA_TEX0 + i] = bits(v, 2 * i, 2);
  g_gxState.cachedVertexFormat = 8;
}

// count / type / frac fields of one attribute, from bit first.
void set_fmt(VtxAttrFmt& f, uint32_t v, unsigned first) {
  f.compCnt = bits(v, first, 1);
  f.compType = bits(v, first + 1, 3);
  f.frac = bits(v, first + 4, 5);
}

void vtx_attr_fmt_a(uint32_t reg, uint32_t v) {
  VtxAttrFmt* f = g_gxState.vtxFmts[reg & 7];
  set_fmt(f[GX_VA_POS], v, 0);
  VtxAttrFmt& nrm = f[GX_VA_NRM];
  // Bit 31 asks for three separately indexed normals and overrides the plain count in bit 9.
  nrm.compCnt = bits(v, 31, 1) ? GX_NRM_NBT3 : bits(v, 9, 1);
  nrm.compType = bits(v, 10, 3);
  // Normals carry no frac field. With 6 bits a byte of 64 means 1.0, with 14 bits a 16-bit 16384
  // does, and floats need none.
  nrm.frac = nrm.compType <= GX_S8 ? 6 : nrm.compType <= GX_S16 ? 14 : 0;  // fixed by type
  f[GX_VA_CLR0] = {bits(v, 13, 1), bits(v, 14, 3), 0};
  f[GX_VA_CLR1] = {bits(v, 17, 1), bits(v, 18, 3), 0};
  set_fmt(f[GX_VA_TEX0], v, 21);
  g_gxState.cachedVertexFormat = 8;
}

void vtx_attr_fmt_b(uint32_t reg, uint32_t v) {
  VtxAttrFmt* f = g_gxState.vtxFmts[reg & 7];
  set_fmt(f[GX_VA_TEX1], v, 0);
  set_fmt(f[GX_VA_TEX2], v, 9);
  set_fmt(f[GX_VA_TEX3], v, 18);
  // The two fields are set one by one so that a frac already loaded through format C survives.
  f[GX_VA_TEX4].compCnt = bits(v, 27, 1);  // its frac is in format C
  f[GX_VA_TEX4].compType = bits(v, 28, 3);
  g_gxState.cachedVertexFormat = 8;
}

void vtx_attr_fmt_c(uint32_t reg, uint32_t v) {
  VtxAttrFmt* f = g_gxState.vtxFmts[reg & 7];
  f[GX_VA_TEX4].frac = bits(v, 0, 5);
  set_fmt(f[GX_VA_TEX5], v, 5);
  set_fmt(f[GX_VA_TEX6], v, 14);
  set_fmt(f[GX_VA_TEX7], v, 23);
  g_gxState.cachedVertexFormat = 8;
}

// Guest addresses mean nothing here; arrays arrive as host copies instead.
void array_base(uint32_t, uint32_t) {
  FifoLog.error("CP_REG_ARRAYBASE_ID is not supported. Use GX_KESTREL_LOAD_ARRAYBASE instead.");
}

// The offset lines the registers up with the attribute numbers: 0xB0 lands on 9, GX_VA_POS, and
// 0xBC on 21, GX_POS_MTX_ARRAY.
void array_stride(uint32_t reg, uint32_t v) { g_gxState.arrays[reg - 0xA7].stride = bits(v, 0, 8); }

constexpr std::array<DecoderEntry, 256> make_cp_table() {
  std::array<DecoderEntry, 256> t{};
  set_decoders(t, 0x30, 0x30, cp_matrix_index_a, kDirtyDrawData);
  set_decoders(t, 0x50, 0x50, vtx_desc_low, kDirtyPipeline);
  set_decoders(t, 0x60, 0x60, vtx_desc_high, kDirtyPipeline);
  set_decoders(t, 0x70, 0x77, vtx_attr_fmt_a, kDirtyPipeline);
  set_decoders(t, 0x80, 0x87, vtx_attr_fmt_b, kDirtyPipeline);
  set_decoders(t, 0x90, 0x97, vtx_attr_fmt_c, kDirtyPipeline);
  set_decoders(t, 0xA0, 0xAF, array_base, 0);
  // Without this flag, a repeated write of the same address would be dropped as a duplicate and
  // the error would not be logged again.
  for (uint32_t r = 0xA0; r <= 0xAF; ++r) t[r].always = 1;
  set_decoders(t, 0xB0, 0xBF, array_stride, kDirtyPipeline);
  return t;
}

}  // namespace

constexpr std::array<DecoderEntry, 256> kCpDecoders = make_cp_table();

void write_cp_register(uint8_t reg, uint32_t value) {
  GXState& g = g_gxState;
  const DecoderEntry& entry = kCpDecoders[reg];
  if (!entry.always) {  // "always" registers keep no image
    // The written flag lets a first write through even if it equals the initial image. A dropped
    // duplicate leaves the dirty flags and the cached vertex size alone.
    if (g.cpWritten[reg] && g.cpRegs[reg] == value) return;
    g.cpWritten[reg] = true;
    g.cpRegs[reg] = value;
  }
  g.dirty |= entry.dirty;
  if (entry.decode) entry.decode(reg, value);
}

}  // namespace kestrel::gx
