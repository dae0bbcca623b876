#pragma once
// WebGPU side: block shapes of texture formats and the byte sizes of mip
// chains, plus the one rule for how long a mip chain may be. No WebGPU calls.
#include <cstdint>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {

struct TexelBlockInfo {
  uint8_t blockWidth = 1;
  uint8_t blockHeight = 1;
  uint8_t bytesPerBlock = 0;
  bool compressed = false;
};

struct TextureExtent {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  bool operator==(const TextureExtent&) const = default;
};

// Formats outside the table are a programming error: fatal report, abort.
TexelBlockInfo texel_block_info(WGPUTextureFormat format);

// Bytes of `mipCount` levels, clamped to the full chain (clamp_mip_count);
// saturates at UINT64_MAX instead of wrapping.
uint64_t texture_data_size(WGPUTextureFormat format, uint32_t width, uint32_t height, uint32_t mipCount);

bool is_block_aligned(WGPUTextureFormat format, uint32_t width, uint32_t height);

TextureExtent block_aligned_extent(TextureExtent extent, TexelBlockInfo info);

// Levels of the full chain down to 1x1: floor(log2(max(w, h))) + 1; 0 for a
// 0x0 size. Guest registers can ask for up to 16 levels of any size: every
// user of a level count (texture cache, GX bridge copies, GXGetTexBufferSize,
// decoders) clamps with this one rule.
uint32_t full_mip_count(uint32_t width, uint32_t height);
uint32_t clamp_mip_count(uint32_t width, uint32_t height, uint32_t mipCount);

// Size of level `level`: halves per level, rounding down, never below 1.
inline uint32_t mip_dimension(uint32_t size, uint32_t level) {
  const uint32_t shifted = level >= 32 ? 0 : size >> level;
  return shifted == 0 ? 1 : shifted;
}

}  // namespace kestrel::gfx
