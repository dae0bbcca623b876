/*
 * Works out how many bytes GX texel data takes. A table built at compile time gives a format's
 * tile shape, and the chain size adds up the mip levels, each rounded up to whole tiles, with
 * saturating sums. A separate switch gives the block for buffer sizing; it disagrees with the
 * table on the host formats, so the two are not interchangeable.
 */
#include "kestrel/gfx/texture/gx_texture_size.h"

#include <bit>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/checked_math.h"
#include "kestrel/gfx/texture/gx_format.h"

namespace kestrel::gfx {

namespace {

// Read only through the table below: a format numbered above GX_TF_BC1_PC also needs
// kShapeTableSize raised, or gx_tile_shape will not find it.
constexpr std::optional<GxTileShape> tile_shape_of(uint32_t format) {
  switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR: return GxTileShape{8, 8, 32};
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8: return GxTileShape{8, 4, 32};
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_C14X2: return GxTileShape{4, 4, 32};
    case GX_TF_RGBA8: return GxTileShape{4, 4, 64};
    case GX_TF_R8_PC: return GxTileShape{1, 1, 1};
    case GX_TF_RG8_PC: return GxTileShape{1, 1, 2};
    case GX_TF_RGBA8_PC: return GxTileShape{1, 1, 4};
    case GX_TF_BC1_PC: return GxTileShape{4, 4, 8};
    default: return std::nullopt;
  }
}

// Every format value below the first past the host formats, as whole
// optionals: the switch's result went out through byte stores that the
// caller's word load then waited on, a visible share of a small texture.
constexpr uint32_t kShapeTableSize = GX_TF_BC1_PC + 1;
struct ShapeTable {
  std::optional<GxTileShape> shapes[kShapeTableSize];
};
constexpr ShapeTable make_shape_table() {
  ShapeTable table{};
  // Gaps such as 7 store nullopt, so a lookup needs only the bound check.
  for (uint32_t format = 0; format < kShapeTableSize; ++format) table.shapes[format] = tile_shape_of(format);
  return table;
}
constexpr ShapeTable kShapeTable = make_shape_table();

}  // namespace

std::optional<GxTileShape> gx_tile_shape(uint32_t format) {
  return format < kShapeTableSize ? kShapeTable.shapes[format] : std::nullopt;
}

GxTileShape gx_buffer_block(uint32_t format) {
  // Clearing bit 4 folds 0x16 onto 0x6; 0x26 keeps bit 5 and gets 32.
  const uint8_t bytes = (format & ~0x10u) == 6 ? 64 : 32;  // RGBA8 and Z24X8
  switch (format) {
    case 0x0: case 0x8: case 0xE: case 0x20: case 0x30:
      return {8, 8, bytes};
    case 0x1: case 0x2: case 0x9: case 0x11: case 0x22: case 0x27: case 0x28: case 0x29:
    case 0x2A: case 0x39: case 0x3A:
      return {8, 4, bytes};
    case 0x3: case 0x4: case 0x5: case 0x6: case 0xA: case 0x13: case 0x16: case 0x23:
    case 0x2B: case 0x2C: case 0x3C:
      return {4, 4, bytes};
    default:
      return {1, 1, bytes};
  }
}

}  // namespace kestrel::gfx

namespace kestrel::gx {

uint64_t gx_texture_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mipCount) {
  const auto shape = gfx::gx_tile_shape(format);
  if (!shape || width == 0 || height == 0) return 0;
  const uint32_t levels = gfx::clamp_mip_count(width, height, mipCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    // A 10x8 I4 level is (10 + 7) >> 3 = 2 tiles by 1, so 64 bytes.
    total = gfx::sat_add(total, gfx::gx_level_size(*shape, gfx::mip_dimension(width, i), gfx::mip_dimension(height, i)));
  }
  return total;
}

// Bits 12 to 15 give the last level's index, so the count is one more: 0xA000 gives 11. It can
// reach 16 whatever the texture's size; gx_texture_size does the clamping.
uint32_t gx_slot_levels(bool mipmapped, uint32_t mode1) { return mipmapped ? (mode1 >> 12 & 0xF) + 1 : 1; }

}  // namespace kestrel::gx
