/*
 * Gathers timings and checks around the main loop's presents and turns them into log lines.
 * PerfStats keeps two spans at once: a window of about a second, cleared by maybeLog, and the
 * whole run in run_, which survives each clearing until logRun prints it. InterpDiagnostics hashes
 * buffers before the presents and compares them afterwards, and MemWatch likewise needs before
 * called ahead of after. Times are steady nanosecond counts, with 0 standing for "not yet".
 */
#include "app/main/loop_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "app/main/switches.h"
#include "platform/process.h"
#include "runtime/fnv.h"
#include "runtime/log.h"
#include "runtime/trace.h"
#include "runtime/vi.h"
#include "util/file_util.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr double kHitchMs = 2 * hw::kFieldMs;

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The value at fraction q of the sorted errors.
double percentileMs(std::vector<int64_t>& values, double q) {
  // The index is clamped to the last value: 10 values at q 0.99 give index 9, the largest.
  // nth_element reorders the caller's vector, so pass a copy where order or constness matters.
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
  return ms(values[at]);
}

}  // namespace

double RunPacing::hitchesPerMinute() const {
  // steadyFrom lies a second ahead of the first frame, so lastAt can still be before it; the rate
  // is then 0. Three hitches in 90 s give 2 per minute.
  const double minutes = steadyFrom != 0 && lastAt > steadyFrom ? (lastAt - steadyFrom) / 60e9 : 0;
  return minutes > 0 ? static_cast<double>(hitches) / minutes : 0;
}

uint64_t interpVerifyHash(const uint8_t* bytes, uint32_t count) {
  Fnv1a64 hash(0x14650fb0739d0383ull);
  hash.update(std::span(bytes, count));
  return hash.value();
}

void PerfStats::notePresent(int64_t now) {
  // Only the first present opens a window here; later windows are opened by maybeLog.
  if (windowStart_ == 0) {
    windowStart_ = now;
    cpuAtWindowStart_ = diag::mainThreadCpuMs();
  }
  if (lastPresentAt_ != 0) longestPresentGapMs_ = std::max(longestPresentGapMs_, ms(now - lastPresentAt_));
  lastPresentAt_ = now;
  ++presents_;
}

void PerfStats::noteFrameShown(int64_t now, int64_t lastPresent, double arrivalMs, const PresentTimes& t,
                               size_t streamBytes, int64_t surfaceTotalNs) {
  ++frames_;
  if (run_.steadyFrom == 0) run_.steadyFrom = now + kSecondNs;
  run_.lastAt = now;
  // The library's total only grows, so this frame's share is the difference from the last one. It
  // is brought up to date before the return below, or the next frame would be charged for this
  // one's time too.
  const int64_t surfaceNs = surfaceTotalNs - run_.surfaceTotalAt;
  run_.surfaceTotalAt = surfaceTotalNs;
  if (lastPresent == 0) return;
  const double gap = ms(now - lastPresent);
  if (run_.steady(now)) {
    ++run_.frames;
    run_.surfaceNs += surfaceNs;
    if (gap > kHitchMs) {
      ++run_.hitches;
      // The hitch is put down to the surface when the gap without its calls fits in two fields:
      // with a 16.68 ms field, a 40 ms gap holding 10 ms of surface time leaves 30 ms and counts.
      if (gap - ms(surfaceNs) <= kHitchMs) ++run_.surfaceHitches;
    }
  }
  longestFrameGapMs_ = std::max(longestFrameGapMs_, gap);
  if (gap > 20) ++over20_;
  // This line and the 20 ms count use fixed limits and also cover the first second, unlike the
  // hitch totals above.
  if (gap > 30) {
    logMessage(kLogInfo,
               "hitch %.1f ms: game frame came %.1f ms after the last present; begin %.1f, process %.1f, end %.1f ms "
               "(%zu KB)",
               gap, arrivalMs, ms(t.t1 - t.t0), ms(t.t3 - t.t1), ms(t.t4 - t.t3), streamBytes / 1024);
  }
}

