// Encoding a 640 x 480 picture: the player's screenshot (libpng, level 6) and
// a test frame shot (stored blocks), each beside a memcpy of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL3/SDL_error.h>

#include "tests/support/temp_dir.h"
#include "ui/frame_shot_png.h"
#include "ui/screenshots.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

std::vector<uint8_t> picture(size_t bytesPerPixel) {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * bytesPerPixel);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 2654435761u) >> 13 & 0x3F);
  return p;
}

// Each picture is removed untimed: one left in place would make the next take
// a longer search for a free name.
void BM_ScreenshotPngLevel6(benchmark::State& state) {
  const std::vector<uint8_t> rgba = picture(4);
  const qvtest::TempDir folder;
  for (auto _ : state) {
    const std::string name = ui::writePng(folder.path(), "shot", rgba.data(), kWidth, kHeight);
    if (name.empty()) {
      state.SkipWithError((std::string("cannot write the picture: ") + SDL_GetError()).c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(folder / name);
    state.ResumeTiming();
  }
  state.SetLabel("limit: the writer thread, not the frame; compare BM_PictureMemcpy");
}
BENCHMARK(BM_ScreenshotPngLevel6)->Unit(benchmark::kMillisecond);

void BM_FrameShotMinimalPng(benchmark::State& state) {
  const std::vector<uint8_t> rgb = picture(3);
  for (auto _ : state) benchmark::DoNotOptimize(ui::minimalPngBytes(rgb));
  state.SetLabel("limit: compare BM_PictureMemcpy");
}
BENCHMARK(BM_FrameShotMinimalPng)->Unit(benchmark::kMillisecond);

void BM_PictureMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> rgba = picture(4);
  std::vector<uint8_t> copy(rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), rgba.data(), rgba.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PictureMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
