// The spike detector: explains a slow frame with the samples taken during
// it, and a missing frame with the guest threads' state.
#include "runtime/diag_spikes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/thread_sampler.h"
#include "runtime/diag_gate.h"
#include "runtime/diag_threads.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "runtime/trace.h"

namespace diag {

namespace {

// How long samples are kept. A frame longer than 2 s is therefore explained by its last 2 s alone.
constexpr int64_t kWindowNs = 2'000'000'000;
// A gap counts as a missing frame between this limit and the next one; a pass that first sees it
// at 1 s or later dumps nothing. The log text in pass() spells out the 80 ms, so the two have to
// change together.
constexpr int64_t kMissingFrameNs = 80'000'000;
constexpr int64_t kMissingFrameEndNs = 1'000'000'000;
// At this pause a 30 ms frame gets at most about 75 samples, and the 2 s window holds about 5,000.
constexpr long long kPassIntervalNs = 400'000;
// Slow-frame reports before the detector stops for good; missing-frame dumps don't count towards
// it.
constexpr int kMaxReports = 200;

// Copies the pairs out, so the result stays valid after the histogram is gone.
template <typename Key>
std::vector<std::pair<Key, uint32_t>> highest_counts(const std::unordered_map<Key, uint32_t>& histogram, size_t limit) {
  std::vector<std::pair<Key, uint32_t>> entries(histogram.begin(), histogram.end());
  const size_t kept = std::min(limit, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<long>(kept), entries.end(),
                    [](const auto& a, const auto& b) { return a.second > b.second; });
  entries.resize(kept);
  return entries;
}

// `total` must not be zero. An entry takes at most 14 characters while no count exceeds the total,
// which fits the buffer.
std::string guestColumn(const std::unordered_map<uint32_t, uint32_t>& histogram, uint32_t total) {
  std::string text;
  char entry[32];
  for (const auto& [address, count] : highest_counts(histogram, 8)) {
    std::snprintf(entry, sizeof entry, " %08X %.0f%%", address, count * 100.0 / total);
    text += entry;
  }
  return text;
}

// `width` cuts long names. An entry needs width + 8 bytes with its terminator, so widths above 88
// could lose the percentage in the 96-byte buffer.
std::string nameColumn(const std::unordered_map<std::string, uint32_t>& histogram, size_t limit, int width,
                       uint32_t total) {
  std::string text;
  char entry[96];
  for (const auto& [name, count] : highest_counts(histogram, limit)) {
    std::snprintf(entry, sizeof entry, " %.*s %.0f%%;", width, name.c_str(), count * 100.0 / total);
    text += entry;
  }
  return text;
}

}  // namespace

// `count` is the number of entries written so far, and the newest sits one behind it: a count of
// 64 gives slot 63, 65 wraps to slot 0. An empty ring gives 0. The ring's thread may write between
// the two loads, which a statistical sample can tolerate.
uint32_t latestEntry(const TraceRing& ring) {
  const uint32_t count = __atomic_load_n(&ring.count, __ATOMIC_RELAXED);
  return count == 0 ? 0 : __atomic_load_n(&ring.entries[(count - 1) % 64], __ATOMIC_RELAXED);
}

const TraceRing* findMainRing() { return findRegisteredRing("main"); }

// Starting from the current frame count and time keeps a frame that ended earlier from being taken
// for a new one. A time of 0 means no frame yet.
SpikeDetector::SpikeDetector(double thresholdMs, bool deep, int64_t frameTime, uint64_t frameCount,
                             std::function<void()> dump)
    : thresholdMs_(thresholdMs),
      deep_(deep),
      lastFrameTime_(frameTime),
      lastFrameCount_(frameCount),
      dump_(std::move(dump)) {}

// The new sample goes in before the frame check, so a report can include it. A frame's length is
// the distance between two observed frame times: with a threshold of 20 ms, times of 100 and 133
// ms give 33 ms and a report on the samples between them. Frames that end within one pass interval
// are measured as one. Returns false once the report limit is reached.
bool SpikeDetector::pass(const SpikeSample& sample, uint64_t frameCount, int64_t frameTime) {
  const int64_t now = sample.time;
  samples_.push_back(sample);
  while (!samples_.empty() && now - samples_.front().time > kWindowNs) samples_.pop_front();

  // Once per gap, however many passes see it.
  const int64_t since = now - lastFrameTime_;
  if (lastFrameTime_ != 0 && lastFrameCount_ != reportedMissing_ && since > kMissingFrameNs &&
      since < kMissingFrameEndNs) {
    reportedMissing_ = lastFrameCount_;
    logMessage(kLogInfo, "spike: no frame for 80 ms, guest threads:");
    if (dump_) dump_();
  }

  if (frameCount != lastFrameCount_) {
    // The first frame has no predecessor to measure from, so it gets length 0 and just sets the
    // starting point.
    const double lengthMs = lastFrameTime_ == 0 ? 0 : (frameTime - lastFrameTime_) / 1e6;
    if (lengthMs > thresholdMs_) {
      report(lengthMs, lastFrameTime_, frameTime);
      ++reports_;
    }
    lastFrameCount_ = frameCount;
    lastFrameTime_ = frameTime;
  }
  return reports_ < kMaxReports;
}

void SpikeDetector::report(double lengthMs, int64_t from, int64_t to) const {
  std::unordered_map<uint32_t, uint32_t> main, other;
  std::unordered_map<std::string, uint32_t> native, inclusive;
  SymbolNames name;
  uint32_t taken = 0;
  for (const SpikeSample& sample : samples_) {
    // Both ends are inclusive, so a sample exactly on a frame boundary counts for both frames.
    if (sample.time < from || sample.time > to) continue;
    ++taken;
    ++main[sample.main];
    if (sample.other != 0) ++other[sample.other];
    ++native[name(sample.pc)];
    if (!deep_) continue;
    // The set counts a function once per sample however often it recurs on the stack: A, B, A adds
    // one to A and one to B. Otherwise recursion could push a share above 100%.
    std::set<std::string> seen;
    for (int i = 0; i < kDeepFrames && sample.deep[i] != 0; ++i) seen.insert(name(sample.deep[i]));
    for (const std::string& name : seen) ++inclusive[name];
  }
  // The window may hold no sample of this frame; the divisor is then 1, while the log still shows
  // 0 samples.
  const uint32_t total = std::max<uint32_t>(taken, 1);
  logMessage(kLogInfo, "spike %.1f ms (%u samples): guest%s", lengthMs, taken, guestColumn(main, total).c_str());
  logMessage(kLogInfo, "spike native:%s", nameColumn(native, 8, 60, total).c_str());
  if (!other.empty()) logMessage(kLogInfo, "spike other threads:%s", guestColumn(other, total).c_str());
  if (deep_) logMessage(kLogInfo, "spike inclusive:%s", nameColumn(inclusive, 24, 40, total).c_str());
}

void spikeThread(double thresholdMs) {
  const TraceRing* mainRing = nullptr;
  // Guest code may not have started yet, so this polls every 100 ms until the main ring exists or
  // shutdown begins.
  while (!(mainRing = findMainRing()))
    if (!diagSleepNs(100'000'000)) return;
  const bool deep = std::getenv("PSQT_SPIKES_DEEP") != nullptr;
  const platform::SampledThread mainThread = mainSampledThread();
  const uint64_t count = frameCount();
  SpikeDetector detector(thresholdMs, deep, lastFrameTime(), count, sched::dumpThreads);

  uint64_t turn = 0;
  for (;;) {
    {
      // Covers the detector's logging and thread dump as well as the sampling, and closes before
      // the sleep.
      DiagGate gate;
      if (!gate) return;
      SpikeSample sample;
      sample.time = guest::steadyNowNs();
      sample.main = latestEntry(*mainRing);
      sample.other = otherRingEntry(turn++, mainRing);
      platform::NativeSample native;
      if (platform::sampleThread(mainThread, deep ? kDeepFrames : 1, &native)) {
        sample.pc = native.ip;
        // The smaller of the two counts keeps the copy within kDeepFrames entries.
        if (deep) std::copy(native.frames, native.frames + std::min(native.frameCount, kDeepFrames), sample.deep);
      }
      const uint64_t frames = frameCount();
      if (!detector.pass(sample, frames, lastFrameTime())) return;
    }
    if (!diagSleepNs(kPassIntervalNs)) return;
  }
}

}  // namespace diag
