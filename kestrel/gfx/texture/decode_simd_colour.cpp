// RGB565, RGB5A3, CMPR and BC1 decoders above the SSE2 tier. Functions carry
// their instruction set as a target attribute, so the build stays at the
// x86-64 baseline and cpu_simd_level() decides at run time what may run.
//
// Field expansion uses one unsigned high multiply per field: with the field
// masked in place at bit p, mulhi(field << p, k) is (field * m) >> s when
// k = m << (16 - p - s), e.g. 5 to 8 bits is (x * 33) >> 2 = (x << 3) | (x >> 2).
// Byte-identical to decode_reference.cpp.
#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/simd_target.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texel_expand.h"
#include "kestrel/gfx/texture/tile_walk.h"
#endif

namespace kestrel::gfx::detail {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// ---- 16-bit colour texels, eight per 128-bit lane --------------------------

// Field masks and high-multiply factors (see the top of the file).
constexpr short k565R = static_cast<short>(0xF800), k565G = 0x07E0;
constexpr short kMul5At11 = 264, kMul6At5 = 8320;
constexpr short k555R = 0x7C00, k555G = 0x03E0;
constexpr short kMul5At10 = 528, kMul5At5 = 16896;
constexpr short kMul5At0High = 2112;  // low half: 5 bits at 0 expanded into the high byte
constexpr short kHighByte = static_cast<short>(0xFF00);  // opaque alpha, or a byte blend's mask

// Alpha by the top nibble of an RGB5A3 word: 3-bit alpha below 8, opaque above.
#define QV_RGB5A3_ALPHA                                                                                  \
  0, 0x24, 0x49, 0x6D, 0x92, static_cast<char>(0xB6), static_cast<char>(0xDB), static_cast<char>(0xFF), \
      -1, -1, -1, -1, -1, -1, -1, -1
#define QV_SWAP16 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14

static_assert(texel::expand3(1) == 0x24 && texel::expand3(6) == 0xDB, "alpha table");

// Hides a constant from the optimiser, which would turn one multiply by it
// into shifts and adds.
QV_SSSE3 static inline __m128i hidden(__m128i v) {
  asm("" : "+x"(v));
  return v;
}
QV_AVX2 static inline __m256i hidden(__m256i v) {
  asm("" : "+x"(v));
  return v;
}

// Eight big-endian RGB565 words per 128-bit lane to RGBA8 texels: the lane's
// first four in `lo`, its last four in `hi`. Built as (R | B << 8) and
// (G | A << 8) lanes, interleaved bytewise; R and B come from one masked word,
// R by the high half of a multiply, B by the low half, where R's share is a
// multiple of 65536.
QV_SSSE3 static inline void rgb565_texels(__m128i raw, __m128i& lo, __m128i& hi) {
  const __m128i w = _mm_shuffle_epi8(raw, _mm_setr_epi8(QV_SWAP16));
  const __m128i rbFields = _mm_and_si128(w, _mm_set1_epi16(k565R | 0x1F));
  const __m128i r = _mm_mulhi_epu16(rbFields, _mm_set1_epi16(kMul5At11));
  const __m128i bHigh = _mm_mullo_epi16(rbFields, hidden(_mm_set1_epi16(kMul5At0High)));
  const __m128i g = _mm_mulhi_epu16(_mm_and_si128(w, _mm_set1_epi16(k565G)), _mm_set1_epi16(kMul6At5));
  const __m128i rb = _mm_or_si128(r, _mm_and_si128(bHigh, _mm_set1_epi16(kHighByte)));
  const __m128i ga = _mm_or_si128(g, _mm_set1_epi16(kHighByte));
  lo = _mm_unpacklo_epi8(rb, ga);
  hi = _mm_unpackhi_epi8(rb, ga);
}

QV_AVX2 static inline void rgb565_texels(__m256i raw, __m256i& lo, __m256i& hi) {
  const __m256i w = _mm256_shuffle_epi8(raw, _mm256_setr_epi8(QV_SWAP16, QV_SWAP16));
  const __m256i highBytes = _mm256_set1_epi16(kHighByte);
  const __m256i rbFields = _mm256_and_si256(w, _mm256_set1_epi16(k565R | 0x1F));
  const __m256i r = _mm256_mulhi_epu16(rbFields, _mm256_set1_epi16(kMul5At11));
  const __m256i bHigh = _mm256_mullo_epi16(rbFields, hidden(_mm256_set1_epi16(kMul5At0High)));
  const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(w, _mm256_set1_epi16(k565G)), _mm256_set1_epi16(kMul6At5));
  const __m256i rb = _mm256_blendv_epi8(r, bHigh, highBytes);
  const __m256i ga = _mm256_or_si256(g, highBytes);
  lo = _mm256_unpacklo_epi8(rb, ga);
  hi = _mm256_unpackhi_epi8(rb, ga);
}

