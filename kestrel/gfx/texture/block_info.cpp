/*
 * Maps each supported WebGPU texture format to its block shape and derives byte sizes, alignment
 * and mip counts from it. Sizes are counted in whole blocks per level and summed with saturating
 * arithmetic, after the level count is clamped to the full chain. The functions keep no state; an
 * unlisted format ends in a fatal log wherever its block shape is asked for.
 */
#include "kestrel/gfx/texture/block_info.h"

#include <bit>
#include <string_view>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/texture/checked_math.h"
#include "kestrel/gfx/wgpu_names.h"

namespace kestrel::gfx {
namespace {

struct AstcBlock {
  uint8_t w, h;
};
// ASTC formats come in (Unorm, UnormSrgb) pairs from ASTC4x4Unorm on.
constexpr AstcBlock kAstcBlocks[] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                     {8, 8},  {10, 5}, {10, 6}, {10, 8},  {10, 10}, {12, 10}, {12, 12}};

// Formats past the last ASTC format print as an empty name.
std::string_view format_name(WGPUTextureFormat format) {
  return format <= WGPUTextureFormat_ASTC12x12UnormSrgb ? gpu::texture_format_name(format) : "";
}

}  // namespace

TexelBlockInfo texel_block_info(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm: return {1, 1, 1, false};
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_RG8Unorm: return {1, 1, 2, false};
    case WGPUTextureFormat_R32Float:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_Depth24Plus:
    case WGPUTextureFormat_Depth32Float: return {1, 1, 4, false};
    case WGPUTextureFormat_BC1RGBAUnorm: return {4, 4, 8, true};
    case WGPUTextureFormat_BC3RGBAUnorm:
    case WGPUTextureFormat_BC5RGUnorm:
    case WGPUTextureFormat_BC7RGBAUnorm: return {4, 4, 16, true};
    default: break;
  }
  const auto value = static_cast<uint32_t>(format);
  const auto first = static_cast<uint32_t>(WGPUTextureFormat_ASTC4x4Unorm);
  if (value >= first && value <= static_cast<uint32_t>(WGPUTextureFormat_ASTC12x12UnormSrgb)) {
    // Halving the offset drops the sRGB bit of each pair: offsets 6 and 7 both give entry 3, the
    // 6x5 block.
    const AstcBlock block = kAstcBlocks[(value - first) / 2];
    return {block.w, block.h, 16, true};
  }
  Log.fatal("unimplemented texture format {}", format_name(format));
}

uint64_t texture_data_size(WGPUTextureFormat format, uint32_t width, uint32_t height, uint32_t mipCount) {
  const TexelBlockInfo info = texel_block_info(format);
  const uint32_t levels = clamp_mip_count(width, height, mipCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    const uint64_t blocksX = div_ceil(mip_dimension(width, i), info.blockWidth);
    const uint64_t blocksY = div_ceil(mip_dimension(height, i), info.blockHeight);
    // A partly covered block counts whole. BC1 at 10x6 with a full chain has 6, 2, 1 and 1 blocks
    // of 8 bytes, 80 in total.
    total = sat_add(total, sat_mul(sat_mul(blocksX, blocksY), info.bytesPerBlock));
  }
  return total;
}

bool is_block_aligned(WGPUTextureFormat format, uint32_t width, uint32_t height) {
  // Tested before the format lookup, so an empty size returns false even for a format that would
  // be fatal.
  if (width == 0 || height == 0) return false;
  const TexelBlockInfo info = texel_block_info(format);
  if (!info.compressed) return true;
  return width % info.blockWidth == 0 && height % info.blockHeight == 0;
}

TextureExtent block_aligned_extent(TextureExtent extent, TexelBlockInfo info) {
  const auto roundUp = [](uint32_t v, uint32_t block) {
    return static_cast<uint32_t>(div_ceil(v, block) * block);
  };
  return {roundUp(extent.width, info.blockWidth), roundUp(extent.height, info.blockHeight), extent.depth};
}

uint32_t full_mip_count(uint32_t width, uint32_t height) {
  const uint32_t largest = width > height ? width : height;
  // The bit width is the number of halvings down to 1, plus one: 640 needs 10 bits and has 10
  // levels, 640 to 1.
  return largest == 0 ? 0 : static_cast<uint32_t>(std::bit_width(largest));
}

uint32_t clamp_mip_count(uint32_t width, uint32_t height, uint32_t mipCount) {
  const uint32_t full = full_mip_count(width, height);
  // A request for 0 levels stays 0, which makes texture_data_size return 0.
  return mipCount < full ? mipCount : full;
}

}  // namespace kestrel::gfx
