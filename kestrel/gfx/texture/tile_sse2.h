#pragma once
// Internal: SSE2 tile decoders (every x86-64 CPU has SSE2). Each writes one
// whole tile, byte-identical to the plain decoders: `o` is the tile's first
// output texel, `stride` the output row length in texels.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kestrel::gfx::detail::sse2 {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen 8-bit values, each spread to all four bytes of a texel, as two rows
// of eight texels.
inline void store_splat_rows(uint32_t* o, size_t stride, __m128i v) {
  const __m128i lo = _mm_unpacklo_epi8(v, v);
  const __m128i hi = _mm_unpackhi_epi8(v, v);
  store(o, _mm_unpacklo_epi16(lo, lo));
  store(o + 4, _mm_unpackhi_epi16(lo, lo));
  store(o + stride, _mm_unpacklo_epi16(hi, hi));
  store(o + stride + 4, _mm_unpackhi_epi16(hi, hi));
}

// 8x8 tile of 4-bit intensities, high nibble first.
inline void i4_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 4 * stride) {
    const __m128i x = load(t);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
    const __m128i lo = _mm_and_si128(x, low4);
    __m128i a = _mm_unpacklo_epi8(hi, lo);  // rows 0-1 in texel order
    __m128i b = _mm_unpackhi_epi8(hi, lo);  // rows 2-3
    a = _mm_or_si128(a, _mm_slli_epi16(a, 4));  // x17 (values below 16 never carry)
    b = _mm_or_si128(b, _mm_slli_epi16(b, 4));
    store_splat_rows(o, stride, a);
    store_splat_rows(o + 2 * stride, stride, b);
  }
}

// 8x4 tile of 8-bit intensities.
inline void i8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  store_splat_rows(o, stride, load(t));
  store_splat_rows(o + 2 * stride, stride, load(t + 16));
}

// 8x4 tile of bytes: intensity in the low nibble, alpha in the high one.
inline void ia4_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i x = load(t);
    __m128i i = _mm_and_si128(x, low4);
    __m128i a = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
    i = _mm_or_si128(i, _mm_slli_epi16(i, 4));  // x17
    a = _mm_or_si128(a, _mm_slli_epi16(a, 4));
    for (int row = 0; row < 2; ++row) {
      const __m128i ii = row == 0 ? _mm_unpacklo_epi8(i, i) : _mm_unpackhi_epi8(i, i);
      const __m128i ia = row == 0 ? _mm_unpacklo_epi8(i, a) : _mm_unpackhi_epi8(i, a);
      store(o + row * stride, _mm_unpacklo_epi16(ii, ia));
      store(o + row * stride + 4, _mm_unpackhi_epi16(ii, ia));
    }
  }
}

// Big-endian 16-bit words to host order.
inline __m128i swap16(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); }

// Eight texels of 16-bit (R | G << 8) and (B | A << 8) lanes, two rows of four.
inline void store_rg_ba_rows(uint32_t* o, size_t stride, __m128i rg, __m128i ba) {
  store(o, _mm_unpacklo_epi16(rg, ba));
  store(o + stride, _mm_unpackhi_epi16(rg, ba));
}

// 4x4 tiles of (alpha, intensity) byte pairs.
inline void ia8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i x = load(t);  // lanes: A | I << 8
    const __m128i i = _mm_srli_epi16(x, 8);
    store_rg_ba_rows(o, stride, _mm_or_si128(i, _mm_slli_epi16(i, 8)), _mm_or_si128(i, _mm_slli_epi16(x, 8)));
  }
}

inline void rgb565_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i m3 = _mm_set1_epi16(3), m7 = _mm_set1_epi16(7);
  const __m128i mF8 = _mm_set1_epi16(0xF8), mFC = _mm_set1_epi16(0xFC);
  const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i w = swap16(load(t));
    const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(w, 8), mF8), _mm_srli_epi16(w, 13));
    const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(w, 3), mFC), _mm_and_si128(_mm_srli_epi16(w, 9), m3));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(w, 3), mF8), _mm_and_si128(_mm_srli_epi16(w, 2), m7));
    store_rg_ba_rows(o, stride, _mm_or_si128(r, _mm_slli_epi16(g, 8)), _mm_or_si128(b, alpha));
  }
}

inline __m128i expand5(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
inline __m128i expand4(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 4), v); }

