#pragma once
// Fog range adjustment as a per-column table: the factor the fragment stage
// multiplies its fog input by at each framebuffer column. The tables depend
// only on the fog range registers, the viewport and the target width, so the
// last 32 are kept for the process. FIFO processor thread.
#include <cstdint>
#include <vector>

namespace kestrel::gx {

struct FogRangeKey {
  uint16_t k[10] = {};       // fog range factors as stored
  float center = 0;          // fog range centre in the target's horizontal clip space
  float viewportWidth = 1;   // max(1, scaled viewport width)
  uint32_t targetWidth = 0;  // current render target width
};
static_assert(sizeof(FogRangeKey) == 32);

// The fog range centre of GXState in the target's horizontal clip space.
float fog_range_center();

// Factors compared bytewise, floats as numbers (a NaN never matches).
bool same_fog_range_key(const FogRangeKey& a, const FogRangeKey& b);
// The key for GXState and a target `targetWidth` pixels wide.
FogRangeKey fog_range_key(uint32_t targetWidth);
// The cached table of `key` (targetWidth floats), computed on a miss; a miss
// with 32 tables cached drops the oldest.
const std::vector<float>& fog_range_table(const FogRangeKey& key);

}  // namespace kestrel::gx
