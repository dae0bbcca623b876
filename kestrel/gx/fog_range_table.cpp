/*
 * Turns the fog range registers and viewports in g_gxState into one float per target column.
 * fog_range_key snapshots the inputs; fog_range_table searches the cache with that key and runs
 * compute_table only on a miss. The cache is one static deque without a lock, so calls must not
 * overlap.
 */
#include "kestrel/gx/fog_range_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {
namespace {

constexpr size_t kCachedTables = 32;

struct CachedTable {
  FogRangeKey key;
  std::vector<float> table;
};

// Insertion order, oldest first. Freed at exit.
std::deque<CachedTable>& table_cache() {
  static std::deque<CachedTable> cache;
  return cache;
}

std::vector<float> compute_table(const FogRangeKey& key) {
  // The two 12-bit factors of each register in the console's order.
  float t[10];
  for (int j = 0; j < 5; ++j) {
    t[2 * j] = key.k[2 * j + 1] / 64.0f;
    t[2 * j + 1] = key.k[2 * j] / 64.0f;
  }
  std::vector<float> table(key.targetWidth);
  for (uint32_t i = 0; i < key.targetWidth; ++i) {
    const float x = 2 * (i + 0.5f) / key.viewportWidth - 1 - key.center;
    // A NaN viewport from the guest must not index past the factors.
    const float s = std::isnan(x) ? 0.0f : std::clamp(9 - 9 * std::fabs(x), 0.0f, 9.0f);
    // s falls from 9 at the centre to 0 at |x| >= 1: x = 0.5 gives 4.5, an even blend of t[4] and
    // t[5].
    const int j = int(std::floor(s));
    // At s = 9, j + 1 would index past t.
    const int j1 = std::min(j + 1, 9);
    const float u = s - float(j);
    // The floor keeps the division finite when the blended factor is zero.
    const float kk = std::max(0.000001f, (1 - u) * t[j] + u * t[j1]);
    table[i] = std::sqrt(x * x + kk * kk) / kk;
  }
  return table;
}

}  // namespace

bool same_fog_range_key(const FogRangeKey& a, const FogRangeKey& b) {
  return std::memcmp(a.k, b.k, sizeof(a.k)) == 0 && a.center == b.center && a.viewportWidth == b.viewportWidth &&
         a.targetWidth == b.targetWidth;
}

float fog_range_center() {
  const GXState& g = g_gxState;
  const Viewport &v = g.viewport, &s = g.scaledViewport;
  return 2 * (g.fogRangeCenter - v.x) / std::max(1.0f, v.width) - 1 + 2 * s.x / std::max(1.0f, s.width);
}

FogRangeKey fog_range_key(uint32_t targetWidth) {
  const GXState& g = g_gxState;
  FogRangeKey key;
  std::copy(std::begin(g.fogRangeK), std::end(g.fogRangeK), key.k);
  key.center = fog_range_center();
  key.viewportWidth = std::max(1.0f, g.scaledViewport.width);
  key.targetWidth = targetWidth;
  return key;
}

const std::vector<float>& fog_range_table(const FogRangeKey& key) {
  std::deque<CachedTable>& cache = table_cache();
  for (const CachedTable& entry : cache)
    if (same_fog_range_key(entry.key, key)) return entry.table;
  // Popping the front leaves references to the other entries valid, so a returned table survives
  // at least 31 further misses.
  if (cache.size() == kCachedTables) cache.pop_front();
  return cache.emplace_back(CachedTable{key, compute_table(key)}).table;
}

}  // namespace kestrel::gx
