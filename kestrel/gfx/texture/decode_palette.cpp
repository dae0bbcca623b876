// Palette textures expanded while their tiles are read: each index goes
// straight through the colour table into the RGBA8 output, with no index
// level in between. Portable tile loops; on AVX-512 with byte permutes, C4
// looks its sixteen colours up in one register and C8 its 256 colours one
// channel at a time, four 128-entry byte tables per channel. Also the AVX2
// index levels, two or four tiles per 32-byte row store where the SSE2 tiles
// write short rows one tile at a time.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/simd_loads.h"
#include "kestrel/gfx/texture/simd_target.h"
#include "kestrel/gfx/texture/tile_walk.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrel::gfx::detail {
namespace {

// ---- Portable ------------------------------------------------------------------

template <typename Index>
inline void lookup_rows(const uint32_t* colours, uint32_t* o, size_t stride, uint32_t tileWidth, uint32_t rows,
                        Index index) {
  for (uint32_t r = 0; r < rows; ++r, o += stride) {
    for (uint32_t c = 0; c < tileWidth; ++c) o[c] = colours[index(r * tileWidth + c)];
  }
}

void c4_level(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table, uint8_t* dst) {
  const uint32_t* colours = table.colours;
  walk_tiles<8, 8, 32, uint32_t>(src, w, h, dst, [colours](const uint8_t* t, uint32_t* o, size_t stride) {
    lookup_rows(colours, o, stride, 8, 8, [t](uint32_t i) { return (t[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 15; });
  });
}

void c8_level(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table, uint8_t* dst) {
  const uint32_t* colours = table.colours;
  walk_tiles<8, 4, 32, uint32_t>(src, w, h, dst, [colours](const uint8_t* t, uint32_t* o, size_t stride) {
    lookup_rows(colours, o, stride, 8, 4, [t](uint32_t i) { return t[i]; });
  });
}

void c14x2_level(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table, uint8_t* dst) {
  const uint32_t* colours = table.colours;
  walk_tiles<4, 4, 32, uint32_t>(src, w, h, dst, [colours](const uint8_t* t, uint32_t* o, size_t stride) {
    lookup_rows(colours, o, stride, 4, 4, [t](uint32_t i) { return ((t[2 * i] & 0x3F) << 8) | t[2 * i + 1]; });
  });
}

// ---- AVX-512 (F, BW, VBMI) ------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)

// Two C8 tiles side by side are four output rows of 16 texels. The channel
// bytes come out of the lookups in index order and are interleaved per
// 16-byte lane into texels; this order of the indices makes the four
// interleaved registers the four rows: row j's texels 4k .. 4k + 3 sit at
// bytes 16k + 4j .. 16k + 4j + 3.
struct C8Order {
  alignas(64) uint8_t bytes[64];
};
constexpr C8Order make_c8_order() {
  C8Order order{};
  for (uint32_t row = 0; row < 4; ++row) {
    for (uint32_t texel = 0; texel < 16; ++texel) {
      const uint32_t from = (texel < 8 ? 0 : 32) + 8 * row + texel % 8;
      order.bytes[16 * (texel / 4) + 4 * row + texel % 4] = static_cast<uint8_t>(from);
    }
  }
  return order;
}
constexpr C8Order kC8Order = make_c8_order();

// Per channel, entries 0-63, 64-127, 128-191 and 192-255.
struct C8Planes {
  __m512i lo[4], lo2[4], hi[4], hi2[4];
};

QV_AVX512 inline __m512i channel(const C8Planes& p, int c, __m512i index, __mmask64 upper) {
  const __m512i low = _mm512_permutex2var_epi8(p.lo[c], index, p.lo2[c]);
  const __m512i high = _mm512_permutex2var_epi8(p.hi[c], index, p.hi2[c]);
  return _mm512_mask_blend_epi8(upper, low, high);
}

QV_AVX512 inline void c8_pair(const C8Planes& p, const uint8_t* t, uint32_t* o, size_t stride) {
  const __m512i index = _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kC8Order.bytes), _mm512_loadu_si512(t));
  const __mmask64 upper = _mm512_movepi8_mask(index);
  const __m512i r = channel(p, 0, index, upper), g = channel(p, 1, index, upper);
  const __m512i b = channel(p, 2, index, upper), a = channel(p, 3, index, upper);
  const __m512i rgLo = _mm512_unpacklo_epi8(r, g), rgHi = _mm512_unpackhi_epi8(r, g);
  const __m512i baLo = _mm512_unpacklo_epi8(b, a), baHi = _mm512_unpackhi_epi8(b, a);
  _mm512_storeu_si512(o, _mm512_unpacklo_epi16(rgLo, baLo));
  _mm512_storeu_si512(o + stride, _mm512_unpackhi_epi16(rgLo, baLo));
  _mm512_storeu_si512(o + 2 * stride, _mm512_unpacklo_epi16(rgHi, baHi));
  _mm512_storeu_si512(o + 3 * stride, _mm512_unpackhi_epi16(rgHi, baHi));
}

// The low bytes of sixteen colours.
QV_AVX512 inline void store_low_bytes(uint8_t* p, __m512i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(0xFFFF, v));
}