void PerfStats::notePacingError(int64_t errorNs) {
  pacingErrors_.push_back(errorNs);
  // The error carries no clock reading of its own, so the last noted present decides whether the
  // steady state has begun.
  if (run_.steady(lastPresentAt_)) run_.errors.push_back(errorNs);
}

void PerfStats::maybeLog(int64_t now, bool inMatch) {
  if (windowStart_ == 0 || now - windowStart_ < kSecondNs) return;
  const double cpu = diag::mainThreadCpuMs();
  logMessage(kLogInfo,
             "pacing: %d frames/s, longest gap %.1f ms, %d over 20 ms, %d presents/s (longest %.1f ms), game CPU "
             "%.2f ms/frame%s; %.1f hitches over two fields per minute of steady state",
             frames_, longestFrameGapMs_, over20_, presents_, longestPresentGapMs_,
             frames_ > 0 ? (cpu - cpuAtWindowStart_) / frames_ : 0.0, inMatch ? " (match)" : "",
             run_.hitchesPerMinute());
  // percentileMs may reorder these errors in place, as they are dropped just below.
  if (!pacingErrors_.empty()) {
    const size_t count = pacingErrors_.size();
    const double p50 = percentileMs(pacingErrors_, 0.50), p99 = percentileMs(pacingErrors_, 0.99);
    logMessage(kLogInfo, "pacing error: p50 %.3f ms, p99 %.3f ms over %zu paced presents (limit p99 0.500 ms)", p50,
               p99, count);
  }
  const int64_t lastPresent = lastPresentAt_;
  // The run's totals are set aside before the reset wipes every field, then put back. The last
  // present is kept too, so a gap across two windows is still measured, and the CPU reading taken
  // above starts the new window so that no time falls between them.
  RunPacing run = std::move(run_);
  *this = PerfStats{};
  windowStart_ = now;
  lastPresentAt_ = lastPresent;
  cpuAtWindowStart_ = cpu;
  run_ = std::move(run);
}

void PerfStats::logRun() const {
  // Copied because percentileMs reorders its input and this method is const.
  std::vector<int64_t> errors = run_.errors;
  const double p50 = percentileMs(errors, 0.50), p99 = percentileMs(errors, 0.99);
  const double seconds = run_.lastAt > run_.steadyFrom ? (run_.lastAt - run_.steadyFrom) / 1e9 : 0;
  logMessage(kLogInfo,
             "pacing over the run: %llu hitches over two fields in %.1f s of steady state (%.1f per minute); pacing "
             "error p50 %.3f ms, p99 %.3f ms over %zu paced presents (limit p99 0.500 ms); the surface's acquire "
             "and present %.2f ms per frame, %llu hitches within it",
             static_cast<unsigned long long>(run_.hitches), seconds, run_.hitchesPerMinute(), p50, p99,
             run_.errors.size(), run_.frames > 0 ? ms(run_.surfaceNs) / static_cast<double>(run_.frames) : 0.0,
             static_cast<unsigned long long>(run_.surfaceHitches));
}

void KestrelTimings::add(const PresentTimes& t) {
  beginMs_ += ms(t.t1 - t.t0);
  processMs_ += ms(t.t3 - t.t1);
  endMs_ += ms(t.t4 - t.t3);
}

void KestrelTimings::endIteration(uint64_t iterations, bool log) {
  // The sums are cleared every 100th iteration even when nothing is logged, so a line never
  // averages more than the span it divides by.
  if (iterations % 100 != 0) return;
  if (log) {
    logMessage(kLogInfo, "kestrel: begin %.1f ms, process %.1f ms, end %.1f ms per frame", beginMs_ / 100,
               processMs_ / 100, endMs_ / 100);
  }
  *this = KestrelTimings{};
}

