// The fast decoders: whole tiles at a time, written straight into the output
// rows when the tile lies inside the level and through a small scratch tile at
// the right and bottom edges. Byte-identical to decode_reference.cpp.
#include <array>
#include <cstddef>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/texel_expand.h"
#include "kestrel/gfx/texture/tile_sse2.h"
#include "kestrel/gfx/texture/tile_walk.h"

namespace kestrel::gfx::detail {
namespace {

using namespace texel;

#if defined(__SSE2__)
// Without SSE2 these formats take the plain decoders (see fast_level_decoder).
void decode_i4(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  // The numbers are tile width, tile height and source bytes per tile: 64 texels of 4 bits make 32
  // bytes. The type is one output texel.
  walk_tiles<8, 8, 32, uint32_t>(src, w, h, dst, sse2::i4_tile);
}
void decode_i8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<8, 4, 32, uint32_t>(src, w, h, dst, sse2::i8_tile);
}
void decode_ia4(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<8, 4, 32, uint32_t>(src, w, h, dst, sse2::ia4_tile);
}
void decode_ia8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<4, 4, 32, uint32_t>(src, w, h, dst, sse2::ia8_tile);
}
void decode_rgb565(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<4, 4, 32, uint32_t>(src, w, h, dst, sse2::rgb565_tile);
}
void decode_rgb5a3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<4, 4, 32, uint32_t>(src, w, h, dst, sse2::rgb5a3_tile);
}
void decode_rgba8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  // Sixteen texels of four bytes make this tile 64 bytes, twice the size of the others.
  walk_tiles<4, 4, 64, uint32_t>(src, w, h, dst, sse2::rgba8_tile);
}
// This and the next two write 16-bit palette indices, not colours, so dst takes two bytes a texel
// instead of four.
void decode_c14x2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<4, 4, 32, uint16_t>(src, w, h, dst, sse2::c14x2_tile);
}
void decode_c8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<8, 4, 32, uint16_t>(src, w, h, dst, sse2::c8_tile);
}
void decode_c4(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<8, 8, 32, uint16_t>(src, w, h, dst, sse2::c4_tile);
}
#endif

// Colour-block palette with the three colour channels in 16-bit lanes of a
// u64, so both in-between colours take one multiply-add each.
constexpr uint64_t spread(uint32_t rgb) {
  // Drops alpha and leaves eight spare bits above each channel: 0x332211 becomes 0x003300220011.
  return (rgb & 0xFF) | (uint64_t{rgb & 0xFF00} << 8) | (uint64_t{rgb & 0xFF0000} << 16);
}
// Undoes spread from the low byte of each lane. Alpha comes out as 0, so callers add it where the
// colour is opaque.
constexpr uint32_t gather(uint64_t lanes) {
  return static_cast<uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) | ((lanes >> 16) & 0xFF0000));
}
// A blended channel fits in these bits; what a right shift brings down from the next lane lands
// above them.
constexpr uint64_t kLaneBytes = 0x00FF00FF00FFull;

// The order of the two raw colour words picks the mode, with equal words taking the else branch.
// Weights are 5/8 and 3/8, so channels 255 and 0 give 159 and 95. The largest lane sum is 8 * 255
// = 2040, which cannot carry into the next lane.
template <ThirdColour Mode>
inline void block_palette(uint16_t w0, uint16_t w1, uint32_t out[4]) {
  const uint32_t c0 = rgb565(w0), c1 = rgb565(w1);
  const uint64_t s0 = spread(c0), s1 = spread(c1);
  out[0] = c0;
  out[1] = c1;
  if (w0 > w1) {
    out[2] = gather(((5 * s0 + 3 * s1) >> 3) & kLaneBytes) | 0xFF000000u;
    out[3] = gather(((3 * s0 + 5 * s1) >> 3) & kLaneBytes) | 0xFF000000u;
  } else {
    const uint32_t average = gather(((s0 + s1) >> 1) & kLaneBytes);
    out[2] = average | 0xFF000000u;
    // Entry 3 is transparent in both modes, but CMPR keeps the average colour under alpha 0 while
    // BC1 uses all zeros.
    out[3] = Mode == ThirdColour::CmprAverage ? average : 0;
  }
}

// Each byte is one row with its leftmost texel in the top two bits: 0x1B picks entries 0, 1, 2, 3.
// The stride counts texels, not bytes.
inline void block_rows(const uint8_t* rows, const uint32_t palette[4], uint32_t* o, size_t stride) {
#if defined(__SSE2__)
  sse2::colour_block_rows(rows, palette, o, stride);
#else
  for (uint32_t r = 0; r < 4; ++r, o += stride) {
    const uint32_t bits = rows[r];
    o[0] = palette[bits >> 6];
    o[1] = palette[(bits >> 4) & 3];
    o[2] = palette[(bits >> 2) & 3];
    o[3] = palette[bits & 3];
  }
#endif
}