// Channel c of each colour to planes[c], sixteen colours a step.
QV_AVX512 void fill_planes_avx512(PaletteTable& table) {
  for (uint32_t i = 0; i < 256; i += 16) {
    const __m512i v = _mm512_loadu_si512(table.colours + i);
    store_low_bytes(table.planes[0] + i, v);
    store_low_bytes(table.planes[1] + i, _mm512_maskz_srli_epi32(0xFFFF, v, 8));
    store_low_bytes(table.planes[2] + i, _mm512_maskz_srli_epi32(0xFFFF, v, 16));
    store_low_bytes(table.planes[3] + i, _mm512_maskz_srli_epi32(0xFFFF, v, 24));
  }
}

QV_AVX512_LEVEL void c8_level_avx512(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table,
                                     uint8_t* dst) {
  C8Planes p;
  for (int c = 0; c < 4; ++c) {
    p.lo[c] = _mm512_load_si512(table.planes[c]);
    p.lo2[c] = _mm512_load_si512(table.planes[c] + 64);
    p.hi[c] = _mm512_load_si512(table.planes[c] + 128);
    p.hi2[c] = _mm512_load_si512(table.planes[c] + 192);
  }
  const uint32_t* colours = table.colours;
  const auto tile = [colours](const uint8_t* t, uint32_t* o, size_t stride) {
    lookup_rows(colours, o, stride, 8, 4, [t](uint32_t i) { return t[i]; });
  };
  walk_tile_steps<8, 4, 32, 2, uint32_t>(
      src, w, h, dst, [&p](const uint8_t* t, uint32_t* o, size_t stride) { c8_pair(p, t, o, stride); }, tile);
}

// One 8x8 C4 tile: sixteen colours in one register, one permute per 16
// texels. Zero-masking forms throughout: GCC 12's plain ones warn of their
// undefined pass-through operand.
QV_AVX512 inline void c4_tile(const uint32_t* table, const uint8_t* t, uint32_t* o, size_t stride) {
  const __m512i colours = _mm512_loadu_si512(table);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 4 * stride) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
    const __m128i lo = _mm_and_si128(x, low4);
    const __m512i rows01 = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_unpacklo_epi8(hi, lo));
    const __m512i rows23 = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_unpackhi_epi8(hi, lo));
    const __m512i c01 = _mm512_maskz_permutexvar_epi32(0xFFFF, rows01, colours);
    const __m512i c23 = _mm512_maskz_permutexvar_epi32(0xFFFF, rows23, colours);
    // Each register's halves are two rows.
    _mm512_mask_storeu_epi32(o, 0x00FF, c01);
    _mm512_mask_storeu_epi32(o + stride - 8, 0xFF00, c01);
    _mm512_mask_storeu_epi32(o + 2 * stride, 0x00FF, c23);
    _mm512_mask_storeu_epi32(o + 3 * stride - 8, 0xFF00, c23);
  }
}

QV_AVX512_LEVEL void c4_level_avx512(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table,
                                     uint8_t* dst) {
  const uint32_t* colours = table.colours;
  walk_tiles<8, 8, 32, uint32_t>(src, w, h, dst, [colours](const uint8_t* t, uint32_t* o, size_t stride) {
    c4_tile(colours, t, o, stride);
  });
}

