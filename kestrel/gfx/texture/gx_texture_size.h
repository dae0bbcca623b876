#pragma once
// GX side: how many bytes GX texel data occupies in the console's tiled
// layout (and the linear layout of the host _PC formats).
#include <bit>
#include <cstdint>
#include <optional>

#include "kestrel/gfx/texture/checked_math.h"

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

// Inline: called per level on every decode, and shifts, not two divisions,
// since a small texture's decode is short enough for them to show.
inline uint64_t gx_level_size(GxTileShape shape, uint32_t width, uint32_t height) {
  const auto tiles = [](uint32_t size, uint8_t side) {
    return (uint64_t{size} + side - 1) >> std::countr_zero(static_cast<unsigned>(side));
  };
  return sat_mul(sat_mul(tiles(width, shape.width), tiles(height, shape.height)), shape.bytes);
}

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
