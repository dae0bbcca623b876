/*
 * Builds a list of clocks, each as a name and a read function. System clocks get in when their
 * reported resolution is at most finestNs. On x86-64 the processor's counter follows if both of
 * its checks pass, whatever finestNs is; readTscp returns raw counter ticks, not nanoseconds. The
 * list may be empty.
 */
#include "platform/ordered_clocks.h"

#include "platform/tsc_clock.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

// The clock is a template argument, so each instance is a plain function that fits the table's
// read pointer. 2 s and 5 ns give 2000000005.
template <clockid_t id>
uint64_t readClock() {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

bool fineEnough(clockid_t id, uint64_t finestNs) {
  timespec resolution{};
  if (clock_getres(id, &resolution) != 0) return false;
  return resolution.tv_sec == 0 && static_cast<uint64_t>(resolution.tv_nsec) <= finestNs;
}

#if defined(__x86_64__)
// rdtscp waits for every earlier instruction, loads included.
uint64_t readTscp() {
  unsigned processor = 0;
  return __rdtscp(&processor);
}

// __get_cpuid returns 0 when the processor lacks this leaf, so edx is tested only once it is
// filled.
bool hasRdtscp() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (edx & (1u << 27)) != 0;
}
#endif

}  // namespace

std::vector<OrderedClock> orderedClocks(uint64_t finestNs) {
  struct SystemClock {
    const char* name;
    clockid_t id;
    uint64_t (*read)();
  };
  static const SystemClock kSystemClocks[] = {
      {"CLOCK_MONOTONIC", CLOCK_MONOTONIC, monotonicNs},
      {"CLOCK_MONOTONIC_RAW", CLOCK_MONOTONIC_RAW, readClock<CLOCK_MONOTONIC_RAW>},
      {"CLOCK_MONOTONIC_COARSE", CLOCK_MONOTONIC_COARSE, readClock<CLOCK_MONOTONIC_COARSE>},
      {"CLOCK_BOOTTIME", CLOCK_BOOTTIME, readClock<CLOCK_BOOTTIME>},
  };
  std::vector<OrderedClock> clocks;
  for (const SystemClock& clock : kSystemClocks) {
    if (fineEnough(clock.id, finestNs)) clocks.push_back({clock.name, clock.read});
  }
#if defined(__x86_64__)
  if (tscIsInvariant() && kernelTrustsTsc()) {
    clocks.push_back({"lfence+rdtsc", readTsc});
    if (hasRdtscp()) clocks.push_back({"rdtscp", readTscp});
  }
#endif
  return clocks;
}

}  // namespace platform
