/*
 * Derives a factor that turns time-stamp counter ticks into nanoseconds. Calibration first asks
 * the kernel's clock-source list, then the processor, and only then measures: two paired readings
 * of both clocks, about two milliseconds apart, give the ratio. A failed step yields nullopt.
 */
#include "platform/tsc_clock.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/ordered_clocks.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

// One instant on both clocks: the monotonic read bracketed by two counter
// reads, the narrowest bracket of a few tries (a preempted try is wide).
struct ClockPair {
  uint64_t tsc = 0, ns = 0;
};

ClockPair pairClocks() {
  ClockPair best;
  uint64_t bestWidth = UINT64_MAX;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint64_t before = readTsc();
    const uint64_t ns = monotonicNs();
    const uint64_t after = readTsc();
    if (after - before < bestWidth) {
      // The midpoint halves the worst pairing error: reads of 1000 and 1040 give 1020, at most 20
      // ticks from the monotonic read.
      bestWidth = after - before;
      best = {before + (after - before) / 2, ns};
    }
  }
  return best;
}

bool hasWords(const std::string& text, std::initializer_list<std::string_view> words) {
  std::istringstream in(text);
  std::set<std::string, std::less<>> present;
  for (std::string word; in >> word;) present.insert(word);
  return std::all_of(words.begin(), words.end(),
                     [&](std::string_view word) { return present.find(word) != present.end(); });
}

}  // namespace

bool tscIsInvariant() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 8)) != 0;
#else
  return false;
#endif
}

bool kernelTrustsTsc(const std::string& clocksourcePath) {
  std::ifstream sources(clocksourcePath);
  std::string line;
  // Whole words are compared, so a list holding just "tsc-early" does not count; an unreadable or
  // empty file gives false.
  return sources && std::getline(sources, line) && hasWords(line, {"tsc"});
}

std::optional<TscScale> calibrateTsc() { return kernelTrustsTsc() ? measureTscScale() : std::nullopt; }

std::optional<TscScale> measureTscScale() {
  if (!tscIsInvariant()) return std::nullopt;
  constexpr uint64_t kSpanNs = 2'000'000;
  const ClockPair start = pairClocks();
  // Spins rather than sleeps, so the span stays close to kSpanNs.
  while (monotonicNs() - start.ns < kSpanNs) {
  }
  const ClockPair end = pairClocks();
  const uint64_t ticks = end.tsc - start.tsc;
  const uint64_t ns = end.ns - start.ns;
  // Between 100 MHz and 20 GHz, or the counter is not what it claims.
  if (end.tsc <= start.tsc || ticks < ns / 10 || ticks > ns * 20) return std::nullopt;
  // The check above also rules out zero ticks, so the division is defined. 6,000,000 ticks in
  // 2,000,000 ns give 1431655765, a third of 2^32.
  return TscScale{static_cast<uint64_t>((static_cast<unsigned __int128>(ns) << 32) / ticks)};
}

}  // namespace platform