inline void rgb5a3_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m128i m31 = _mm_set1_epi16(31), m15 = _mm_set1_epi16(15), m7 = _mm_set1_epi16(7);
  const __m128i opaqueAlpha = _mm_set1_epi16(static_cast<short>(0xFF00));
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i w = swap16(load(t));
    const __m128i opaque = _mm_srai_epi16(w, 15);  // all ones where bit 15 is set
    // Bit 15 set: RGB555, alpha 255.
    const __m128i r5 = expand5(_mm_and_si128(_mm_srli_epi16(w, 10), m31));
    const __m128i g5 = expand5(_mm_and_si128(_mm_srli_epi16(w, 5), m31));
    const __m128i b5 = expand5(_mm_and_si128(w, m31));
    if (_mm_movemask_epi8(opaque) == 0xFFFF) {  // mostly so in real art
      store_rg_ba_rows(o, stride, _mm_or_si128(r5, _mm_slli_epi16(g5, 8)), _mm_or_si128(b5, opaqueAlpha));
      continue;
    }
    // Bit 15 clear: 3-bit alpha and RGB444.
    const __m128i r4 = expand4(_mm_and_si128(_mm_srli_epi16(w, 8), m15));
    const __m128i g4 = expand4(_mm_and_si128(_mm_srli_epi16(w, 4), m15));
    const __m128i b4 = expand4(_mm_and_si128(w, m15));
    const __m128i a3 = _mm_and_si128(_mm_srli_epi16(w, 12), m7);
    const __m128i a8 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(a3, 5), _mm_slli_epi16(a3, 2)), _mm_srli_epi16(a3, 1));
    const auto pick = [opaque](__m128i yes, __m128i no) {
      return _mm_or_si128(_mm_and_si128(opaque, yes), _mm_andnot_si128(opaque, no));
    };
    const __m128i rg = _mm_or_si128(pick(r5, r4), _mm_slli_epi16(pick(g5, g4), 8));
    const __m128i ba = _mm_or_si128(pick(b5, b4), pick(opaqueAlpha, _mm_slli_epi16(a8, 8)));
    store_rg_ba_rows(o, stride, rg, ba);
  }
}

// 4x4 tile: 16 (A, R) pairs, then 16 (G, B) pairs.
inline void rgba8_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i ar = load(t);
    const __m128i gb = load(t + 32);
    // A R G B per texel; rotate each texel right by one byte to R G B A.
    const __m128i lo = _mm_unpacklo_epi16(ar, gb);
    const __m128i hi = _mm_unpackhi_epi16(ar, gb);
    store(o, _mm_or_si128(_mm_srli_epi32(lo, 8), _mm_slli_epi32(lo, 24)));
    store(o + stride, _mm_or_si128(_mm_srli_epi32(hi, 8), _mm_slli_epi32(hi, 24)));
  }
}

// One 4x4 colour block's rows: `rows` holds the four row bytes (2-bit indices,
// leftmost texel in the top bits), `palette` its four colours.
inline void colour_block_rows(const uint8_t* rows, const uint32_t palette[4], uint32_t* o, size_t stride) {
  const __m128i p0 = _mm_set1_epi32(static_cast<int>(palette[0]));
  const __m128i p2 = _mm_set1_epi32(static_cast<int>(palette[2]));
  const __m128i x01 = _mm_xor_si128(p0, _mm_set1_epi32(static_cast<int>(palette[1])));
  const __m128i x23 = _mm_xor_si128(p2, _mm_set1_epi32(static_cast<int>(palette[3])));
  const __m128i hiBits = _mm_setr_epi32(0x80, 0x20, 0x08, 0x02);
  const __m128i loBits = _mm_setr_epi32(0x40, 0x10, 0x04, 0x01);
  for (int r = 0; r < 4; ++r, o += stride) {
    const __m128i bits = _mm_set1_epi32(rows[r]);
    const __m128i hi = _mm_cmpeq_epi32(_mm_and_si128(bits, hiBits), hiBits);
    const __m128i lo = _mm_cmpeq_epi32(_mm_and_si128(bits, loBits), loBits);
    const __m128i v01 = _mm_xor_si128(p0, _mm_and_si128(lo, x01));
    const __m128i v23 = _mm_xor_si128(p2, _mm_and_si128(lo, x23));
    store(o, _mm_xor_si128(v01, _mm_and_si128(hi, _mm_xor_si128(v01, v23))));
  }
}

inline void store16(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Palette indices, widened to 16 bits: two rows of eight from 16 bytes.
inline void store_index_rows(uint16_t* o, size_t stride, __m128i bytes) {
  const __m128i zero = _mm_setzero_si128();
  store16(o, _mm_unpacklo_epi8(bytes, zero));
  store16(o + stride, _mm_unpackhi_epi8(bytes, zero));
}

// 8x8 tile of 4-bit indices, high nibble first.
inline void c4_tile(const uint8_t* t, uint16_t* o, size_t stride) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half, t += 16, o += 4 * stride) {
    const __m128i x = load(t);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
    const __m128i lo = _mm_and_si128(x, low4);
    store_index_rows(o, stride, _mm_unpacklo_epi8(hi, lo));
    store_index_rows(o + 2 * stride, stride, _mm_unpackhi_epi8(hi, lo));
  }
}

// 8x4 tile of 8-bit indices.
inline void c8_tile(const uint8_t* t, uint16_t* o, size_t stride) {
  store_index_rows(o, stride, load(t));
  store_index_rows(o + 2 * stride, stride, load(t + 16));
}

// 4x4 tile of big-endian words; the top two bits are not part of the index.
inline void c14x2_tile(const uint8_t* t, uint16_t* o, size_t stride) {
  const __m128i mask = _mm_set1_epi16(0x3FFF);
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    const __m128i w = _mm_and_si128(swap16(load(t)), mask);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + stride), _mm_unpackhi_epi64(w, w));
  }
}

}  // namespace kestrel::gfx::detail::sse2
#endif
