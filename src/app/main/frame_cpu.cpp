/*
 * Takes two snapshots of running CPU totals and logs their difference divided by the game frames
 * between them. start decides whether anything is measured, noteFrameShown keeps the first
 * snapshot in g_first, and logFigures takes the second and prints the line. readingOf and
 * figuresLine do the arithmetic from their arguments alone.
 */
#include "app/main/frame_cpu.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/main/switches.h"
#include "gx/fifo/front_end.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/vi.h"

namespace framecpu {
namespace {

constexpr uint64_t kSettleFrames = 60;

// The library's threads by the names they are given, as the system keeps them.
bool keptNameIs(std::string_view kept, std::string_view given) {
  // A name over the system's limit is kept cut, so the full name is cut alike before comparing:
  // with a limit of 15 bytes "Kestrel FIFO processor" is matched as "Kestrel FIFO pr".
  return kept == given.substr(0, platform::kMaxThreadNameBytes);
}

// An empty part becomes a number at its first thread, so several guest threads add up while a part
// without threads stays "n/a".
void add(std::optional<double>& part, double ms) { part = part.value_or(0) + ms; }

double bridgeMsSoFar() {
  uint64_t stats[gxfifo::kStatCount];
  gxfifo::statistics(stats);
  return static_cast<double>(stats[gxfifo::kStatFeedCpuNs]) / 1e6;
}

Reading readNow() { return readingOf(platform::processThreadCpuTimes(), gxFrameCount.load(), bridgeMsSoFar()); }

bool g_on = false;
std::optional<Reading> g_first;

std::string perFrame(const std::optional<double>& first, const std::optional<double>& last, uint32_t frames) {
  if (!first || !last) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", (*last - *first) / frames);
  return text;
}

}  // namespace

Reading readingOf(const std::vector<platform::ThreadCpuTime>& threads, uint32_t frames, double bridgeMs) {
  Reading r{frames, {}, {}, {}, bridgeMs};
  for (const platform::ThreadCpuTime& t : threads) {
    if (keptNameIs(t.name, "Game thread") || t.name.starts_with("guest ")) add(r.guestMs, t.cpuMs);
    if (keptNameIs(t.name, "Kestrel FIFO processor")) add(r.fifoMs, t.cpuMs);
    if (keptNameIs(t.name, "Kestrel render worker")) add(r.renderMs, t.cpuMs);
  }
  // The bridge's work is already in the guest threads' time: 10 ms with 2 ms of bridge leaves 8 ms
  // for the guest.
  if (r.guestMs) *r.guestMs -= bridgeMs;
  return r;
}

std::string figuresLine(const Reading& first, const Reading& last) {
  const uint32_t frames = last.frames - first.frames;
  // Must come before the divisions by frames below; 3000 ms over 600 frames reads "5.000 ms".
  if (frames == 0) return "frame CPU: no frames measured";
  char bridge[32];
  std::snprintf(bridge, sizeof bridge, "%.3f ms", (last.bridgeMs - first.bridgeMs) / frames);
  char period[32];
  std::snprintf(period, sizeof period, "%.2f ms", hw::kFieldMs);
  return "frame CPU over " + std::to_string(frames) + " frames: guest " +
         perFrame(first.guestMs, last.guestMs, frames) + ", bridge " + bridge + ", FIFO processor " +
         perFrame(first.fifoMs, last.fifoMs, frames) + ", render worker " +
         perFrame(first.renderMs, last.renderMs, frames) + " per frame (field period " + period + ")";
}

void start() {
  g_on = switchSet("PSQT_PERF");
  gxfifo::timeFeeds(g_on);
}

void noteFrameShown(uint64_t shown) {
  // Taken once. g_first stays empty when the switch is off or the run ends before frame 60, and
  // logFigures then logs nothing.
  if (g_on && !g_first && shown >= kSettleFrames) g_first = readNow();
}

void logFigures() {
  if (g_first) logMessage(kLogInfo, "%s", figuresLine(*g_first, readNow()).c_str());
}

}  // namespace framecpu
