// Intensity and RGBA8 decoders above the SSE2 tier. SSSE3: one byte shuffle
// per output register. AVX2: 32-byte output rows, from one 8-texel-wide tile
// or two 4-texel-wide tiles side by side. Byte-identical to
// decode_reference.cpp. The functions carry their instruction set as a target
// attribute, so the build stays baseline x86-64 and a tier runs only where the
// CPU has it.
#include "kestrel/gfx/texture/level_decoders.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/simd_target.h"
#include "kestrel/gfx/texture/tile_walk.h"

#endif

namespace kestrel::gfx::detail {

#if defined(__SSE2__)
namespace {

// ---- SSSE3: one tile per call ------------------------------------------------

QV_SSSE3 inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QV_SSSE3 inline void store16(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bytes k, k+1, k+2, k+3 of a register, each spread over one texel.
QV_SSSE3 inline __m128i splat4(int k) {
  const auto b = [k](int i) { return static_cast<char>(k + i); };
  return _mm_setr_epi8(b(0), b(0), b(0), b(0), b(1), b(1), b(1), b(1), b(2), b(2), b(2), b(2), b(3), b(3), b(3),
                       b(3));
}

// v * 17 at index v: a 4-bit value widened to 8 bits.
QV_SSSE3 inline __m128i times17() {
  return _mm_setr_epi8(0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, char(0x88), char(0x99), char(0xAA),
                       char(0xBB), char(0xCC), char(0xDD), char(0xEE), char(0xFF));
}

// Sixteen 4-bit values (high nibbles clear) to 8 bits.
QV_SSSE3 inline __m128i expand_nibbles(__m128i v) { return _mm_shuffle_epi8(times17(), v); }

// Sixteen intensities as two rows of eight grey texels.
QV_SSSE3 inline void splat_rows(uint32_t* o, size_t stride, __m128i v) {
  store16(o, _mm_shuffle_epi8(v, splat4(0)));
  store16(o + 4, _mm_shuffle_epi8(v, splat4(4)));
  store16(o + stride, _mm_shuffle_epi8(v, splat4(8)));
  store16(o + stride + 4, _mm_shuffle_epi8(v, splat4(12)));
}

// 8x8 tile of 4-bit intensities, high nibble first.
QV_SSSE3 inline void i4_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 4 * stride) {
    const __m128i x = load16(t);
    const __m128i hi = expand_nibbles(_mm_and_si128(_mm_srli_epi16(x, 4), low4));
    const __m128i lo = expand_nibbles(_mm_and_si128(x, low4));
    splat_rows(o, stride, _mm_unpacklo_epi8(hi, lo));
    splat_rows(o + 2 * stride, stride, _mm_unpackhi_epi8(hi, lo));
  }
}

// 8x4 tile of 8-bit intensities.
QV_SSSE3 inline void i8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  splat_rows(o, stride, load16(t));
  splat_rows(o + 2 * stride, stride, load16(t + 16));
}

// (I, A) byte pairs k .. k+3 as texels (I, I, I, A).
QV_SSSE3 inline __m128i ia_pairs(int k) {
  const auto b = [k](int i) { return static_cast<char>(2 * k + i); };
  return _mm_setr_epi8(b(0), b(0), b(0), b(1), b(2), b(2), b(2), b(3), b(4), b(4), b(4), b(5), b(6), b(6), b(6),
                       b(7));
}

// 8x4 tile of bytes: intensity in the low nibble, alpha in the high one.
QV_SSSE3 inline void ia4_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i x = load16(t);
    const __m128i i = expand_nibbles(_mm_and_si128(x, low4));
    const __m128i a = expand_nibbles(_mm_and_si128(_mm_srli_epi16(x, 4), low4));
    const __m128i row0 = _mm_unpacklo_epi8(i, a), row1 = _mm_unpackhi_epi8(i, a);
    store16(o, _mm_shuffle_epi8(row0, ia_pairs(0)));
    store16(o + 4, _mm_shuffle_epi8(row0, ia_pairs(4)));
    store16(o + stride, _mm_shuffle_epi8(row1, ia_pairs(0)));
    store16(o + stride + 4, _mm_shuffle_epi8(row1, ia_pairs(4)));
  }
}

