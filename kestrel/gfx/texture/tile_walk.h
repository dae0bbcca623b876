#pragma once
// Internal: the walk over a GX level's tiles shared by the fast decoders.
// Whole tiles go straight into the output rows; tiles cut by the right or
// bottom edge go through a small scratch tile.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel::gfx::detail {

// run(first tile bytes, tile count, first output texel, output row stride in
// texels) writes that many whole TW x TH tiles side by side; tile(tile bytes,
// first output texel, stride) writes one. `run` is called once per tile row.
template <uint32_t TW, uint32_t TH, uint32_t Bytes, typename T, typename RunFn, typename TileFn>
inline void walk_tile_rows(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* out, RunFn run,
                           TileFn tile) {
  T* dst = reinterpret_cast<T*>(out);
  const uint32_t tilesX = (width + TW - 1) / TW;
  const uint32_t tilesY = (height + TH - 1) / TH;
  const uint32_t wholeX = width / TW;
  for (uint32_t ty = 0; ty < tilesY; ++ty) {
    const uint32_t y0 = ty * TH;
    const uint32_t rows = std::min(TH, height - y0);
    T* rowBase = dst + size_t{y0} * width;
    uint32_t tx = 0;
    if (rows == TH && wholeX != 0) {
      run(src, wholeX, rowBase, size_t{width});
      src += size_t{wholeX} * Bytes;
      tx = wholeX;
    }
    for (; tx < tilesX; ++tx, src += Bytes) {
      T scratch[TW * TH];
      tile(src, scratch, size_t{TW});
      const uint32_t x0 = tx * TW;
      const uint32_t cols = std::min(TW, width - x0);
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(rowBase + size_t{r} * width + x0, scratch + r * TW, cols * sizeof(T));
      }
    }
  }
}

// The same walk with `step` writing Step whole tiles side by side at once
// (wider stores) and `tile` the ones left over.
template <uint32_t TW, uint32_t TH, uint32_t Bytes, uint32_t Step, typename T, typename StepFn, typename TileFn>
inline void walk_tile_steps(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* out, StepFn step,
                            TileFn tile) {
  const auto run = [step, tile](const uint8_t* s, uint32_t count, T* o, size_t stride) {
    uint32_t i = 0;
    for (; i + Step <= count; i += Step, s += Step * Bytes, o += Step * TW) step(s, o, stride);
    for (; i < count; ++i, s += Bytes, o += TW) tile(s, o, stride);
  };
  walk_tile_rows<TW, TH, Bytes, T>(src, width, height, out, run, tile);
}

// The same walk with `groupFn` writing Group whole tiles at once and `tileFn`
// one, for RGBA8 output; direct calls, so a level decoder's flatten pulls them in.
template <uint32_t TW, uint32_t TH, uint32_t Bytes, uint32_t Group, auto groupFn, auto tileFn>
inline void walk_tile_groups(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* out) {
  walk_tile_steps<TW, TH, Bytes, Group, uint32_t>(
      src, width, height, out, [](const uint8_t* t, uint32_t* o, size_t stride) { groupFn(t, o, stride); },
      [](const uint8_t* t, uint32_t* o, size_t stride) { tileFn(t, o, stride); });
}

// The same walk with one tile at a time.
template <uint32_t TW, uint32_t TH, uint32_t Bytes, typename T, typename TileFn>
inline void walk_tiles(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* out, TileFn tile) {
  walk_tile_steps<TW, TH, Bytes, 1, T>(src, width, height, out, tile, tile);
}

}  // namespace kestrel::gfx::detail