// ---- Index levels on AVX2: 32-byte output rows ------------------------------

QV_AVX2 inline void store32(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Two 8x4 C8 tiles side by side: each output row is eight indices of each.
QV_AVX2 inline void c8_index_pair(const uint8_t* t, uint16_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 32));
    store32(o, _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(left, right)));
    store32(o + stride, _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(left, right)));
  }
}

// Two 8x8 C4 tiles side by side, two rows of both a step: each tile row is
// four bytes of two indices, high nibble first.
QV_AVX2 inline void c4_index_pair(const uint8_t* t, uint16_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int q = 0; q < 4; ++q, t += 8, o += 2 * stride) {
    const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 32)));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4), lo = _mm_and_si128(x, low4);
    const __m128i left = _mm_unpacklo_epi8(hi, lo), right = _mm_unpackhi_epi8(hi, lo);  // two rows of each
    store32(o, _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(left, right)));
    store32(o + stride, _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(left, right)));
  }
}

// Sixteen big-endian C14X2 words to indices.
QV_AVX2 inline __m256i c14x2_indices(__m256i v) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                        1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  return _mm256_and_si256(_mm256_shuffle_epi8(v, swap), _mm256_set1_epi16(0x3FFF));
}

// Four 4x4 C14X2 tiles side by side as four rows of 16 indices; each tile's
// 32 bytes are its four rows.
QV_AVX2 inline void c14x2_index_rows(const uint8_t* t, __m256i rows[4]) {
  const __m256i t0 = load32(t), t1 = load32(t + 32), t2 = load32(t + 64), t3 = load32(t + 96);
  // Rows 0 and 2 of two tiles per register, then rows 1 and 3.
  const __m256i even01 = _mm256_unpacklo_epi64(t0, t1), odd01 = _mm256_unpackhi_epi64(t0, t1);
  const __m256i even23 = _mm256_unpacklo_epi64(t2, t3), odd23 = _mm256_unpackhi_epi64(t2, t3);
  rows[0] = c14x2_indices(_mm256_permute2x128_si256(even01, even23, 0x20));
  rows[1] = c14x2_indices(_mm256_permute2x128_si256(odd01, odd23, 0x20));
  rows[2] = c14x2_indices(_mm256_permute2x128_si256(even01, even23, 0x31));
  rows[3] = c14x2_indices(_mm256_permute2x128_si256(odd01, odd23, 0x31));
}

QV_AVX2 inline void c14x2_index_quad(const uint8_t* t, uint16_t* o, size_t stride) {
  __m256i rows[4];
  c14x2_index_rows(t, rows);
  for (int r = 0; r < 4; ++r, o += stride) store32(o, rows[r]);
}

// The same quad through the colour table, eight gathered colours a store.
QV_AVX2 inline void c14x2_colour_quad(const uint32_t* colours, const uint8_t* t, uint32_t* o, size_t stride) {
  __m256i rows[4];
  c14x2_index_rows(t, rows);
  const auto* base = reinterpret_cast<const int*>(colours);
  for (int r = 0; r < 4; ++r, o += stride) {
    const __m256i left = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(rows[r]));
    const __m256i right = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(rows[r], 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_i32gather_epi32(base, left, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), _mm256_i32gather_epi32(base, right, 4));
  }
}

QV_AVX2_LEVEL void c14x2_level_avx2(const uint8_t* src, uint32_t w, uint32_t h, const PaletteTable& table,
                                    uint8_t* dst) {
  const uint32_t* colours = table.colours;
  walk_tile_steps<4, 4, 32, 4, uint32_t>(
      src, w, h, dst,
      [colours](const uint8_t* t, uint32_t* o, size_t stride) { c14x2_colour_quad(colours, t, o, stride); },
      [colours](const uint8_t* t, uint32_t* o, size_t stride) {
        lookup_rows(colours, o, stride, 4, 4, [t](uint32_t i) { return ((t[2 * i] & 0x3F) << 8) | t[2 * i + 1]; });
      });
}

