#pragma once
// Internal: the score behind has_arbitrary_mips, per instruction-set tier so
// tests can hold each tier to the plain arithmetic.
#include <cstddef>
#include <cstdint>

#include "kestrel/gfx/texture/level_decoders.h"
#include "kestrel/gfx/texture/texel_buffer.h"

namespace kestrel::gfx::detail {

// Mean over levels 1 .. levels - 1 of the RMS byte difference (scaled to about
// 0..100) between each stored level and the box filter of the level before,
// starting from level 0. `rgba` holds the whole chain; `levels` is 2 or more.
float mip_chain_difference(uint32_t width, uint32_t height, uint32_t levels, const uint8_t* rgba, SimdLevel level);

// Levels scored past this one are not looked at.
inline constexpr uint32_t kMaxLevels = 16;
// Whether a mip_chain_difference score means painted levels.
bool is_hand_made(float score);

// Filters output texels [0, count) rounded down to the kernel's width from
// two input rows whose texel pairs all lie inside, writes them to `out`, adds
// their squared differences from `stored` to `sum`; returns how many it did.
using MipPairsFn = uint32_t (*)(const uint8_t* row0, const uint8_t* row1, const uint8_t* stored, uint8_t* out,
                                uint32_t count, uint64_t& sum);

// mip_chain_difference in steps, for a decoder that writes levels 1 and up
// first and then level 0 in bands of rows: each band is filtered into level 1
// while it is still in the cache, instead of reading the whole of level 0
// back afterwards. The same score, bit for bit.
class MipChainScorer {
 public:
  MipChainScorer(uint32_t width, uint32_t height, uint32_t levels, const uint8_t* rgba, SimdLevel level);
  // Level 0's rows [0, rows) and every later level are written.
  void level0_rows_ready(uint32_t rows);
  // The whole chain is written.
  float finish();

 private:
  uint32_t width_, height_, levels_;
  const uint8_t* rgba_;
  MipPairsFn pairs_;
  TexelBuffer scratch_;
  size_t level1Bytes_ = 0;
  uint32_t level1Rows_ = 0;
  uint64_t level1Sum_ = 0;
};

}  // namespace kestrel::gfx::detail
