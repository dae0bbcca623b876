#pragma once
// Internal: one decoder per GX format that needs CPU work, each turning one
// level (w x h texels, its tiles starting at `src`) into packed output
// texels at `dst`: RGBA8 (4 bytes) or 16-bit palette indices.
#include <cstdint>
#include <span>

#include "kestrel/gfx/texture/converted_texture.h"

namespace kestrel::gfx::detail {

using LevelDecoder = void (*)(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst);

// Null for formats that are never decoded on the CPU. The fast set hands out
// the plain decoder where it has nothing faster for this build.
LevelDecoder fast_level_decoder(uint32_t gxFormat);
LevelDecoder reference_level_decoder(uint32_t gxFormat);

// Instruction-set tiers of the fast decoders, each including the ones below.
// Avx512 means AVX-512 F, BW and VBMI.
enum class SimdLevel : uint8_t { Sse2, Ssse3, Avx2, Avx512 };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2, SimdLevel::Avx512};

// The best tier this CPU runs, read once.
SimdLevel cpu_simd_level();
// The fastest decoder built for at most `level`: fast_level_decoder is this at
// cpu_simd_level(). Tests walk every tier the CPU runs.
LevelDecoder level_decoder_for(uint32_t gxFormat, SimdLevel level);

// The tiers above SSE2, one file per format family: the family's best decoder
// for at most `level`, or null where it has none.
LevelDecoder intensity_simd_decoder(uint32_t gxFormat, SimdLevel level);
LevelDecoder colour_simd_decoder(uint32_t gxFormat, SimdLevel level);
LevelDecoder index_simd_decoder(uint32_t gxFormat, SimdLevel level);

// Palette textures expanded in one pass: `colours` holds a colour for every
// index the format reaches (transparent black past the palette); for C8 the
// planes hold the same 256 colours one channel per row, for byte lookups.
struct PaletteTable {
  const uint32_t* colours = nullptr;
  alignas(64) uint8_t planes[4][256];
};
// Fills `planes` from the first 256 colours where a decoder this CPU runs
// reads them.
void fill_palette_planes(PaletteTable& table);

using PaletteLevelDecoder = void (*)(const uint8_t* src, uint32_t width, uint32_t height, const PaletteTable& table,
                                     uint8_t* dst);
// C4, C8 or C14X2 indices to RGBA8 at most at `level`; null for other formats.
PaletteLevelDecoder palette_level_decoder(uint32_t gxFormat, SimdLevel level);
// convert_texture for a palette format, expanded through `palette`; checks,
// errors and the hand-made mip scoring as for the colour formats.
ConvertedTexture expand_palette_texture(uint32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                        std::span<const uint8_t> data, const PaletteTable& palette);

// out[i] = the palette word the big-endian C14X2 word at src + 2i picks, its
// bytes as stored; 0 for an index at or past `used`. `palette` holds at least
// `used` words.
using PalettePicker = void (*)(const uint8_t* src, uint64_t count, std::span<const uint8_t> palette, uint32_t used,
                               uint16_t* out);
PalettePicker palette_picker(SimdLevel level);

}  // namespace kestrel::gfx::detail
