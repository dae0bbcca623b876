#include "kestrel/gfx/render_target_layout.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace kestrel::gfx {

namespace {

// x86-64 is little-endian, so the values are stored as they lie in memory.
template <typename T>
uint8_t* put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
  return at + sizeof(T);
}

}  // namespace

void RenderTargetLayout::compute_hash() {
  uint8_t bytes[4 + 8 * 5 + 4 + 4];
  uint8_t* at = put(bytes, colorCount);
  const uint32_t used = std::min<uint32_t>(colorCount, uint32_t(colorTargets.size()));
  for (uint32_t i = 0; i < used; ++i) {
    at = put(at, colorTargets[i].kind);
    at = put(at, colorTargets[i].format);
  }
  at = put(at, depthFormat);
  at = put(at, sampleCount);
  hash = XXH3_64bits(bytes, size_t(at - bytes));
}

}  // namespace kestrel::gfx
