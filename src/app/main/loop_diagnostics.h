#pragma once
// The main loop's diagnostic lines: PSQT_PERF (present gaps, hitches, the
// pacing error against its targets, the library's frame calls),
// PSQT_INTERP_STATS with PSQT_INTERP_CHECK and PSQT_INTERP_VERIFY, and
// PSQT_MEMWATCH. They only log. Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "gx/frame_interpolation.h"

// FNV-1a 64 with its own offset basis over the bytes.
uint64_t interpVerifyHash(const uint8_t* bytes, uint32_t count);

// One present's clock readings: before and after begin, before and after end.
struct PresentTimes {
  int64_t t0 = 0, t1 = 0, t3 = 0, t4 = 0;
};

// The run's steady state, from a second after the first frame shown: frame
// gaps over two fields and every paced present's error, for PSQT_PERF's
// per-second and closing lines.
struct RunPacing {
  int64_t steadyFrom = 0;  // 0 until the first frame is shown
  int64_t lastAt = 0;      // the last frame shown
  uint64_t hitches = 0;
  // The driver's surface calls (acquire and present) in the steady state: their
  // time, the frames it spans, and the hitches that would not be one without it.
  int64_t surfaceNs = 0, surfaceTotalAt = 0;
  uint64_t frames = 0, surfaceHitches = 0;
  std::vector<int64_t> errors;
  bool steady(int64_t now) const { return steadyFrom != 0 && now >= steadyFrom; }
  double hitchesPerMinute() const;
};

// PSQT_PERF: gaps between presents and between game frames, hitches, and once
// per second the pacing line and the pacing error's p50 and p99; at the end
// the run's steady-state hitches per minute and pacing error.
class PerfStats {
 public:
  // Every present of a shown frame (menu closed).
  void notePresent(int64_t now);
  // The last present of a frame: `lastPresent` is the previous frame's (0 none),
  // `arrivalMs` how long after it this frame came, `surfaceTotalNs` the
  // library's running total of time in the surface's calls.
  void noteFrameShown(int64_t now, int64_t lastPresent, double arrivalMs, const PresentTimes& times,
                      size_t streamBytes, int64_t surfaceTotalNs);
  // A paced present woke `errorNs` after its target.
  void notePacingError(int64_t errorNs);
  // Logs and resets once a second has passed since the window began.
  void maybeLog(int64_t now, bool inMatch);
  // "pacing over the run: ..." once the loop has ended.
  void logRun() const;

 private:
  int64_t windowStart_ = 0;
  int64_t lastPresentAt_ = 0;
  int frames_ = 0, presents_ = 0, over20_ = 0;
  double longestFrameGapMs_ = 0, longestPresentGapMs_ = 0;
  double cpuAtWindowStart_ = 0;
  std::vector<int64_t> pacingErrors_;
  RunPacing run_;
};

// The library's begin, process and end times summed over 100 iterations.
class KestrelTimings {
 public:
  void add(const PresentTimes& times);
  // On the last present of every iteration; logs every 100th when `log`.
  void endIteration(uint64_t iterations, bool log);

 private:
  double beginMs_ = 0, processMs_ = 0, endMs_ = 0;
};

// PSQT_INTERP_STATS, PSQT_INTERP_CHECK and PSQT_INTERP_VERIFY.
class InterpDiagnostics {
 public:
  InterpolationStats* statsOrNull();  // the record analyzeInterpolation fills, or null
  void check(const FrameStream& stream, const FrameMeta& current);
  void hashBuffers(const FrameMeta& current);  // before the presents
  void compareBuffers(const FrameMeta& current);  // after them
  // Once per second with PSQT_INTERP_STATS.
  void maybeLog(int64_t now, uint32_t kPrime);

 private:
  InterpolationStats stats_;
  uint64_t mismatches_ = 0, changedBuffers_ = 0, hashedBuffers_ = 0;
  std::vector<uint64_t> hashes_;
  int64_t lastLine_ = 0;
};

// PSQT_MEMWATCH: the working set around one present; a growth of more than
// 256 MiB is logged and the frame's commands are saved for a look.
class MemWatch {
 public:
  void before();
  void after(uint64_t iterations, const FrameStream& stream);

 private:
  uint64_t before_ = 0;
};
