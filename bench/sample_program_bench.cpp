// The real program on the sample disc, started a second time on one data
// folder (warm caches): the time from its start to its first frame presented
// beside the device's own bring-up measured in this process (bare_bringup.h,
// the median of three), their ratio beside its limit of 2, and PSQT_PERF's
// CPU time per game frame of the guest, the bridge, the FIFO processor and the
// render worker over 600 frames, beside the field period, and the steady
// state's hitches per minute and pacing error (p99 beside its 0.5 ms limit),
// with the time in the surface's acquire and present per frame and how many
// hitches lie within it, beside a bare present of a cleared frame (the
// driver's own cost of a present with nothing to draw).
// Needs an X display; runs on lavapipe.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bare_bringup.h"
#include "bench/field_share.h"
#include "tests/src/app/main/sample_program.h"

namespace {

constexpr double kFirstFrameOverBringUpLimit = 2.0;
constexpr int kBringUps = 3;
constexpr int kBarePresents = 60;
// The program's window on the test display (1280x1024).
constexpr int kWindowWidth = 1152, kWindowHeight = 648;

struct Figures {
  double firstFrameMs = 0;
  unsigned frames = 0;
  double guestMs = 0, bridgeMs = 0, fifoMs = 0, renderMs = 0;
  unsigned long long hitches = 0;
  double steadySeconds = 0, hitchesPerMinute = 0, pacingP50Ms = 0, pacingP99Ms = 0;
  double surfaceMs = 0;
  unsigned long long surfaceHitches = 0;
};

// One run until the main loop has shown 600 frames; false when it did not
// get there or end cleanly, or its log lacks a figure.
bool runOnce(const std::filesystem::path& data, Figures& figures, std::string& why) {
  // Tied to the bench: a bench killed outright leaves no game running.
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data, {"PSQT_PERF=1"}, [](const std::string& log) { return qvtest::has(log, "presented 600 frames"); },
      [](pid_t pid) { kill(pid, SIGTERM); }, {}, qvtest::kProgramStall, qvtest::startedTied);
  const std::string& log = run.run.output;
  if (!run.reached || !run.run.exitedWith(0)) {
    why = "the program did not run 600 frames and end cleanly: " +
          log.substr(log.size() - std::min<size_t>(log.size(), 2000));
    return false;
  }
  const size_t first = log.find("first frame presented "), cpu = log.find("frame CPU over "),
               pacing = log.find("pacing over the run: ");
  if (first == std::string::npos || cpu == std::string::npos || pacing == std::string::npos ||
      std::sscanf(log.c_str() + pacing,
                  "pacing over the run: %llu hitches over two fields in %lf s of steady state (%lf per minute); "
                  "pacing error p50 %lf ms, p99 %lf ms over %*u paced presents (limit p99 0.500 ms); the surface's "
                  "acquire and present %lf ms per frame, %llu hitches within it",
                  &figures.hitches, &figures.steadySeconds, &figures.hitchesPerMinute, &figures.pacingP50Ms,
                  &figures.pacingP99Ms, &figures.surfaceMs, &figures.surfaceHitches) != 7 ||
      std::sscanf(log.c_str() + first, "first frame presented %lf ms", &figures.firstFrameMs) != 1 ||
      std::sscanf(log.c_str() + cpu,
                  "frame CPU over %u frames: guest %lf ms, bridge %lf ms, FIFO processor %lf ms, render worker %lf ms",
                  &figures.frames, &figures.guestMs, &figures.bridgeMs, &figures.fifoMs, &figures.renderMs) != 5) {
    why = "the log lacks the first-frame, the frame CPU or the run's pacing line";
    return false;
  }
  return true;
}

struct BareFigures {
  double bringUpMs = 0;  // the median of kBringUps
  double presentMs = 0;  // the median of kBarePresents cleared presents
};

// The bare device's bring-up and present on a window the program's size;
// nullopt when one failed.
std::optional<BareFigures> measureBareDevice() {
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return std::nullopt;
  SDL_Window* window = SDL_CreateWindow("Bring-up", kWindowWidth, kWindowHeight, 0);
  std::vector<double> times;
  for (int i = 0; window && i < kBringUps; ++i) {
    const std::optional<double> ms = qvbench::bareBringUpMs(window);
    if (!ms) break;
    times.push_back(*ms);
  }
  const std::optional<double> presentMs =
      times.size() == kBringUps ? qvbench::bareClearedPresentMs(window, kBarePresents) : std::nullopt;
  if (window) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!presentMs) return std::nullopt;
  std::ranges::sort(times);
  return BareFigures{times[kBringUps / 2], *presentMs};
}

void BM_SampleProgramFirstFrameAndFrameCpu(benchmark::State& state) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  const std::optional<BareFigures> bare = measureBareDevice();
  if (!bare) {
    state.SkipWithError("the bare bring-up or present failed");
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
  state.counters["bringup_ms"] = bare->bringUpMs;
  state.counters["first_frame_ms"] = figures.firstFrameMs;
  state.counters["first_frame_over_bringup"] = figures.firstFrameMs / bare->bringUpMs;
  state.counters["limit_over_bringup"] = kFirstFrameOverBringUpLimit;
  state.counters["frames"] = figures.frames;
  state.counters["guest_ms"] = figures.guestMs;
  state.counters["bridge_ms"] = figures.bridgeMs;
  state.counters["fifo_ms"] = figures.fifoMs;
  state.counters["render_ms"] = figures.renderMs;
  state.counters["field_ms"] = benchfield::kFieldMs;
  state.counters["hitches_per_min"] = figures.hitchesPerMinute;
  // The share of the hitches that lavapipe's own present (its software copy
  // to the window) accounts for: without its time they would not be one.
  state.counters["surface_ms_per_frame"] = figures.surfaceMs;
  state.counters["bare_present_ms"] = bare->presentMs;
  state.counters["hitches_within_surface"] = static_cast<double>(figures.surfaceHitches);
  state.counters["hitches"] = static_cast<double>(figures.hitches);
  state.counters["pacing_p50_ms"] = figures.pacingP50Ms;
  state.counters["pacing_p99_ms"] = figures.pacingP99Ms;
  state.counters["limit_p99_ms"] = 0.5;
}
BENCHMARK(BM_SampleProgramFirstFrameAndFrameCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
