// The plain decoders: every output texel looks up its own tile and its place
// in it, exactly as the console addresses texels. Slow and obvious on purpose;
// the fast decoders are tested against these.
#include <cstring>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/texel_expand.h"

namespace kestrel::gfx::detail {
namespace {

using namespace texel;

// Turns one tiled texture level into tightly packed rows, with four colour bytes or one 16-bit
// index per texel. reference_level_decoder maps a run-time format to a decode_level instantiation,
// which walks the output row by row. For each texel, locate yields a TexelSite, and fetch_rgba or
// fetch_index reads the value there. Nothing is kept between texels.
struct TexelSite {
  const uint8_t* tile;  // start of the tile holding the texel
  uint32_t x, y;        // position inside that tile
};

TexelSite locate(const uint8_t* src, GxTileShape shape, uint32_t width, uint32_t x, uint32_t y) {
  // Rounds up, since a partly used tile at the right edge is still stored whole: width 10 with
  // 4-wide tiles gives 3 per row, so texel (9, 5) in 4x4 tiles is in tile 1 * 3 + 2 = 5, at (1,
  // 1).
  const uint32_t tilesX = (width + shape.width - 1) / shape.width;
  const uint64_t tileIndex = uint64_t{y / shape.height} * tilesX + x / shape.width;
  return {src + tileIndex * shape.bytes, x % shape.width, y % shape.height};
}

// Two texels share a byte, and the even index takes the high half.
uint32_t nibble(const uint8_t* tile, uint32_t index) {
  const uint8_t b = tile[index / 2];
  return index % 2 == 0 ? b >> 4 : b & 0xF;
}

uint32_t fetch_rgba(uint32_t format, const TexelSite& s, uint32_t tileWidth) {
  const uint32_t i = s.y * tileWidth + s.x;
  switch (format) {
    case GX_TF_I4: {
      const uint32_t v = expand4(nibble(s.tile, i));
      return pack(v, v, v, v);
    }
    case GX_TF_I8: return pack(s.tile[i], s.tile[i], s.tile[i], s.tile[i]);
    case GX_TF_IA4: {
      const uint32_t v = expand4(s.tile[i] & 0xF);
      return pack(v, v, v, expand4(s.tile[i] >> 4));
    }
    case GX_TF_IA8: return ia8(s.tile[2 * i], s.tile[2 * i + 1]);
    case GX_TF_RGB565: return rgb565(be16(s.tile + 2 * i));
    case GX_TF_RGB5A3: return rgb5a3(be16(s.tile + 2 * i));
    case GX_TF_RGBA8:
      // Alpha and red alternate in the tile's first 32 bytes, green and blue in the next 32.
      return pack(s.tile[2 * i + 1], s.tile[32 + 2 * i], s.tile[32 + 2 * i + 1], s.tile[2 * i]);
    case GX_TF_CMPR: {
      // Four 4x4 blocks of 8 bytes: top-left, top-right, bottom-left, bottom-right.
      const uint8_t* block = s.tile + 8 * ((s.y / 4) * 2 + s.x / 4);
      uint32_t palette[4];
      colour_block_palette(be16(block), be16(block + 2), ThirdColour::CmprAverage, palette);
      const uint32_t row = block[4 + s.y % 4];
      // The leftmost texel sits in the top two bits: x % 4 = 1 shifts by 4.
      return palette[(row >> (6 - 2 * (s.x % 4))) & 3];
    }
    case GX_TF_BC1_PC: {
      uint32_t palette[4];
      colour_block_palette(le16(s.tile), le16(s.tile + 2), ThirdColour::Bc1Black, palette);
      // Here the first texel is in the lowest bits instead: (1, 2) in a 4-wide tile is i = 9, a
      // shift by 18.
      return palette[(le32(s.tile + 4) >> (2 * i)) & 3];
    }
    case GX_TF_R8_PC: return pack(s.tile[0], s.tile[0], s.tile[0], s.tile[0]);
    case GX_TF_RG8_PC: return pack(s.tile[0], s.tile[0], s.tile[0], s.tile[1]);
    default: return 0;
  }
}

uint16_t fetch_index(uint32_t format, const TexelSite& s, uint32_t tileWidth) {
  const uint32_t i = s.y * tileWidth + s.x;
  switch (format) {
    case GX_TF_C4: return static_cast<uint16_t>(nibble(s.tile, i));
    case GX_TF_C8: return s.tile[i];
    // The top two bits are not part of the index.
    case GX_TF_C14X2: return be16(s.tile + 2 * i) & 0x3FFF;
    default: return 0;
  }
}

template <uint32_t Format>
void decode_level(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst) {
  const GxTileShape shape = *gx_tile_shape(Format);
  // A new index format must be listed here too, or it goes to fetch_rgba and decodes as zeros.
  constexpr bool kIndices = Format == GX_TF_C4 || Format == GX_TF_C8 || Format == GX_TF_C14X2;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const TexelSite site = locate(src, shape, width, x, y);
      const uint64_t index = uint64_t{y} * width + x;
      if constexpr (kIndices) {
        const uint16_t v = fetch_index(Format, site, shape.width);
        // Copied in host byte order; memcpy lets dst be unaligned.
        std::memcpy(dst + index * 2, &v, 2);
      } else {
        const uint32_t v = fetch_rgba(Format, site, shape.width);
        std::memcpy(dst + index * 4, &v, 4);
      }
    }
  }
}

}  // namespace

LevelDecoder reference_level_decoder(uint32_t gxFormat) {
  switch (gxFormat) {
    case GX_TF_I4: return decode_level<GX_TF_I4>;
    case GX_TF_I8: return decode_level<GX_TF_I8>;
    case GX_TF_IA4: return decode_level<GX_TF_IA4>;
    case GX_TF_IA8: return decode_level<GX_TF_IA8>;
    case GX_TF_RGB565: return decode_level<GX_TF_RGB565>;
    case GX_TF_RGB5A3: return decode_level<GX_TF_RGB5A3>;
    case GX_TF_RGBA8: return decode_level<GX_TF_RGBA8>;
    case GX_TF_CMPR: return decode_level<GX_TF_CMPR>;
    case GX_TF_C4: return decode_level<GX_TF_C4>;
    case GX_TF_C8: return decode_level<GX_TF_C8>;
    case GX_TF_C14X2: return decode_level<GX_TF_C14X2>;
    case GX_TF_R8_PC: return decode_level<GX_TF_R8_PC>;
    case GX_TF_RG8_PC: return decode_level<GX_TF_RG8_PC>;
    case GX_TF_BC1_PC: return decode_level<GX_TF_BC1_PC>;
    // Callers must check for null, the answer for any format not listed.
    default: return nullptr;
  }
}

}  // namespace kestrel::gfx::detail
