// Hand-made mip detection: filtered levels stay close to box-filtered copies of
// level 0; painted levels do not. Such textures keep their own filtering.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace {

// Mean score (0 to about 100) above which the levels count as painted.
constexpr double kHandMadeThreshold = 15.0;
constexpr uint32_t kMaxLevels = 16;

std::vector<uint8_t> box_filter(const uint8_t* in, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
  std::vector<uint8_t> out(size_t{outW} * outH * 4);
  for (uint32_t y = 0; y < outH; ++y) {
    const uint32_t y0 = std::min(2 * y, inH - 1), y1 = std::min(y0 + 1, inH - 1);
    for (uint32_t x = 0; x < outW; ++x) {
      const uint32_t x0 = std::min(2 * x, inW - 1), x1 = std::min(x0 + 1, inW - 1);
      const uint8_t* a = in + (size_t{y0} * inW + x0) * 4;
      const uint8_t* b = in + (size_t{y0} * inW + x1) * 4;
      const uint8_t* c = in + (size_t{y1} * inW + x0) * 4;
      const uint8_t* d = in + (size_t{y1} * inW + x1) * 4;
      uint8_t* o = out.data() + (size_t{y} * outW + x) * 4;
      for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + d[ch] + 2) >> 2);
    }
  }
  return out;
}

// Root-mean-square byte difference scaled to about 0..100.
float level_difference(const std::vector<uint8_t>& filtered, const uint8_t* stored) {
  double sum = 0.0;
  for (size_t i = 0; i < filtered.size(); ++i) {
    const double d = static_cast<int>(filtered[i]) - static_cast<int>(stored[i]);
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(filtered.size())) / 2.56);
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
