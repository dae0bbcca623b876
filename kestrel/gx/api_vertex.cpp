// Vertex descriptor, attribute formats and arrays of the host GX API. The
// descriptor and formats are only marked dirty; the flush writes them.
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_api.h"

using namespace kestrel::gx;

namespace {

// The descriptor field of attr; normals only note their presence here.
void set_desc_field(uint32_t attr, uint32_t type) {
  if (attr <= GX_VA_TEX7MTXIDX) {
    // For the matrix index attributes the attribute number is also the bit number.
    set_field(g_gxShadow.vcdLo, attr, 1, type);
  } else if (attr == GX_VA_POS) {
    set_field(g_gxShadow.vcdLo, 9, 2, type);
  } else if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    set_field(g_gxShadow.vcdLo, attr == GX_VA_CLR0 ? 13 : 15, 2, type);
  } else if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) {
    set_field(g_gxShadow.vcdHi, 2 * (attr - GX_VA_TEX0), 2, type);
  } else if (attr == GX_VA_NRM || attr == GX_VA_NBT) {
    (attr == GX_VA_NRM ? g_gxShadow.hasNormals : g_gxShadow.hasBinormals) = type != 0;
    // Type 0 leaves normalType alone, so switching off one of the two normal attributes does not
    // lose the type set by the other.
    if (type != 0) g_gxShadow.normalType = type;
  }
}

void apply_normal_type() {
  // Normals and NBT share bits 11-12, so the field is derived from both flags once set_desc_field
  // has run. It is 0 only if both are off or the type is 0.
  set_field(g_gxShadow.vcdLo, 11, 2, g_gxShadow.hasNormals || g_gxShadow.hasBinormals ? g_gxShadow.normalType & 3 : 0);
}

// Count, type and fraction of one texture coordinate of format fmt; the frac
// of coordinate 4 lives in the next word.
void set_texcoord_format(uint32_t fmt, uint32_t coord, uint32_t cnt, uint32_t type, uint8_t frac) {
  static constexpr struct {
    uint8_t word;  // 0 vatA, 1 vatB, 2 vatC
    uint8_t first;
  } kTex[8] = {{0, 21}, {1, 0}, {1, 9}, {1, 18}, {1, 27}, {2, 5}, {2, 14}, {2, 23}};
  uint32_t* words[3] = {&g_gxShadow.vatA[fmt], &g_gxShadow.vatB[fmt], &g_gxShadow.vatC[fmt]};
  uint32_t& w = *words[kTex[coord].word];
  const unsigned first = kTex[coord].first;
  set_field(w, first, 1, cnt);
  set_field(w, first + 1, 3, type);
  // Coordinate 4 starts at bit 27, which would put its fraction at bit 31 with room for only one
  // of five bits.
  if (coord == 4) {
    set_field(g_gxShadow.vatC[fmt], 0, 5, frac);
  } else {
    set_field(w, first + 4, 5, frac);
  }
}

void set_attr_format(uint32_t fmt, uint32_t attr, uint32_t cnt, uint32_t type, uint8_t frac) {
  // Masked before use, as fmt indexes the shadow arrays and also picks the bit in dirtyFormats.
  fmt &= 7;
  uint32_t& a = g_gxShadow.vatA[fmt];
  if (attr == GX_VA_POS) {
    set_field(a, 0, 1, cnt);
    set_field(a, 1, 3, type);
    set_field(a, 4, 5, frac);
  } else if (attr == GX_VA_NRM || attr == GX_VA_NBT) {
    // Count 2 (three normals) is bit 31 together with bit 9.
    set_field(a, 9, 1, cnt == 2 ? 1 : cnt & 1);
    set_field(a, 31, 1, cnt == 2);
    set_field(a, 10, 3, type);
  } else if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) {
    // Colours have a count and a type only, so frac is ignored for them.
    const unsigned first = attr == GX_VA_CLR0 ? 13 : 17;
    set_field(a, first, 1, cnt);
    set_field(a, first + 1, 3, type);
  } else if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7) {
    set_texcoord_format(fmt, attr - GX_VA_TEX0, cnt, type, frac);
  }
  g_gxShadow.dirty |= kApiDirtyVtxFormats;
  // One bit per format records which of the eight have changed.
  g_gxShadow.dirtyFormats |= static_cast<uint8_t>(1u << fmt);
}

}  // namespace

void GXSetVtxDesc(uint32_t attr, uint32_t type) {
  set_desc_field(attr, type);
  apply_normal_type();
  g_gxShadow.dirty |= kApiDirtyVtxDesc;
}

void GXSetVtxDescv(const GXVtxDescList* list) {
  // The list must end with GX_VA_NULL. Normal and NBT entries may come in either order, since
  // their shared field is worked out once after the loop.
  for (; list->attr != GX_VA_NULL; ++list) set_desc_field(list->attr, list->type);
  apply_normal_type();
  g_gxShadow.dirty |= kApiDirtyVtxDesc;
}

void GXClearVtxDesc() {
  // Bits 9-10 become 1, and all else, including the normal field, is cleared. The old normalType
  // may stay, as it is ignored while both flags are false.
  g_gxShadow.vcdLo = 0x200;  // direct position
  g_gxShadow.vcdHi = 0;
  g_gxShadow.hasNormals = false;
  g_gxShadow.hasBinormals = false;
  g_gxShadow.dirty |= kApiDirtyVtxDesc;
}

void GXSetVtxAttrFmt(uint32_t fmt, uint32_t attr, uint32_t cnt, uint32_t type, uint8_t frac) {
  set_attr_format(fmt, attr, cnt, type, frac);
}

void GXSetVtxAttrFmtv(uint32_t fmt, const GXVtxAttrFmtList* list) {
  // As in GXSetVtxDescv, GX_VA_NULL ends the list; an empty list marks nothing dirty.
  for (; list->attr != GX_VA_NULL; ++list) set_attr_format(fmt, list->attr, list->cnt, list->type, list->frac);
}

void GXSetArray(uint32_t attr, const void* data, uint32_t size, uint8_t stride, bool littleEndian) {
  // NBT data shares array 1 with plain normals, while the other arrays count from the position.
  // The same n selects the extension command and the stride register, so base and stride always
  // refer to one array.
  const uint32_t n = attr == GX_VA_NBT ? 1 : attr - GX_VA_POS;
  enc::ext(static_cast<uint16_t>(GX_KESTREL_LOAD_ARRAYBASE + n));
  enc::address(data);
  enc::u32(size);
  enc::u8(littleEndian);
  enc::cp(static_cast<uint8_t>(0xB0 + n), stride);
}

void GXInvalidateVtxCache() { enc::u8(0x48); }
