#pragma once
// The host's clocks whose reads keep their order between threads: a read made
// after seeing another thread's read (through memory) is never earlier. The
// time base runs on one of them; bench prices it against the cheapest.
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// CLOCK_MONOTONIC in nanoseconds (what std::chrono::steady_clock reads),
// without the standard library's layer around it.
inline uint64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

struct OrderedClock {
  std::string name;
  uint64_t (*read)();  // in the clock's own units
};

// The ordered clocks here that advance at least every `finestNs`: the system's
// monotonic clocks of that resolution (the coarse one moves once per scheduler
// tick), and the time-stamp counter read in order where the kernel trusts it.
std::vector<OrderedClock> orderedClocks(uint64_t finestNs);

}  // namespace platform
