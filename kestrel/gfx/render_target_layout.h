#pragma once
// The format signature pipelines are compiled for: colour targets, depth
// format and sample count of a pass. Sizes are kept but not hashed, so passes
// that differ only in size share pipelines. Any thread.
#include <array>
#include <cstdint>

namespace kestrel::gfx {

enum RenderTargetKind : uint8_t {
  RenderTargetKind_Main = 0,
  RenderTargetKind_AuxiliaryNormal = 1,
  RenderTargetKind_Empty = 2,
};

struct RenderTargetLayout {
  struct ColorTarget {
    uint8_t kind = RenderTargetKind_Empty;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  uint64_t hash = 0;
  uint32_t colorCount = 0;
  std::array<ColorTarget, 8> colorTargets{};
  uint32_t depthFormat = 0;  // 0: none
  uint32_t sampleCount = 1;

  // XXH3-64 (seed 0) over the little-endian colour count, kind and format of
  // each used target, depth format and sample count; stored in `hash`.
  void compute_hash();
};

}  // namespace kestrel::gfx