InterpolationStats* InterpDiagnostics::statsOrNull() {
  // The switch is read at the first call and kept for the process. maybeLog uses the null result
  // as its own off test.
  static const bool on = switchSet("PSQT_INTERP_STATS");
  return on ? &stats_ : nullptr;
}

void InterpDiagnostics::check(const FrameStream& stream, const FrameMeta& current) {
  static const bool on = switchSet("PSQT_INTERP_CHECK");
  // Unlike stats_, this total is not cleared by maybeLog, so the logged offset errors cover the
  // run so far.
  if (on && current.eligible == 1) mismatches_ += countInterpolationMismatches(stream, current);
}

namespace {
bool verifying() {
  static const bool on = switchSet("PSQT_INTERP_VERIFY");
  return on;
}
}  // namespace

void InterpDiagnostics::hashBuffers(const FrameMeta& current) {
  // Cleared first, so hashes of an earlier frame are never compared with this one's buffers.
  hashes_.clear();
  if (!verifying()) return;
  for (const VerifyBuffer& b : current.verifyBuffers)
    hashes_.push_back(interpVerifyHash(reinterpret_cast<const uint8_t*>(b.pointer), b.size));
}

void InterpDiagnostics::compareBuffers(const FrameMeta& current) {
  if (!verifying()) return;
  // Hashes and buffers are paired by position, so both calls need the same frame's list; the
  // memory behind each pointer is read again and must still be readable.
  for (size_t i = 0; i < hashes_.size() && i < current.verifyBuffers.size(); ++i) {
    const VerifyBuffer& b = current.verifyBuffers[i];
    ++hashedBuffers_;
    if (interpVerifyHash(reinterpret_cast<const uint8_t*>(b.pointer), b.size) != hashes_[i]) ++changedBuffers_;
  }
}

void InterpDiagnostics::maybeLog(int64_t now, uint32_t kPrime) {
  if (!statsOrNull()) return;
  // The first call only starts the clock, so the first line comes a second later at the earliest.
  if (lastLine_ == 0) lastLine_ = now;
  if (now - lastLine_ < kSecondNs) return;
  lastLine_ = now;
  const InterpolationStats& s = stats_;
  const double n = s.interpolated ? static_cast<double>(s.interpolated) : 0;
  // Load and draw figures are averages over interpolated frames, and 0 when there were none; the
  // prepare time is divided by all frames instead.
  const auto per = [n](uint64_t sum) { return n > 0 ? static_cast<double>(sum) / n : 0.0; };
  logMessage(kLogInfo,
             "interp: K %d, %u frames, %u interpolated, %u cuts, %u no consensus, %u ineligible; per frame %.0f "
             "matched, %.0f camera, %.0f untouched loads, %.1f unkeyed 3D draws; prepare %.2f ms; offset errors "
             "%llu; buffers changed %llu of %llu",
             static_cast<int>(kPrime), s.frames, s.interpolated, s.cuts, s.noConsensus, s.ineligible,
             per(s.matchedLoads), per(s.cameraLoads), per(s.untouchedLoads), per(s.unkeyedDraws),
             s.frames ? s.prepareMs / s.frames : 0.0, static_cast<unsigned long long>(mismatches_),
             static_cast<unsigned long long>(changedBuffers_), static_cast<unsigned long long>(hashedBuffers_));
  stats_ = InterpolationStats{};
}

void MemWatch::before() { before_ = platform::workingSetBytes(); }

void MemWatch::after(uint64_t iterations, const FrameStream& stream) {
  const uint64_t now = platform::workingSetBytes();
  // The first test also guards the unsigned subtraction, which would wrap to a huge growth if the
  // working set shrank. Growth of exactly 256 MiB is still let pass.
  if (now <= before_ || now - before_ <= 0x10000000) return;
  logMessage(kLogError, "frame %llu grew the process by %zu MB (%zu bytes of commands); saved build/leakframe.bin",
             static_cast<unsigned long long>(iterations), static_cast<size_t>((now - before_) >> 20), stream.size());
  write_file("build/leakframe.bin", stream);
}