// RGB5A3 without per-texel branches: both encodings, picked by bit 15, built
// as (R | B << 8) and (G | A << 8) lanes and interleaved bytewise. With bit 15
// clear, R and B are the low nibbles of the two raw bytes, so one multiply
// by 17 expands both; with it set, R and B come as in RGB565.
QV_SSSE3 static inline void rgb5a3_texels(__m128i raw, __m128i& lo, __m128i& hi) {
  const __m128i w = _mm_shuffle_epi8(raw, _mm_setr_epi8(QV_SWAP16));
  const __m128i opaque = _mm_srai_epi16(w, 15);
  const __m128i times17 = hidden(_mm_set1_epi16(17));
  const __m128i rb4 = _mm_mullo_epi16(_mm_and_si128(raw, _mm_set1_epi16(0x0F0F)), times17);
  const __m128i g4 = _mm_mullo_epi16(_mm_srli_epi16(raw, 12), times17);
  const __m128i rb5Fields = _mm_and_si128(w, _mm_set1_epi16(k555R | 0x1F));
  const __m128i r5 = _mm_mulhi_epu16(rb5Fields, _mm_set1_epi16(kMul5At10));
  const __m128i b5High = _mm_mullo_epi16(rb5Fields, hidden(_mm_set1_epi16(kMul5At0High)));
  const __m128i rb5 = _mm_or_si128(r5, _mm_and_si128(b5High, _mm_set1_epi16(kHighByte)));
  const __m128i g5 = _mm_mulhi_epu16(_mm_and_si128(w, _mm_set1_epi16(k555G)), _mm_set1_epi16(kMul5At5));
  const __m128i a = _mm_shuffle_epi8(_mm_setr_epi8(QV_RGB5A3_ALPHA),
                                     _mm_and_si128(_mm_srli_epi16(w, 4), _mm_set1_epi16(0x0F00)));
  const __m128i rb = _mm_or_si128(_mm_and_si128(opaque, rb5), _mm_andnot_si128(opaque, rb4));
  const __m128i ga = _mm_or_si128(_mm_or_si128(_mm_and_si128(opaque, g5), _mm_andnot_si128(opaque, g4)), a);
  lo = _mm_unpacklo_epi8(rb, ga);
  hi = _mm_unpackhi_epi8(rb, ga);
}

// vpblendvb on a mask whose bytes are all ones or all zeros: through the
// intrinsic GCC tests every mask byte's sign again first.
QV_AVX2 static inline __m256i pick_bytes(__m256i no, __m256i yes, __m256i mask) {
  __m256i out;
  asm("vpblendvb %3, %2, %1, %0" : "=x"(out) : "x"(no), "x"(yes), "x"(mask));
  return out;
}

// As above; the alpha lookup's low byte is junk that a bytewise blend drops.
QV_AVX2 static inline void rgb5a3_texels(__m256i raw, __m256i& lo, __m256i& hi) {
  const __m256i w = _mm256_shuffle_epi8(raw, _mm256_setr_epi8(QV_SWAP16, QV_SWAP16));
  const __m256i opaque = _mm256_srai_epi16(w, 15);
  const __m256i highBytes = _mm256_set1_epi16(kHighByte);
  const __m256i times17 = hidden(_mm256_set1_epi16(17));
  const __m256i rb4 = _mm256_mullo_epi16(_mm256_and_si256(raw, _mm256_set1_epi16(0x0F0F)), times17);
  const __m256i g4 = _mm256_mullo_epi16(_mm256_srli_epi16(raw, 12), times17);
  const __m256i rb5Fields = _mm256_and_si256(w, _mm256_set1_epi16(k555R | 0x1F));
  const __m256i r5 = _mm256_mulhi_epu16(rb5Fields, _mm256_set1_epi16(kMul5At10));
  const __m256i b5High = _mm256_mullo_epi16(rb5Fields, hidden(_mm256_set1_epi16(kMul5At0High)));
  const __m256i g5 = _mm256_mulhi_epu16(_mm256_and_si256(w, _mm256_set1_epi16(k555G)), _mm256_set1_epi16(kMul5At5));
  const __m256i a = _mm256_shuffle_epi8(_mm256_setr_epi8(QV_RGB5A3_ALPHA, QV_RGB5A3_ALPHA), _mm256_srli_epi16(w, 4));
  const __m256i rb = pick_bytes(rb4, _mm256_blendv_epi8(r5, b5High, highBytes), opaque);
  const __m256i ga = _mm256_blendv_epi8(pick_bytes(g4, g5, opaque), a, highBytes);
  lo = _mm256_unpacklo_epi8(rb, ga);
  hi = _mm256_unpackhi_epi8(rb, ga);
}

