// Hand-made mip detection: filtered levels stay close to box-filtered copies of
// level 0; painted levels do not. Such textures keep their own filtering.
// Each filtered row is compared with the stored row while it is still in the
// cache, and the filtered levels reuse one scratch buffer.
#include "kestrel/gfx/texture/arbitrary_mips.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/simd_loads.h"
#include "kestrel/gfx/texture/simd_target.h"
#include "kestrel/gfx/texture/texel_buffer.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace detail {
namespace {

// Mean score (0 to about 100) above which the levels count as painted.
constexpr double kHandMadeThreshold = 15.0;

#if defined(__SSE2__)
// Adds the squared differences of the first multiple-of-16 bytes to `sum`.
void squared_difference16(const uint8_t* a, const uint8_t* b, size_t n, uint64_t& sum) {
  const __m128i zero = _mm_setzero_si128();
  const size_t whole = n & ~size_t{15};
  size_t i = 0;
  while (i < whole) {
    // 32-bit lanes take at most 2 * 65025 per step: flush well before they wrap.
    __m128i acc = zero;
    const size_t end = std::min(whole, i + 16 * 4096);
    for (; i < end; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
      const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
      acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  }
}

// Four output texels per step.
uint32_t sse2_pairs(const uint8_t* row0, const uint8_t* row1, const uint8_t* stored, uint8_t* out, uint32_t count,
                    uint64_t& sum) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const uint32_t whole = count & ~3u;
  uint8_t* o = out;
  for (uint32_t x = 0; x < whole; x += 4, row0 += 32, row1 += 32, o += 16) {
    __m128i sums[2];
    for (int k = 0; k < 2; ++k) {  // eight input texels give four outputs
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 16 * k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 16 * k));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // Lanes 0-3 of each half hold the left texel of a pair, lanes 4-7 the right.
      const __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      sums[k] = _mm_srli_epi16(_mm_add_epi16(pairs, two), 2);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(sums[0], sums[1]));
  }
  squared_difference16(out, stored, size_t{whole} * 4, sum);
  return whole;
}

// Two texel pairs per 128-bit half of each row: four outputs as 16-bit channels.
QV_AVX2 inline __m256i filter4(const uint8_t* row0, const uint8_t* row1) {
  // A pair's channels side by side (R0 R1 G0 G1 B0 B1 A0 A1), so one
  // multiply-add by ones sums each channel over the pair.
  const __m256i byChannel =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i top = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load32(row0), byChannel), ones);
  const __m256i bottom = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load32(row1), byChannel), ones);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(2)), 2);
}

// Squared differences of 16 filtered channels from 16 stored bytes, summed in pairs.
QV_AVX2 inline __m256i squares(__m256i filtered, const uint8_t* stored) {
  const __m256i d =
      _mm256_sub_epi16(filtered, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stored))));
  return _mm256_madd_epi16(d, d);
}

// Eight output texels per step; the squares are taken before the filtered
// values are packed to bytes.
QV_AVX2 uint32_t avx2_pairs(const uint8_t* row0, const uint8_t* row1, const uint8_t* stored, uint8_t* out,
                            uint32_t count, uint64_t& sum) {
  const uint32_t whole = count & ~7u;
  uint32_t x = 0;
  while (x < whole) {
    // 32-bit lanes take at most 4 * 65025 per step: flush well before they wrap.
    __m256i acc = _mm256_setzero_si256();
    const uint32_t end = std::min(whole, x + 8 * 2048);
    for (; x < end; x += 8, row0 += 64, row1 += 64, stored += 32, out += 32) {
      const __m256i f0 = filter4(row0, row1), f1 = filter4(row0 + 32, row1 + 32);
      acc = _mm256_add_epi32(acc, _mm256_add_epi32(squares(f0, stored), squares(f1, stored + 16)));
      // packus interleaves the halves: texels 0 1 4 5 | 2 3 6 7.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(f0, f1), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    for (uint32_t lane : lanes) sum += lane;
  }
  return whole;
}

MipPairsFn pairs_for(SimdLevel level) { return level >= SimdLevel::Avx2 ? avx2_pairs : sse2_pairs; }
#else
uint32_t no_pairs(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t, uint64_t&) { return 0; }
MipPairsFn pairs_for(SimdLevel) { return no_pairs; }
#endif

// One level: each output texel averages the 2x2 input texels at (2x, 2y),
// clamped to the input's last row and column, per channel (sum + 2) >> 2.
// Adds the squared byte differences from the stored level to `sum`, for
// output rows [yBegin, yEnd).
void filter_and_compare(const uint8_t* in, uint32_t inW, uint32_t inH, const uint8_t* stored, uint8_t* out,
                        uint32_t outW, uint32_t yBegin, uint32_t yEnd, MipPairsFn pairs, uint64_t& sum) {
  // Columns whose pair lies inside the row go to the kernel; the rest, and
  // the last column of an odd width, one at a time.
  const uint32_t inside = std::min(outW, inW / 2);
  stored += size_t{yBegin} * outW * 4;
  out += size_t{yBegin} * outW * 4;
  for (uint32_t y = yBegin; y < yEnd; ++y, stored += size_t{outW} * 4, out += size_t{outW} * 4) {
    const uint32_t y0 = std::min(2 * y, inH - 1), y1 = std::min(y0 + 1, inH - 1);
    const uint8_t* row0 = in + size_t{y0} * inW * 4;
    const uint8_t* row1 = in + size_t{y1} * inW * 4;
    for (uint32_t x = pairs(row0, row1, stored, out, inside, sum); x < outW; ++x) {
      const uint32_t x0 = std::min(2 * x, inW - 1), x1 = std::min(x0 + 1, inW - 1);
      for (uint32_t c = 0; c < 4; ++c) {
        const auto v = static_cast<uint8_t>(
            (row0[x0 * 4 + c] + row0[x1 * 4 + c] + row1[x0 * 4 + c] + row1[x1 * 4 + c] + 2) >> 2);
        const int32_t d = int32_t{v} - int32_t{stored[x * 4 + c]};
        sum += static_cast<uint32_t>(d * d);
        out[x * 4 + c] = v;
      }
    }
  }
}

// Root-mean-square byte difference of a w x h level, scaled to about 0..100.
float level_score(uint64_t sum, uint32_t w, uint32_t h) {
  const double bytes = static_cast<double>(w) * h * 4;
  return static_cast<float>(std::sqrt(static_cast<double>(sum) / bytes) / 2.56);
}

}  // namespace

