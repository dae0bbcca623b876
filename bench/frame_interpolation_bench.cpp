// Frame interpolation's cost beside the time between presents at 4 presents
// per game frame (a field over 4, 4.17 ms): the analysis of a new frame (once
// per game frame) and the rewrite and write-back of its words (once per
// in-between present), on a frame of 600 matrix loads, most of them still
// scenery, some moving on their own, in a stream of realistic size.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "gx/frame_interpolation.h"
#include "runtime/vi.h"

namespace {

constexpr uint32_t kLoads = 600, kMovers = 60;
constexpr size_t kStreamBytes = 4 << 20;
constexpr double kPresentMs = hw::kFieldMs / 4;

// Load k's view matrix on frame `frame`: the camera turning slowly, movers
// sliding.
void placement(uint32_t k, uint32_t frame, float (&m)[12]) {
  const float turn = 0.01f * frame, c = std::cos(turn), s = std::sin(turn);
  const float slide = k < kMovers ? 0.3f * frame * (1 + k % 7) : 0;
  const float x = std::sin(0.37f * k) * 20 + slide, y = std::cos(0.11f * k) * 3, z = -10.0f - (k % 50);
  const float rotated[12] = {c, 0, s, c * x + s * z, 0, 1, 0, y, -s, 0, c, -s * x + c * z};
  std::memcpy(m, rotated, sizeof m);
}

void record(uint32_t frame, FrameStream& stream, FrameMeta& meta) {
  meta.clear();
  stream.assign(kStreamBytes, 0);
  for (uint32_t k = 0; k < kLoads; ++k) {
    MatrixLoad load{};
    load.streamOffset = 64 + k * (kStreamBytes - 128) / kLoads;
    load.slot = static_cast<uint8_t>(3 * (k % 10));
    load.flags = kUsedInPerspective | kDrawHashesSet;
    load.drawHash = 0x1000 + k;
    load.drawHash2 = 0x9000 + k / 4;
    placement(k, frame, load.current);
    for (int i = 0; i < 12; ++i) load.words[i] = std::bit_cast<uint32_t>(load.current[i]);
    for (int row = 0; row < 3; ++row) meta.matrixRowLoad[load.slot + row] = static_cast<int16_t>(k);
    meta.matrixLoads.push_back(load);
  }
  ProjectionLoad projection{};
  projection.streamOffset = 16;
  projection.use = kDrawnToMainTarget;
  const float p[6] = {1.3f + 0.001f * frame, 0, 1.73f + 0.001f * frame, 0, -0.01f, -1.01f};
  for (int i = 0; i < 6; ++i) projection.words[i] = std::bit_cast<uint32_t>(p[i]);
  meta.projectionLoads.push_back(projection);
  meta.lastProjectionLoad = 0;
  meta.frameNumber = frame;
  meta.eligible = 1;
}

void reportPresentShare(benchmark::State& state) {
  state.counters["present_ms"] = kPresentMs;
  state.counters["of_present"] = benchmark::Counter(
      kPresentMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_InterpolationAnalysisPerFrame(benchmark::State& state) {
  FrameStream stream;
  FrameMeta previous, current;
  record(10, stream, previous);
  record(11, stream, current);
  for (auto _ : state) benchmark::DoNotOptimize(analyzeInterpolation(previous, current, true, nullptr));
  if (!current.prepared) state.SkipWithError("the frame was not prepared");
  reportPresentShare(state);
}
BENCHMARK(BM_InterpolationAnalysisPerFrame)->Unit(benchmark::kMicrosecond);

void BM_InterpolationPerInBetweenPresent(benchmark::State& state) {
  FrameStream stream;
  FrameMeta previous, current;
  record(10, stream, previous);
  record(11, stream, current);
  if (!analyzeInterpolation(previous, current, true, nullptr)) state.SkipWithError("the frame was not prepared");
  for (auto _ : state) {
    applyInterpolation(stream, current, 0.5f);
    restoreInterpolation(stream, current);
    benchmark::ClobberMemory();
  }
  reportPresentShare(state);
}
BENCHMARK(BM_InterpolationPerInBetweenPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