// One tile of any of them, plainly.
template <uint32_t Format>
inline void index_tile(const uint8_t* t, uint16_t* o, size_t stride) {
  constexpr uint32_t kWidth = Format == GX_TF_C14X2 ? 4 : 8;
  constexpr uint32_t kHeight = Format == GX_TF_C4 ? 8 : 4;
  for (uint32_t r = 0; r < kHeight; ++r, o += stride) {
    for (uint32_t c = 0; c < kWidth; ++c) {
      const uint32_t i = r * kWidth + c;
      if constexpr (Format == GX_TF_C4) o[c] = (t[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 15;
      if constexpr (Format == GX_TF_C8) o[c] = t[i];
      if constexpr (Format == GX_TF_C14X2) o[c] = static_cast<uint16_t>(((t[2 * i] & 0x3F) << 8) | t[2 * i + 1]);
    }
  }
}

QV_AVX2_LEVEL void c4_index_level_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_steps<8, 8, 32, 2, uint16_t>(
      src, w, h, dst, [](const uint8_t* t, uint16_t* o, size_t stride) { c4_index_pair(t, o, stride); },
      [](const uint8_t* t, uint16_t* o, size_t stride) { index_tile<GX_TF_C4>(t, o, stride); });
}

QV_AVX2_LEVEL void c8_index_level_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_steps<8, 4, 32, 2, uint16_t>(
      src, w, h, dst, [](const uint8_t* t, uint16_t* o, size_t stride) { c8_index_pair(t, o, stride); },
      [](const uint8_t* t, uint16_t* o, size_t stride) { index_tile<GX_TF_C8>(t, o, stride); });
}

// Four C8 tiles side by side are four output rows of 32 indices, one
// 64-byte store each: a byte permute picks a row's bytes from the four tiles
// into the low byte of every word and zeroes the high ones.
struct C8RowPicks {
  alignas(64) uint8_t rows[4][64];
};
constexpr C8RowPicks make_c8_row_picks() {
  C8RowPicks p{};
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t j = 0; j < 32; ++j) p.rows[r][2 * j] = static_cast<uint8_t>(j / 8 * 32 + r * 8 + j % 8);
  }
  return p;
}
constexpr C8RowPicks kC8RowPicks = make_c8_row_picks();

QV_AVX512 inline void c8_index_quad(const uint8_t* t, uint16_t* o, size_t stride) {
  const __m512i a = _mm512_loadu_si512(t), b = _mm512_loadu_si512(t + 64);
  for (int r = 0; r < 4; ++r, o += stride) {
    const __m512i pick = _mm512_load_si512(kC8RowPicks.rows[r]);
    _mm512_storeu_si512(o, _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, a, pick, b));
  }
}

QV_AVX512_LEVEL void c8_index_level_avx512(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_steps<8, 4, 32, 4, uint16_t>(
      src, w, h, dst, [](const uint8_t* t, uint16_t* o, size_t stride) { c8_index_quad(t, o, stride); },
      [](const uint8_t* t, uint16_t* o, size_t stride) { index_tile<GX_TF_C8>(t, o, stride); });
}

QV_AVX2_LEVEL void c14x2_index_level_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_steps<4, 4, 32, 4, uint16_t>(
      src, w, h, dst, [](const uint8_t* t, uint16_t* o, size_t stride) { c14x2_index_quad(t, o, stride); },
      [](const uint8_t* t, uint16_t* o, size_t stride) { index_tile<GX_TF_C14X2>(t, o, stride); });
}

#endif

}  // namespace

LevelDecoder index_simd_decoder(uint32_t gxFormat, SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  if (level >= SimdLevel::Avx512 && gxFormat == GX_TF_C8) return c8_index_level_avx512;
  if (level >= SimdLevel::Avx2) {
    if (gxFormat == GX_TF_C4) return c4_index_level_avx2;
    if (gxFormat == GX_TF_C8) return c8_index_level_avx2;
    if (gxFormat == GX_TF_C14X2) return c14x2_index_level_avx2;
  }
#else
  (void)gxFormat;
  (void)level;
#endif
  return nullptr;
}