// One 4x4 tile of big-endian words: two rows of four texels per 16 bytes.
template <void (*Texels)(__m128i, __m128i&, __m128i&)>
QV_SSSE3 static inline void word_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    __m128i lo, hi;
    Texels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)), lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + stride), hi);
  }
}

// Two 4x4 tiles side by side, one per 128-bit lane: each 256-bit row store
// spans both.
template <void (*Texels)(__m256i, __m256i&, __m256i&)>
QV_AVX2 static inline void word_tile_pair(const uint8_t* t, uint32_t* o, size_t stride) {
  for (int half = 0; half < 2; ++half, t += 16, o += 2 * stride) {
    __m256i lo, hi;
    Texels(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(t + 32), reinterpret_cast<const __m128i*>(t)), lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + stride), hi);
  }
}

// ---- RGB5A3 on AVX-512: four tiles side by side, 64-byte output rows --------
//
// Each channel byte is a table lookup: a byte multishift takes the field's
// window out of its word, at an offset moved by the word's mode bit (red at
// bit 8 or 10, green at 4 or 5, blue at 0), and the mode bit as the index's
// top bit picks the 4-bit or the 5-bit expansion table. Alpha comes from a
// byte shuffle of the top nibble, as above.

// A multishift control taking, from each of a qword's four words, the
// windows at bit `lo` and bit `hi` into its low and high byte.
constexpr long long word_windows(uint32_t lo, uint32_t hi) {
  uint64_t control = 0;
  for (uint32_t word = 0; word < 4; ++word) control |= uint64_t{(16 * word + lo) | (16 * word + hi) << 8} << 16 * word;
  return static_cast<long long>(control);
}

// Byte tables: the 4-bit and the 5-bit expansion by six-bit index (the bits
// above the field are its neighbour's), and the byte permutes gathering rows
// 0-1 and 2-3 of four tiles, one tile per 16-byte lane, words in host order.
struct Rgb5a3Tables {
  alignas(64) uint8_t four[64];
  alignas(64) uint8_t five[64];
  alignas(64) uint8_t halves[2][64];
};
constexpr Rgb5a3Tables make_rgb5a3_tables() {
  Rgb5a3Tables t{};
  for (uint32_t i = 0; i < 64; ++i) {
    t.four[i] = static_cast<uint8_t>(texel::expand4(i & 15));
    t.five[i] = static_cast<uint8_t>(texel::expand5(i & 31));
    for (uint32_t half = 0; half < 2; ++half) {
      t.halves[half][i] = static_cast<uint8_t>(32 * (i >> 4) + 16 * half + ((i & 15) ^ 1));
    }
  }
  return t;
}
constexpr Rgb5a3Tables kRgb5a3 = make_rgb5a3_tables();

QV_AVX512 static inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }
// Through the zero-masking form: GCC 12's plain one warns of its undefined
// pass-through operand.
QV_AVX512 static inline __m512i multishift(__m512i control, __m512i qwords) {
  return _mm512_maskz_multishift_epi64_epi8(~0ull, control, qwords);
}

// Each byte's window, expanded by the table its word's mode picks.
QV_AVX512 static inline __m512i expand_windows(__m512i windows, __m512i mode) {
  constexpr int kSelect = 0xE4;  // c ? a : b: the window's low six bits, the mode above them
  const __m512i index = _mm512_ternarylogic_epi32(windows, mode, _mm512_set1_epi8(0x3F), kSelect);
  return _mm512_permutex2var_epi8(load64(kRgb5a3.four), index, load64(kRgb5a3.five));
}

