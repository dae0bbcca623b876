#pragma once
// A whole frame's work beside the time the game's frame has: one NTSC field.
// "field_ms" is the period, "of_field" the share of it one iteration takes.
#include <benchmark/benchmark.h>

#include "runtime/vi.h"

namespace benchfield {

inline constexpr double kFieldMs = hw::kFieldMs;

// For a benchmark whose iteration is one frame (timed in real time where
// other threads share the work).
inline void reportFieldShare(benchmark::State& state) {
  state.counters["field_ms"] = kFieldMs;
  state.counters["of_field"] = benchmark::Counter(kFieldMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

}  // namespace benchfield
