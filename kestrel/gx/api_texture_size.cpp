// GXGetTexBufferSize: the console SDK's size of texture data in its tiled
// layout, for texture and EFB copy formats alike. Callers size guest
// textures, copies and replacement data with it.
#include <algorithm>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gx/gx_api.h"

uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, bool mipmap,
                            uint8_t maxLod) {
  const kestrel::gfx::GxTileShape block = kestrel::gfx::gx_buffer_block(format);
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
