// The real program on the sample disc, started a second time on one data
// folder (warm caches): the time from its start to its first frame presented,
// beside the 0.5 s limit, and PSQT_PERF's CPU time per game frame of the
// guest, the bridge, the FIFO processor and the render worker over 600
// frames, beside the field period. Needs an X display; runs on lavapipe.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/field_share.h"
#include "tests/src/app/main/sample_program.h"

namespace {

constexpr double kFirstFrameLimitMs = 500;

struct Figures {
  double firstFrameMs = 0;
  unsigned frames = 0;
  double guestMs = 0, bridgeMs = 0, fifoMs = 0, renderMs = 0;
};

// One run until the main loop has shown 600 frames; false when it did not
// get there or end cleanly, or its log lacks a figure.
bool runOnce(const std::filesystem::path& data, Figures& figures, std::string& why) {
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data, {"PSQT_PERF=1"}, [](const std::string& log) { return qvtest::has(log, "presented 600 frames"); });
  const std::string& log = run.run.output;
  if (!run.reached || !run.run.exitedWith(0)) {
    why = "the program did not run 600 frames and end cleanly: " +
          log.substr(log.size() - std::min<size_t>(log.size(), 2000));
    return false;
  }
  const size_t first = log.find("first frame presented "), cpu = log.find("frame CPU over ");
  if (first == std::string::npos || cpu == std::string::npos ||
      std::sscanf(log.c_str() + first, "first frame presented %lf ms", &figures.firstFrameMs) != 1 ||
      std::sscanf(log.c_str() + cpu,
                  "frame CPU over %u frames: guest %lf ms, bridge %lf ms, FIFO processor %lf ms, render worker %lf ms",
                  &figures.frames, &figures.guestMs, &figures.bridgeMs, &figures.fifoMs, &figures.renderMs) != 5) {
    why = "the log lacks the first-frame or the frame CPU line";
    return false;
  }
  return true;
}

void BM_SampleProgramFirstFrameAndFrameCpu(benchmark::State& state) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  qvtest::TempDir data;
  Figures figures;
  std::string why;
  if (!runOnce(data.path(), figures, why)) {  // warms the shader, pipeline and file caches
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!runOnce(data.path(), figures, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(figures.firstFrameMs / 1000);
  }
  state.counters["first_frame_ms"] = figures.firstFrameMs;
  state.counters["limit_ms"] = kFirstFrameLimitMs;
  state.counters["frames"] = figures.frames;
  state.counters["guest_ms"] = figures.guestMs;
  state.counters["bridge_ms"] = figures.bridgeMs;
  state.counters["fifo_ms"] = figures.fifoMs;
  state.counters["render_ms"] = figures.renderMs;
  state.counters["field_ms"] = benchfield::kFieldMs;
}
BENCHMARK(BM_SampleProgramFirstFrameAndFrameCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