void decode_cmpr(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<8, 8, 32, uint32_t>(src, w, h, dst, [](const uint8_t* t, uint32_t* o, size_t stride) {
    for (uint32_t b = 0; b < 4; ++b) {
      const uint8_t* block = t + 8 * b;
      uint32_t palette[4];
      block_palette<ThirdColour::CmprAverage>(be16(block), be16(block + 2), palette);
      // The four 8-byte blocks go top left, top right, bottom left, bottom right. Block 3 starts
      // four rows down and four texels across.
      uint32_t* bo = o + (b / 2) * 4 * stride + (b % 2) * 4;
      block_rows(block + 4, palette, bo, stride);
    }
  });
}

// Unlike CMPR, the words are little-endian and the first texel sits in the lowest two bits, so
// block_rows does not fit here. The 32 index bits run on across rows: a low byte of 0xE4 gives 0,
// 1, 2, 3 for row 0.
void decode_bc1(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tiles<4, 4, 8, uint32_t>(src, w, h, dst, [](const uint8_t* t, uint32_t* o, size_t stride) {
    uint32_t palette[4];
    block_palette<ThirdColour::Bc1Black>(le16(t), le16(t + 2), palette);
    uint32_t bits = le32(t + 4);
    for (uint32_t r = 0; r < 4; ++r, o += stride) {
      for (uint32_t c = 0; c < 4; ++c, bits >>= 2) o[c] = palette[bits & 3];
    }
  });
}




// The source is linear, not tiled. Multiplying repeats the byte in all four channels, alpha
// included: 0x80 becomes 0x80808080.
void decode_r8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  uint32_t* o = reinterpret_cast<uint32_t*>(dst);
  const size_t n = size_t{w} * h;
  for (size_t i = 0; i < n; ++i) o[i] = src[i] * 0x01010101u;
}

void decode_rg8(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  uint32_t* o = reinterpret_cast<uint32_t*>(dst);
  const size_t n = size_t{w} * h;
  // The first byte fills red, green and blue and the second becomes alpha: 0x40, 0x80 gives
  // 0x80404040.
  for (size_t i = 0; i < n; ++i) o[i] = (src[2 * i] * 0x010101u) | (uint32_t{src[2 * i + 1]} << 24);
}

}  // namespace

// Probes the processor on the first call and keeps the answer. Avx512 needs all three extensions,
// as the byte permutes use VBMI; with fewer the level stays at Avx2. Sse2 is also the answer off
// x86, where it only means the lowest tier.
SimdLevel cpu_simd_level() {
  static const SimdLevel level = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
      const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
      return avx512 ? SimdLevel::Avx512 : SimdLevel::Avx2;
    }
    if (__builtin_cpu_supports("ssse3")) return SimdLevel::Ssse3;
#endif
    return SimdLevel::Sse2;
  }();
  return level;
}

// Chosen once per format: walking the tiers on every call costs a visible
// share of a 32x32 decode.
LevelDecoder fast_level_decoder(uint32_t gxFormat) {
  constexpr uint32_t kFormats = GX_TF_BC1_PC + 1;
  static const std::array<LevelDecoder, kFormats> table = [] {
    std::array<LevelDecoder, kFormats> decoders{};
    for (uint32_t format = 0; format < kFormats; ++format) decoders[format] = level_decoder_for(format, cpu_simd_level());
    return decoders;
  }();
  // Formats beyond the table must not index it, so they go through the full choice on each call.
  return gxFormat < kFormats ? table[gxFormat] : level_decoder_for(gxFormat, cpu_simd_level());
}

// The wider SIMD decoders are asked first, and a null answer passes the format on to the next
// family and then the switch. In a build without SSE2 the guarded formats fall through to the
// reference decoder.
LevelDecoder level_decoder_for(uint32_t gxFormat, SimdLevel level) {
  if (LevelDecoder d = intensity_simd_decoder(gxFormat, level)) return d;
  if (LevelDecoder d = colour_simd_decoder(gxFormat, level)) return d;
  if (LevelDecoder d = index_simd_decoder(gxFormat, level)) return d;
  switch (gxFormat) {
#if defined(__SSE2__)
    case GX_TF_I4: return decode_i4;
    case GX_TF_I8: return decode_i8;
    case GX_TF_IA8: return decode_ia8;
    case GX_TF_RGB565: return decode_rgb565;
    case GX_TF_RGB5A3: return decode_rgb5a3;
    case GX_TF_RGBA8: return decode_rgba8;
    case GX_TF_IA4: return decode_ia4;
    case GX_TF_C4: return decode_c4;
    case GX_TF_C8: return decode_c8;
    case GX_TF_C14X2: return decode_c14x2;
#endif
    case GX_TF_CMPR: return decode_cmpr;
    case GX_TF_R8_PC: return decode_r8;
    case GX_TF_RG8_PC: return decode_rg8;
    case GX_TF_BC1_PC: return decode_bc1;
    default: return reference_level_decoder(gxFormat);
  }
}

}  // namespace kestrel::gfx::detail
