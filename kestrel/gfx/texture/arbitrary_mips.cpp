// Hand-made mip detection: filtered levels stay close to box-filtered copies of
// level 0; painted levels do not. Such textures keep their own filtering.
#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace {

// Mean score (0 to about 100) above which the levels count as painted.
constexpr double kHandMadeThreshold = 15.0;
constexpr uint32_t kMaxLevels = 16;

#if defined(__SSE2__)
// Output texels [0, count) rounded down to a multiple of four; returns how many.
uint32_t box_filter_row4(const uint8_t* row0, const uint8_t* row1, uint8_t* out, uint32_t count) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const uint32_t whole = count & ~3u;
  for (uint32_t x = 0; x < whole; x += 4, row0 += 32, row1 += 32, out += 16) {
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sums[0], sums[1]));
  }
  return whole;
}

// Adds the squared differences of the first multiple-of-16 bytes to `sum`;
// returns how many bytes it covered.
size_t squared_difference16(const uint8_t* a, const uint8_t* b, size_t n, uint64_t& sum) {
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
  return whole;
}
#else
uint32_t box_filter_row4(const uint8_t*, const uint8_t*, uint8_t*, uint32_t) { return 0; }
size_t squared_difference16(const uint8_t*, const uint8_t*, size_t, uint64_t&) { return 0; }
#endif

// Each output texel averages the 2x2 input texels at (2x, 2y), clamped to the
// input's last row and column, per channel (sum + 2) >> 2.
std::vector<uint8_t> box_filter(const uint8_t* in, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
  std::vector<uint8_t> out(size_t{outW} * outH * 4);
  for (uint32_t y = 0; y < outH; ++y) {
    const uint32_t y0 = std::min(2 * y, inH - 1), y1 = std::min(y0 + 1, inH - 1);
    const uint8_t* row0 = in + size_t{y0} * inW * 4;
    const uint8_t* row1 = in + size_t{y1} * inW * 4;
    uint8_t* o = out.data() + size_t{y} * outW * 4;
    // Columns whose pair lies inside the row go four at a time; the rest, and
    // the last column of an odd width, one at a time.
    const uint32_t inside = std::min(outW, inW / 2);
    const uint32_t done = box_filter_row4(row0, row1, o, inside);
    for (uint32_t x = done; x < outW; ++x) {
      const uint32_t x0 = std::min(2 * x, inW - 1), x1 = std::min(x0 + 1, inW - 1);
      for (uint32_t c = 0; c < 4; ++c) {
        o[x * 4 + c] = static_cast<uint8_t>(
            (row0[x0 * 4 + c] + row0[x1 * 4 + c] + row1[x0 * 4 + c] + row1[x1 * 4 + c] + 2) >> 2);
      }
    }
  }
  return out;
}

// Root-mean-square byte difference scaled to about 0..100. The squares are
// summed exactly in integers, then taken to double.
float level_difference(const std::vector<uint8_t>& filtered, const uint8_t* stored) {
  uint64_t sum = 0;
  size_t i = squared_difference16(filtered.data(), stored, filtered.size(), sum);
  for (; i < filtered.size(); ++i) {
    const int32_t d = int32_t{filtered[i]} - int32_t{stored[i]};
    sum += static_cast<uint32_t>(d * d);
  }
  return static_cast<float>(std::sqrt(static_cast<double>(sum) / static_cast<double>(filtered.size())) / 2.56);
}

}  // namespace

bool has_arbitrary_mips(uint32_t width, uint32_t height, uint32_t mipCount, std::span<const uint8_t> rgba) {
  const uint32_t levels = std::min({mipCount, clamp_mip_count(width, height, mipCount), kMaxLevels});
  if (levels < 2 || rgba.size() / 4 < texel_count(width, height, levels)) return false;

  const uint8_t* stored = rgba.data() + size_t{width} * height * 4;
  std::vector<uint8_t> previous;
  uint32_t prevW = width, prevH = height;
  float total = 0.0f;
  for (uint32_t i = 1; i < levels; ++i) {
    const uint32_t w = mip_dimension(width, i), h = mip_dimension(height, i);
    std::vector<uint8_t> filtered =
        box_filter(i == 1 ? rgba.data() : previous.data(), prevW, prevH, w, h);
    total += level_difference(filtered, stored);
    stored += size_t{w} * h * 4;
    previous = std::move(filtered);
    prevW = w;
    prevH = h;
  }
  return total / static_cast<float>(levels - 1) > kHandMadeThreshold;
}

}  // namespace kestrel::gfx