namespace {

void pick_words(const uint8_t* src, uint64_t count, std::span<const uint8_t> palette, uint32_t used,
                uint16_t* out) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t index = (src[2 * i] & 0x3F) << 8 | src[2 * i + 1];
    uint16_t word = 0;
    if (index < used) std::memcpy(&word, palette.data() + 2 * index, 2);
    out[i] = word;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen words a gather of dwords; a lane whose dword would end past the
// palette's bytes is left to the scalar loop.
QV_AVX512 void pick_words_avx512(const uint8_t* src, uint64_t count, std::span<const uint8_t> palette, uint32_t used,
                                 uint16_t* out) {
  const uint32_t wholeDwords = palette.size() >= 4 ? static_cast<uint32_t>((palette.size() - 4) / 2 + 1) : 0;
  const __m512i limit = _mm512_set1_epi32(static_cast<int>(std::min(used, wholeDwords)));
  const __m512i inside = _mm512_set1_epi32(static_cast<int>(used));
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                        9, 8, 11, 10, 13, 12, 15, 14);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
    const __m256i index16 = _mm256_and_si256(_mm256_shuffle_epi8(raw, swap), _mm256_set1_epi16(0x3FFF));
    const __m512i index = _mm512_maskz_cvtepu16_epi32(0xFFFF, index16);
    const __mmask16 safe = _mm512_cmplt_epu32_mask(index, limit);
    const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), safe, index, palette.data(), 2);
    _mm512_mask_cvtepi32_storeu_epi16(out + i, 0xFFFF, words);
    if (safe != _mm512_cmplt_epu32_mask(index, inside)) pick_words(src + 2 * i, 16, palette, used, out + i);
  }
  pick_words(src + 2 * i, count - i, palette, used, out + i);
}

// Eight words a gather, as above.
QV_AVX2 void pick_words_avx2(const uint8_t* src, uint64_t count, std::span<const uint8_t> palette, uint32_t used,
                             uint16_t* out) {
  const uint32_t wholeDwords = palette.size() >= 4 ? static_cast<uint32_t>((palette.size() - 4) / 2 + 1) : 0;
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(std::min(used, wholeDwords)));
  const __m256i inside = _mm256_set1_epi32(static_cast<int>(used));
  const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const auto* base = reinterpret_cast<const int*>(palette.data());
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m256i index =
        _mm256_cvtepu16_epi32(_mm_and_si128(_mm_shuffle_epi8(raw, swap), _mm_set1_epi16(0x3FFF)));
    // Indices stay below 2^14, so signed compares hold.
    const __m256i safe = _mm256_cmpgt_epi32(limit, index);
    const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, index, safe, 2);
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(words, _mm256_set1_epi32(0xFFFF)), _mm256_setzero_si256());
    const __m128i lanes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lanes);
    if (!_mm256_testc_si256(safe, _mm256_cmpgt_epi32(inside, index))) pick_words(src + 2 * i, 8, palette, used, out + i);
  }
  pick_words(src + 2 * i, count - i, palette, used, out + i);
}
#endif

}  // namespace

PalettePicker palette_picker(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  if (level >= SimdLevel::Avx512) return pick_words_avx512;
  if (level >= SimdLevel::Avx2) return pick_words_avx2;
#else
  (void)level;
#endif
  return pick_words;
}

void fill_palette_planes(PaletteTable& table) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_simd_level() >= SimdLevel::Avx512) fill_planes_avx512(table);
#else
  (void)table;
#endif
}

PaletteLevelDecoder palette_level_decoder(uint32_t gxFormat, SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
  if (level >= SimdLevel::Avx512) {
    if (gxFormat == GX_TF_C4) return c4_level_avx512;
    if (gxFormat == GX_TF_C8) return c8_level_avx512;
  }
  if (level >= SimdLevel::Avx2 && gxFormat == GX_TF_C14X2) return c14x2_level_avx2;
#else
  (void)level;
#endif
  switch (gxFormat) {
    case GX_TF_C4: return c4_level;
    case GX_TF_C8: return c8_level;
    case GX_TF_C14X2: return c14x2_level;
    default: return nullptr;
  }
}

}  // namespace kestrel::gfx::detail
