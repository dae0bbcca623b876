#include "kestrel/gfx/texture/gx_texture_size.h"

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/checked_math.h"
#include "kestrel/gfx/texture/gx_format.h"

namespace kestrel::gfx {

std::optional<GxTileShape> gx_tile_shape(uint32_t format) {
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

uint64_t gx_level_size(GxTileShape shape, uint32_t width, uint32_t height) {
  return sat_mul(sat_mul(div_ceil(width, shape.width), div_ceil(height, shape.height)), shape.bytes);
}

}  // namespace kestrel::gfx

namespace kestrel::gx {

uint64_t gx_texture_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mipCount) {
  const auto shape = gfx::gx_tile_shape(format);
  if (!shape || width == 0 || height == 0) return 0;
  const uint32_t levels = gfx::clamp_mip_count(width, height, mipCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    total = gfx::sat_add(total, gfx::gx_level_size(*shape, gfx::mip_dimension(width, i), gfx::mip_dimension(height, i)));
  }
  return total;
}

}  // namespace kestrel::gx
