#pragma once
// GX side: how many bytes GX texel data occupies in the console's tiled
// layout (and the linear layout of the host _PC formats).
#include <cstdint>
#include <optional>

namespace kestrel::gfx {

// A level is a row-major run of whole tiles; partial tiles still take their
// full size. Tile sides are powers of two.
struct GxTileShape {
  uint8_t width;
  uint8_t height;
  uint8_t bytes;
};

// Texture formats only; EFB-copy and unknown formats have none.
std::optional<GxTileShape> gx_tile_shape(uint32_t format);

uint64_t gx_level_size(GxTileShape shape, uint32_t width, uint32_t height);

// The block GXGetTexBufferSize sizes `format` with: texture and EFB copy
// formats; every other value counts one 32-byte block per texel.
GxTileShape gx_buffer_block(uint32_t format);

}  // namespace kestrel::gfx

namespace kestrel::gx {

// Bytes of the chain (levels clamped to the full chain of the size); 0 for an
// unknown format or a zero size or level count. Saturates instead of wrapping.
uint64_t gx_texture_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mipCount);

// The levels a texture slot reads: up to its mode-1 maximum LOD when it was
// loaded mipmapped, else one. Whoever copies a slot's texels and whoever
// decodes them size them with this, so neither reads past the other.
uint32_t gx_slot_levels(bool mipmapped, uint32_t mode1);

}  // namespace kestrel::gx