// (A, I) byte pairs k .. k+3 as texels (I, I, I, A).
QV_SSSE3 inline __m128i ai_pairs(int k) {
  const auto b = [k](int i) { return static_cast<char>(2 * k + i); };
  return _mm_setr_epi8(b(1), b(1), b(1), b(0), b(3), b(3), b(3), b(2), b(5), b(5), b(5), b(4), b(7), b(7), b(7),
                       b(6));
}

// 4x4 tile of (alpha, intensity) byte pairs.
QV_SSSE3 inline void ia8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i x = load16(t);
    store16(o, _mm_shuffle_epi8(x, ai_pairs(0)));
    store16(o + stride, _mm_shuffle_epi8(x, ai_pairs(4)));
  }
}

// Texels A R G B to R G B A.
QV_SSSE3 inline __m128i argb_to_rgba() { return _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12); }

// 4x4 tile: 16 (A, R) pairs, then 16 (G, B) pairs.
QV_SSSE3 inline void rgba8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i ar = load16(t), gb = load16(t + 32);
    store16(o, _mm_shuffle_epi8(_mm_unpacklo_epi16(ar, gb), argb_to_rgba()));
    store16(o + stride, _mm_shuffle_epi8(_mm_unpackhi_epi16(ar, gb), argb_to_rgba()));
  }
}

// ---- AVX2: 32 output bytes per row and step ------------------------------------

QV_AVX2 inline void store32(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// The same 16 bytes in both halves.
QV_AVX2 inline __m256i both(const uint8_t* p) { return _mm256_broadcastsi128_si256(load16(p)); }
// The 32-byte blocks of two side-by-side 4x4 tiles (rows 0-1, then 2-3) as
// [a rows 0-1 | b rows 0-1] and [a rows 2-3 | b rows 2-3].
QV_AVX2 inline void by_row_pairs(const uint8_t* a, const uint8_t* b, __m256i& rows01, __m256i& rows23) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  rows01 = _mm256_permute2x128_si256(x, y, 0x20);
  rows23 = _mm256_permute2x128_si256(x, y, 0x31);
}
// Two 128-bit shuffle controls, one per half.
QV_AVX2 inline __m256i halves(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }

QV_AVX2 inline __m256i expand_nibbles(__m256i v) {
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(times17()), v);
}

// Sixteen intensities, in both halves of `v`, as two rows of eight texels.
QV_AVX2 inline void splat_rows(uint32_t* o, size_t stride, __m256i v) {
  store32(o, _mm256_shuffle_epi8(v, halves(splat4(0), splat4(4))));
  store32(o + stride, _mm256_shuffle_epi8(v, halves(splat4(8), splat4(12))));
}

// 8x8 tiles write 32 bytes to each of eight rows 4 KiB apart in a 1024-texel
// level, all in one L1 set: two tiles side by side fill each row's cache line
// at once, before the next rows push it out.
QV_AVX2 inline void i4_step(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  for (int quarter = 0; quarter < 4; ++quarter, t += 8, o += 2 * stride) {
    // Rows 2q and 2q + 1 of both tiles: eight bytes from each.
    const __m256i x = _mm256_broadcastsi128_si256(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 32))));
    const __m256i hi = expand_nibbles(_mm256_and_si256(_mm256_srli_epi16(x, 4), low4));
    const __m256i lo = expand_nibbles(_mm256_and_si256(x, low4));
    const __m256i a = _mm256_unpacklo_epi8(hi, lo), b = _mm256_unpackhi_epi8(hi, lo);  // tile 0, tile 1
    const __m256i even = halves(splat4(0), splat4(4)), odd = halves(splat4(8), splat4(12));
    store32(o, _mm256_shuffle_epi8(a, even));
    store32(o + 8, _mm256_shuffle_epi8(b, even));
    store32(o + stride, _mm256_shuffle_epi8(a, odd));
    store32(o + stride + 8, _mm256_shuffle_epi8(b, odd));
  }
}