// 32 texels in host order, four per 16-byte lane and row, as two output rows.
QV_AVX512 static inline void rgb5a3_rows(__m512i w, uint32_t* o, size_t stride) {
  const __m512i mode = _mm512_srai_epi16(w, 15);  // all ones in opaque words
  constexpr int kOrAnd = 0xF8;                     // a | (b & c)
  const __m512i rgAt = _mm512_ternarylogic_epi32(_mm512_set1_epi64(word_windows(8, 4)), mode,
                                                 _mm512_set1_epi16(0x0102), kOrAnd);  // opaque: 10 and 5
  const __m512i rg = expand_windows(multishift(rgAt, w), mode);
  // Blue likewise; alpha by the top nibble into the high bytes.
  const __m512i b = expand_windows(multishift(_mm512_set1_epi64(word_windows(0, 0)), w), mode);
  const __m512i alpha = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(QV_RGB5A3_ALPHA));  // per lane
  const __m512i ba = _mm512_mask_shuffle_epi8(b, 0xAAAAAAAAAAAAAAAAull, alpha, _mm512_srli_epi16(w, 4));
  _mm512_storeu_si512(o, _mm512_unpacklo_epi16(rg, ba));
  _mm512_storeu_si512(o + stride, _mm512_unpackhi_epi16(rg, ba));
}

QV_AVX512 static inline void rgb5a3_tile_quad(const uint8_t* t, uint32_t* o, size_t stride) {
  const __m512i a = load64(t), b = load64(t + 64);
  rgb5a3_rows(_mm512_permutex2var_epi8(a, load64(kRgb5a3.halves[0]), b), o, stride);
  rgb5a3_rows(_mm512_permutex2var_epi8(a, load64(kRgb5a3.halves[1]), b), o + 2 * stride, stride);
}

QV_SSSE3_LEVEL void decode_rgb565_ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 32, 1, word_tile<rgb565_texels>, word_tile<rgb565_texels>>(src, w, h, dst);
}
QV_SSSE3_LEVEL void decode_rgb5a3_ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 32, 1, word_tile<rgb5a3_texels>, word_tile<rgb5a3_texels>>(src, w, h, dst);
}
QV_AVX2_LEVEL void decode_rgb565_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 32, 2, word_tile_pair<rgb565_texels>, word_tile<rgb565_texels>>(src, w, h, dst);
}
QV_AVX2_LEVEL void decode_rgb5a3_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 32, 2, word_tile_pair<rgb5a3_texels>, word_tile<rgb5a3_texels>>(src, w, h, dst);
}
QV_AVX512_LEVEL void decode_rgb5a3_avx512(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 32, 4, rgb5a3_tile_quad, word_tile<rgb5a3_texels>>(src, w, h, dst);
}

// ---- Colour blocks (CMPR, BC1): one per 128-bit lane ------------------------
//
// On AVX2 a block pair is 16 bytes, two 4x4 blocks side by side (CMPR: the top
// or the bottom half of a tile; BC1: two neighbouring tiles). Lane 0 works on
// the left block, lane 1 on the right one, so each row store spans both.

struct CmprBlocks {
  static constexpr bool kBigEndian = true;
  static constexpr bool kAverageKeepsColour = true;  // else transparent black
};
struct Bc1Blocks {
  static constexpr bool kBigEndian = false;
  static constexpr bool kAverageKeepsColour = false;
};