MipChainScorer::MipChainScorer(uint32_t width, uint32_t height, uint32_t levels, const uint8_t* rgba,
                               SimdLevel level)
    : width_(width), height_(height), levels_(levels), rgba_(rgba), pairs_(pairs_for(level)) {
  // Odd levels are filtered into the front of the scratch buffer, even ones
  // behind level 1's room; each level is filtered from the one before.
  level1Bytes_ = size_t{mip_dimension(width, 1)} * mip_dimension(height, 1) * 4;
  const size_t level2Bytes = size_t{mip_dimension(width, 2)} * mip_dimension(height, 2) * 4;
  scratch_ = TexelBuffer::uninitialized(level1Bytes_ + level2Bytes);
}

void MipChainScorer::level0_rows_ready(uint32_t rows) {
  if (scratch_.empty()) return;
  const uint32_t w = mip_dimension(width_, 1), h = mip_dimension(height_, 1);
  // Output row y reads level-0 rows 2y and 2y + 1 (the last row repeats).
  const uint32_t ready = rows >= height_ ? h : std::min(h, rows / 2);
  if (ready <= level1Rows_) return;
  filter_and_compare(rgba_, width_, height_, rgba_ + size_t{width_} * height_ * 4, scratch_.data(), w,
                     level1Rows_, ready, pairs_, level1Sum_);
  level1Rows_ = ready;
}

float MipChainScorer::finish() {
  if (scratch_.empty()) return 0.0f;  // out of memory: call the levels filtered
  level0_rows_ready(height_);
  const auto pairs = pairs_;
  uint8_t* const room[2] = {scratch_.data() + level1Bytes_, scratch_.data()};
  uint32_t prevW = mip_dimension(width_, 1), prevH = mip_dimension(height_, 1);
  float total = level_score(level1Sum_, prevW, prevH);
  const uint8_t* stored = rgba_ + size_t{width_} * height_ * 4 + size_t{prevW} * prevH * 4;
  const uint8_t* previous = scratch_.data();
  for (uint32_t i = 2; i < levels_; ++i) {
    const uint32_t w = mip_dimension(width_, i), h = mip_dimension(height_, i);
    uint8_t* filtered = room[i % 2];
    uint64_t sum = 0;
    filter_and_compare(previous, prevW, prevH, stored, filtered, w, 0, h, pairs, sum);
    total += level_score(sum, w, h);
    stored += size_t{w} * h * 4;
    previous = filtered;
    prevW = w;
    prevH = h;
  }
  return total / static_cast<float>(levels_ - 1);
}

float mip_chain_difference(uint32_t width, uint32_t height, uint32_t levels, const uint8_t* rgba, SimdLevel level) {
  MipChainScorer scorer(width, height, levels, rgba, level);
  return scorer.finish();
}

bool is_hand_made(float score) { return score > kHandMadeThreshold; }

}  // namespace detail

bool has_arbitrary_mips(uint32_t width, uint32_t height, uint32_t mipCount, std::span<const uint8_t> rgba) {
  const uint32_t levels = std::min({mipCount, clamp_mip_count(width, height, mipCount), detail::kMaxLevels});
  if (levels < 2 || rgba.size() / 4 < texel_count(width, height, levels)) return false;
  return detail::is_hand_made(detail::mip_chain_difference(width, height, levels, rgba.data(), detail::cpu_simd_level()));
}

}  // namespace kestrel::gfx