QV_AVX2 inline void i8_step(const uint8_t* t, uint32_t* o, size_t stride) {
  splat_rows(o, stride, both(t));
  splat_rows(o + 2 * stride, stride, both(t + 16));
}

QV_AVX2 inline void ia4_step(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i texels = halves(ia_pairs(0), ia_pairs(4));
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m256i x = both(t);
    const __m256i i = expand_nibbles(_mm256_and_si256(x, low4));
    const __m256i a = expand_nibbles(_mm256_and_si256(_mm256_srli_epi16(x, 4), low4));
    store32(o, _mm256_shuffle_epi8(_mm256_unpacklo_epi8(i, a), texels));
    store32(o + stride, _mm256_shuffle_epi8(_mm256_unpackhi_epi8(i, a), texels));
  }
}

// Two IA8 tiles side by side.
QV_AVX2 inline void ia8_step(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m256i even = halves(ai_pairs(0), ai_pairs(0)), odd = halves(ai_pairs(4), ai_pairs(4));
  __m256i rows01, rows23;
  by_row_pairs(t, t + 32, rows01, rows23);
  store32(o, _mm256_shuffle_epi8(rows01, even));
  store32(o + stride, _mm256_shuffle_epi8(rows01, odd));
  store32(o + 2 * stride, _mm256_shuffle_epi8(rows23, even));
  store32(o + 3 * stride, _mm256_shuffle_epi8(rows23, odd));
}

// Two RGBA8 tiles side by side.
QV_AVX2 inline void rgba8_step(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m256i rotate = halves(argb_to_rgba(), argb_to_rgba());
  __m256i ar01, ar23, gb01, gb23;
  by_row_pairs(t, t + 64, ar01, ar23);
  by_row_pairs(t + 32, t + 96, gb01, gb23);
  store32(o, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(ar01, gb01), rotate));
  store32(o + stride, _mm256_shuffle_epi8(_mm256_unpackhi_epi16(ar01, gb01), rotate));
  store32(o + 2 * stride, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(ar23, gb23), rotate));
  store32(o + 3 * stride, _mm256_shuffle_epi8(_mm256_unpackhi_epi16(ar23, gb23), rotate));
}

// ---- Whole levels ----------------------------------------------------------------

using TileFn = void (*)(const uint8_t*, uint32_t*, size_t);

// One format: its tile shape and its decoder per tier; on AVX2 `Step`
// decodes StepTiles tiles at once and `Tile` the ones left over.
template <uint32_t TW, uint32_t TH, uint32_t Bytes, TileFn Tile, uint32_t StepTiles, TileFn Step>
struct Format {
  QV_SSSE3_LEVEL static void ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    walk_tile_groups<TW, TH, Bytes, 1, Tile, Tile>(src, w, h, dst);
  }
  QV_AVX2_LEVEL static void avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
    walk_tile_groups<TW, TH, Bytes, StepTiles, Step, Tile>(src, w, h, dst);
  }
  static LevelDecoder at(SimdLevel level) { return level >= SimdLevel::Avx2 ? avx2 : ssse3; }
};

using I4 = Format<8, 8, 32, i4_tile, 2, i4_step>;
using I8 = Format<8, 4, 32, i8_tile, 1, i8_step>;
using IA4 = Format<8, 4, 32, ia4_tile, 1, ia4_step>;
using IA8 = Format<4, 4, 32, ia8_tile, 2, ia8_step>;
using RGBA8 = Format<4, 4, 64, rgba8_tile, 2, rgba8_step>;

}  // namespace

LevelDecoder intensity_simd_decoder(uint32_t gxFormat, SimdLevel level) {
  if (level < SimdLevel::Ssse3) return nullptr;
  switch (gxFormat) {
    case GX_TF_I4: return I4::at(level);
    case GX_TF_I8: return I8::at(level);
    case GX_TF_IA4: return IA4::at(level);
    case GX_TF_IA8: return IA8::at(level);
    case GX_TF_RGBA8: return RGBA8::at(level);
    default: return nullptr;
  }
}
#else
LevelDecoder intensity_simd_decoder(uint32_t, SimdLevel) { return nullptr; }
#endif

}  // namespace kestrel::gfx::detail
