#include "hle/ax_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ax {

SincTable sincTable;

namespace {

// A row of sincTable split for 16-bit multiply-adds: tap = hi * 4096 + lo,
// lo in [-2047, 2048]. With 16-bit inputs the lo products then sum within
// 32 bits whatever the row, and so do the hi products for the table's rows
// (taps within +-2^23, magnitudes summing below 2^25): sums taken modulo 2^32
// in any order are exact.
struct alignas(64) SplitRow {
  int16_t hi[kFilterTaps];
  int16_t lo[kFilterTaps];
};
SplitRow g_splitTable[kFilterSets][kFilterPhases];

// The Q23 sum of a row, shifted down and clamped.
inline int16_t finish(int32_t hiSum, int32_t loSum) { return clamp16((int64_t{hiSum} * 4096 + loSum) >> 23); }

#if defined(__SSE2__)
inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The row's products over the window as four lanes of hi and of lo partial sums.
inline void rowSums(const int16_t* window, const SplitRow& row, __m128i& hi, __m128i& lo) {
  hi = _mm_setzero_si128();
  lo = _mm_setzero_si128();
  for (uint32_t t = 0; t < kFilterTaps; t += 8) {
    const __m128i x = load(window + t);
    hi = _mm_add_epi32(hi, _mm_madd_epi16(x, load(row.hi + t)));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(x, load(row.lo + t)));
  }
}

// Lane k: the sum of the four lanes of the k-th argument.
inline __m128i sumLanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Four outputs at once, finished as finish() does: (hi * 4096 + lo) >> 23 is
// (hi + (lo >> 12)) >> 11, as lo's low twelve bits never carry, and the
// 16-bit pack saturates as clamp16 does.
void filterFour(const int16_t* const window[4], const SplitRow* const row[4], int32_t* out) {
  __m128i hi[4];
  __m128i lo[4];
  for (int k = 0; k < 4; ++k) rowSums(window[k], *row[k], hi[k], lo[k]);
  const __m128i hiSum = sumLanes(hi[0], hi[1], hi[2], hi[3]);
  const __m128i loSum = sumLanes(lo[0], lo[1], lo[2], lo[3]);
  const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(hiSum, _mm_srai_epi32(loSum, 12)), 11);
  const __m128i packed = _mm_packs_epi32(shifted, shifted);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
}
#endif

}  // namespace

void buildSincTable() {
  constexpr double kPi = std::numbers::pi;
  for (uint32_t b = 0; b < kFilterSets; ++b) {
    const double c = (b + 1) / 64.0;
    for (uint32_t p = 0; p < kFilterPhases; ++p) {
      double h[kFilterTaps];
      for (uint32_t t = 0; t < kFilterTaps; ++t) {
        const double x = t - (15 + p / 128.0);
        const double w = 0.42 + 0.5 * std::cos(2 * kPi * x / 32) + 0.08 * std::cos(4 * kPi * x / 32);
        const double s = std::fabs(x * c) < 1e-12 ? 1.0 : std::sin(kPi * x * c) / (kPi * x * c);
        h[t] = s * c * w;
      }
      double sum = 0;
      for (double v : h) sum += v;
      FilterRow& row = sincTable[b][p];
      int64_t total = 0;
      for (uint32_t t = 0; t < kFilterTaps; ++t) {
        row[t] = static_cast<int32_t>(std::lround(h[t] / sum * 8388608));
        total += row[t];
      }
      // Rounding leaves the row a few units off 1.0; the centre tap takes the rest.
      row[16] += static_cast<int32_t>(8388608 - total);
    }
  }
  splitSincTable();
}


void splitSincTable() {
  for (uint32_t b = 0; b < kFilterSets; ++b)
    for (uint32_t p = 0; p < kFilterPhases; ++p)
      for (uint32_t t = 0; t < kFilterTaps; ++t) {
        const int32_t tap = sincTable[b][p][t];
        const int32_t hi = (tap + 2047) >> 12;
        g_splitTable[b][p].hi[t] = static_cast<int16_t>(hi);
        g_splitTable[b][p].lo[t] = static_cast<int16_t>(tap - hi * 4096);
      }
}

int16_t filterTaps(const int16_t* window, uint32_t set, uint32_t phase) {
  const SplitRow& row = g_splitTable[set][phase];
#if defined(__SSE2__)
  __m128i hi;
  __m128i lo;
  rowSums(window, row, hi, lo);
  const __m128i sums = sumLanes(hi, lo, hi, lo);
  return finish(_mm_cvtsi128_si32(sums), _mm_cvtsi128_si32(_mm_srli_si128(sums, 4)));
#else
  uint32_t hiSum = 0;
  uint32_t loSum = 0;
  for (uint32_t t = 0; t < kFilterTaps; ++t) {
    hiSum += static_cast<uint32_t>(window[t] * row.hi[t]);
    loSum += static_cast<uint32_t>(window[t] * row.lo[t]);
  }
  return finish(static_cast<int32_t>(hiSum), static_cast<int32_t>(loSum));
#endif
}

void filterOutputs(const int16_t* inputs, const uint32_t* windowEnd, const uint32_t* position, uint32_t set,
                   uint32_t count, int32_t* out) {
  uint32_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= count; k += 4) {
    const int16_t* window[4];
    const SplitRow* row[4];
    for (uint32_t i = 0; i < 4; ++i) {
      window[i] = inputs + windowEnd[k + i] - kFilterTaps;
      row[i] = &g_splitTable[set][position[k + i] >> 9];
    }
    filterFour(window, row, out + k);
  }
#endif
  for (; k < count; ++k) out[k] = filterTaps(inputs + windowEnd[k] - kFilterTaps, set, position[k] >> 9);
}

}  // namespace ax
