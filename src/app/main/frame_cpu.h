#pragma once
// PSQT_PERF's closing line: the CPU time each part of the frame path took per
// game frame, from a reading after the first frames (shader and texture
// set-up) to the end of the main loop, beside the field period. The parts:
// the guest (its threads, less the bridge's share of them), the bridge
// (splitting the guest's GX commands and turning them into the frame
// stream, on the guest's threads), the FIFO processor and the render worker.
// Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_platform.h"

namespace framecpu {

// CPU milliseconds of each part; nullopt where no thread of that name lives.
struct Reading {
  uint32_t frames = 0;  // game frames the bridge had ended
  std::optional<double> guestMs, fifoMs, renderMs;
  double bridgeMs = 0;
};
Reading readingOf(const std::vector<platform::ThreadCpuTime>& threads, uint32_t frames, double bridgeMs);
// "frame CPU over N frames: guest ... ms, bridge ... ms, ..." per frame, from
// `first` to `last`.
std::string figuresLine(const Reading& first, const Reading& last);

// Before the game thread starts: with PSQT_PERF set, the bridge's time is
// counted from then on.
void start();
// Every shown frame, with the frames shown so far.
void noteFrameShown(uint64_t shown);
// After the main loop: logs the line once there is a first reading.
void logFigures();

}  // namespace framecpu
