// GXGetTexBufferSize: the console SDK's size of texture data in its tiled
// layout, for texture and EFB copy formats alike. Callers size guest
// textures, copies and replacement data with it.
#include <algorithm>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gx/gx_api.h"

namespace {

using kestrel::gfx::GxTileShape;

// Every format without a block of its own counts 32 bytes per texel.
GxTileShape buffer_block(uint32_t format) {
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

}  // namespace

uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, bool mipmap,
                            uint8_t maxLod) {
  const GxTileShape block = buffer_block(format);
  uint64_t total;
  if (!mipmap) {
    total = kestrel::gfx::gx_level_size(block, width, height);
  } else {
    // Never more levels than the full chain of the size (none for 0x0).
    const uint32_t levels = kestrel::gfx::clamp_mip_count(width, height, maxLod);
    total = 0;
    for (uint32_t i = 0; i < levels; ++i) {
      const uint32_t w = i == 0 ? width : kestrel::gfx::mip_dimension(width, i);
      const uint32_t h = i == 0 ? height : kestrel::gfx::mip_dimension(height, i);
      total += kestrel::gfx::gx_level_size(block, w, h);
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}