// Each lane's four-colour palette as RGBA8 bytes, from the block pair `raw`
// (both 16-byte lanes hold the same pair).
template <typename Blocks>
QV_AVX2 static inline __m256i block_palettes(__m256i raw) {
  // Per lane: the block's first word four times, then its second word four
  // times, in host order.
  const __m256i words = Blocks::kBigEndian
                            ? _mm256_setr_epi8(1, 0, 1, 0, 1, 0, 1, 0, 3, 2, 3, 2, 3, 2, 3, 2,  //
                                               9, 8, 9, 8, 9, 8, 9, 8, 11, 10, 11, 10, 11, 10, 11, 10)
                            : _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                               8, 9, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11);
  const __m256i w = _mm256_shuffle_epi8(raw, words);
  // 16-bit channels R, G, B, A of colour 0 then colour 1.
  const __m256i fields = _mm256_setr_epi16(k565R, k565G, 0x1F, 0, k565R, k565G, 0x1F, 0,  //
                                           k565R, k565G, 0x1F, 0, k565R, k565G, 0x1F, 0);
  const __m256i toTop = _mm256_setr_epi16(1, 1, 1 << 11, 0, 1, 1, 1 << 11, 0, 1, 1, 1 << 11, 0, 1, 1, 1 << 11, 0);
  const __m256i expand = _mm256_setr_epi16(kMul5At11, kMul6At5, kMul5At11, 0, kMul5At11, kMul6At5, kMul5At11, 0,
                                           kMul5At11, kMul6At5, kMul5At11, 0, kMul5At11, kMul6At5, kMul5At11, 0);
  const __m256i alpha = _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255);
  const __m256i ends = _mm256_or_si256(
      _mm256_mulhi_epu16(_mm256_mullo_epi16(_mm256_and_si256(w, fields), toTop), expand), alpha);
  // Colours 2 and 3 from the ends and the ends swapped: (5a + 3b) / 8 both ways,
  // or the average where the first word is not above the second.
  const __m256i swapped = _mm256_shuffle_epi32(ends, 0x4E);
  const __m256i sum = _mm256_add_epi16(ends, swapped);
  const __m256i weighted = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(sum, _mm256_set1_epi16(3)), _mm256_add_epi16(ends, ends)), 3);
  const __m256i average = _mm256_and_si256(
      _mm256_srli_epi16(sum, 1), Blocks::kAverageKeepsColour
                                     ? _mm256_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0)
                                     : _mm256_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0));
  const __m256i above = _mm256_subs_epu16(w, _mm256_shuffle_epi32(w, 0x4E));  // first word minus second, at 0
  const __m256i threeColours = _mm256_cmpeq_epi16(_mm256_shuffle_epi32(above, 0x44), _mm256_setzero_si256());
  return _mm256_packus_epi16(ends, _mm256_blendv_epi8(weighted, average, threeColours));
}

// The same for one block in the low 8 bytes of `raw`.
template <typename Blocks>
QV_SSSE3 static inline __m128i block_palette(__m128i raw) {
  const __m128i words = Blocks::kBigEndian ? _mm_setr_epi8(1, 0, 1, 0, 1, 0, 1, 0, 3, 2, 3, 2, 3, 2, 3, 2)
                                           : _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  const __m128i w = _mm_shuffle_epi8(raw, words);
  const __m128i fields = _mm_setr_epi16(k565R, k565G, 0x1F, 0, k565R, k565G, 0x1F, 0);
  const __m128i toTop = _mm_setr_epi16(1, 1, 1 << 11, 0, 1, 1, 1 << 11, 0);
  const __m128i expand = _mm_setr_epi16(kMul5At11, kMul6At5, kMul5At11, 0, kMul5At11, kMul6At5, kMul5At11, 0);
  const __m128i alpha = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
  const __m128i ends =
      _mm_or_si128(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_and_si128(w, fields), toTop), expand), alpha);
  const __m128i swapped = _mm_shuffle_epi32(ends, 0x4E);
  const __m128i sum = _mm_add_epi16(ends, swapped);
  const __m128i weighted =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(sum, _mm_set1_epi16(3)), _mm_add_epi16(ends, ends)), 3);
  const __m128i average = _mm_and_si128(_mm_srli_epi16(sum, 1), Blocks::kAverageKeepsColour
                                                                    ? _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0)
                                                                    : _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0));
  const __m128i above = _mm_subs_epu16(w, _mm_shuffle_epi32(w, 0x4E));
  const __m128i threeColours = _mm_cmpeq_epi16(_mm_shuffle_epi32(above, 0x44), _mm_setzero_si128());
  const __m128i middle =
      _mm_or_si128(_mm_and_si128(threeColours, average), _mm_andnot_si128(threeColours, weighted));
  return _mm_packus_epi16(ends, middle);
}

