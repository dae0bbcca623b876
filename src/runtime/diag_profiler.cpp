// The sampling profiler: where the main guest thread spends its time, guest
// code from its trace ring and host code from where it was interrupted.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/debug_info.h"
#include "platform/thread_sampler.h"
#include "runtime/diag_gate.h"
#include "runtime/diag_spikes.h"
#include "runtime/diag_threads.h"
#include "runtime/log.h"
#include "runtime/module.h"
#include "runtime/time_base.h"
#include "runtime/trace.h"

namespace diag {

namespace {

// The pause between passes. Each pass adds its own time, so the rate stays below about 1,111
// samples a second (1e9 / 900,000).
constexpr long long kSampleIntervalNs = 900'000;
using NameHistogram = std::unordered_map<std::string, uint32_t>;

// The entries with the largest counts, largest first; equal counts come out in no fixed order. The
// results are iterators into the caller's map, so that map has to outlive them and must not change
// while they are in use.
template <typename Map>
std::vector<typename Map::const_iterator> highest(const Map& histogram, size_t limit) {
  std::vector<typename Map::const_iterator> entries;
  for (auto it = histogram.begin(); it != histogram.end(); ++it) entries.push_back(it);
  const size_t kept = std::min(limit, entries.size());
  // Sorts just the first `kept` places; the resize cuts off the rest. With 10 entries and a limit
  // of 25, `kept` is 10, so the middle iterator stays inside the vector.
  std::partial_sort(entries.begin(), entries.begin() + static_cast<long>(kept), entries.end(),
                    [](auto a, auto b) { return a->second > b->second; });
  entries.resize(kept);
  return entries;
}

// A duration of zero gives a run without samples; the lower bound of 1 then avoids dividing by
// zero.
double percent(uint32_t count, uint32_t samples) { return count * 100.0 / std::max<uint32_t>(samples, 1); }

// Every address of a symbol that contains the filter, counted under its
// source line ("file:line", the file without its folders), or under the
// symbol when the file has no line table.
void printLineTable(const std::unordered_map<uint64_t, uint32_t>& native, const char* filter, uint32_t samples,
                    SymbolNames& symbols) {
  NameHistogram lines;
  for (const auto& [address, count] : native) {
    const std::string& name = symbols(address);
    if (name.find(filter) == std::string::npos) continue;
    std::string file;
    unsigned line = 0;
    if (platform::codeLine(address, &file, &line)) {
      const size_t slash = file.find_last_of('/');
      lines[file.substr(slash == std::string::npos ? 0 : slash + 1) + ":" + std::to_string(line)] += count;
    } else {
      lines[name + "+?"] += count;
    }
  }
  for (const auto& entry : highest(lines, 40))
    logMessage(kLogInfo, "profile line %5.2f%% %s", percent(entry->second, samples), entry->first.c_str());
}

}  // namespace

void printProfileTable(const GuestHistogram& histogram, const char* kind, uint32_t samples) {
  for (const auto& entry : highest(histogram, 25)) {
    const char* name = guest::functionSymbol(entry->first);
    logMessage(kLogInfo, "profile %s %08X %5.1f%%%s%s", kind, entry->first, percent(entry->second, samples),
               name ? " " : "", name ? name : "");
  }
}

// Nothing is printed until the whole duration has passed, and shutdown before then drops the
// samples. The main ring is looked up once, after the delay: if none is registered by then, the
// thread ends without output.
void profilerThread(double delaySeconds, double durationSeconds) {
  if (!diagSleepNs(static_cast<long long>(std::max(delaySeconds, 0.0) * 1e9))) return;
  const TraceRing* ring = findMainRing();
  if (!ring) return;
  const bool chains = std::getenv("PSQT_PROFILE_CHAIN") != nullptr;
  const platform::SampledThread main = mainSampledThread();

  GuestHistogram functions, loops;
  std::unordered_map<uint64_t, uint32_t> native;
  std::vector<std::array<uint64_t, 3>> chainSamples;
  uint32_t samples = 0;
  // Elapsed time against the duration: a start plus the longest duration would wrap.
  const int64_t start = guest::steadyNowNs();
  const auto duration = static_cast<int64_t>(std::max(durationSeconds, 0.0) * 1e9);
  while (guest::steadyNowNs() - start < duration) {
    {
      // Held for one pass and released before the sleep, so shutdown waits for a single sample at
      // most, not for the pause.
      DiagGate gate;
      if (!gate) return;
      ++functions[latestEntry(*ring)];
      ++loops[__atomic_load_n(&ring->loopMarker, __ATOMIC_RELAXED)];
      platform::NativeSample sample;
      const bool sampled = platform::sampleThread(main, chains ? 3 : 1, &sample);
      if (chains) {
        // Raw addresses are kept here and named after the loop, so symbol lookups don't stretch
        // the sampling interval. With chains on, `native` stays empty and the line table has
        // nothing to print.
        chainSamples.push_back({sample.frames[0], sample.frames[1], sample.frames[2]});
      } else if (sampled && sample.ip != 0) {
        ++native[sample.ip];
      }
      // Counts passes, including those that gave no native address, so the native percentages can
      // add up to less than 100.
      ++samples;
    }
    if (!diagSleepNs(kSampleIntervalNs)) return;
  }

  DiagGate gate;
  if (!gate) return;
  logMessage(kLogInfo, "profile: %u samples", samples);
  printProfileTable(functions, "fn", samples);
  printProfileTable(loops, "loop", samples);
  SymbolNames name;
  NameHistogram names;
  // Addresses inside one function merge here: 10 hits at one address and 5 at another with the
  // same name give 15.
  for (const auto& [address, count] : native) names[name(address)] += count;
  if (const char* filter = std::getenv("PSQT_PROFILE_LINES")) printLineTable(native, filter, samples, name);
  for (const auto& chain : chainSamples)
    ++names[name(chain[0]) + " <- " + name(chain[1]) + " <- " + name(chain[2])];
  for (const auto& entry : highest(names, 40))
    logMessage(kLogInfo, "profile native %5.1f%% %s", percent(entry->second, samples), entry->first.c_str());
}

}  // namespace diag