// One 4x4 block from the 8 bytes at `p`. Per row, each texel's 2-bit index is
// multiplied up to the top of its word's low byte (no per-lane shifts before
// AVX2), brought down, and made the shuffle control of its palette entry.
template <typename Blocks>
QV_SSSE3 static inline void block(const uint8_t* p, uint32_t* o, size_t stride) {
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i palette = block_palette<Blocks>(raw);
  const __m128i toTop = Blocks::kBigEndian ? _mm_setr_epi16(1, 1, 4, 4, 16, 16, 64, 64)
                                           : _mm_setr_epi16(64, 64, 16, 16, 4, 4, 1, 1);
  const __m128i entryBytes = _mm_setr_epi16(0x0100, 0x0302, 0x0100, 0x0302, 0x0100, 0x0302, 0x0100, 0x0302);
  for (int r = 0; r < 4; ++r, o += stride) {
    const __m128i rowByte = _mm_shuffle_epi8(raw, _mm_set1_epi8(static_cast<char>(4 + r)));
    const __m128i index = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(rowByte, toTop), 6), _mm_set1_epi16(3));
    const __m128i control = _mm_add_epi16(_mm_mullo_epi16(index, _mm_set1_epi16(0x0404)), entryBytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(palette, control));
  }
}

QV_SSSE3 static inline void cmpr_tile_ssse3(const uint8_t* t, uint32_t* o, size_t stride) {
  block<CmprBlocks>(t, o, stride);
  block<CmprBlocks>(t + 8, o + 4, stride);
  block<CmprBlocks>(t + 16, o + 4 * stride, stride);
  block<CmprBlocks>(t + 24, o + 4 * stride + 4, stride);
}

template <typename Blocks>
QV_AVX2 static inline void block_pair(const uint8_t* p, uint32_t* o, size_t stride) {
  const __m256i raw = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i palettes = block_palettes<Blocks>(raw);
  // Every dword of a lane holds its block's four row bytes; per row, a texel's
  // 2-bit index is shifted down, and lane 1 picks from palette entries 4-7.
  const __m256i rowBytes = _mm256_shuffle_epi8(
      raw, _mm256_setr_epi8(4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13,
                            14, 15, 12, 13, 14, 15));
  const __m256i shifts =
      Blocks::kBigEndian ? _mm256_setr_epi32(6, 4, 2, 0, 6, 4, 2, 0) : _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i lane = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
  const __m256i three = _mm256_set1_epi32(3);
  for (int r = 0; r < 4; ++r, o += stride) {
    const __m256i rowShifts = _mm256_add_epi32(shifts, _mm256_set1_epi32(8 * r));
    const __m256i index = _mm256_or_si256(_mm256_and_si256(_mm256_srlv_epi32(rowBytes, rowShifts), three), lane);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permutevar8x32_epi32(palettes, index));
  }
}

// 8x8 CMPR tile: four blocks, top-left, top-right, bottom-left, bottom-right.
QV_AVX2 static inline void cmpr_tile(const uint8_t* t, uint32_t* o, size_t stride) {
  block_pair<CmprBlocks>(t, o, stride);
  block_pair<CmprBlocks>(t + 16, o + 4 * stride, stride);
}

QV_SSSE3_LEVEL void decode_cmpr_ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<8, 8, 32, 1, cmpr_tile_ssse3, cmpr_tile_ssse3>(src, w, h, dst);
}
QV_SSSE3_LEVEL void decode_bc1_ssse3(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 8, 1, block<Bc1Blocks>, block<Bc1Blocks>>(src, w, h, dst);
}
QV_AVX2_LEVEL void decode_cmpr_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<8, 8, 32, 1, cmpr_tile, cmpr_tile>(src, w, h, dst);
}
QV_AVX2_LEVEL void decode_bc1_avx2(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst) {
  walk_tile_groups<4, 4, 8, 2, block_pair<Bc1Blocks>, block<Bc1Blocks>>(src, w, h, dst);
}

}  // namespace

LevelDecoder colour_simd_decoder(uint32_t gxFormat, SimdLevel level) {
  if (level < SimdLevel::Ssse3) return nullptr;
  const bool avx2 = level >= SimdLevel::Avx2;
  switch (gxFormat) {
    case GX_TF_RGB565: return avx2 ? decode_rgb565_avx2 : decode_rgb565_ssse3;
    case GX_TF_RGB5A3:
      if (level >= SimdLevel::Avx512) return decode_rgb5a3_avx512;
      return avx2 ? decode_rgb5a3_avx2 : decode_rgb5a3_ssse3;
    case GX_TF_CMPR: return avx2 ? decode_cmpr_avx2 : decode_cmpr_ssse3;
    case GX_TF_BC1_PC: return avx2 ? decode_bc1_avx2 : decode_bc1_ssse3;
    default: return nullptr;
  }
}

#else

LevelDecoder colour_simd_decoder(uint32_t, SimdLevel) { return nullptr; }

#endif

}  // namespace kestrel::gfx::detail
