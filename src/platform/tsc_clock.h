#pragma once
// The processor's time-stamp counter as a nanosecond clock: a read costs a
// fraction of a system clock read. Used only where the counter runs at one
// constant rate on every processor, through sleep and frequency changes.
#include <cstdint>
#include <optional>
#include <string>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace platform {

// Counter ticks to nanoseconds: ns = ticks * mult >> 32.
struct TscScale {
  uint64_t mult = 0;
  uint64_t toNs(uint64_t ticks) const {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * mult >> 32);
  }
};

// The scale measured against the monotonic clock over about two
// milliseconds; nullopt when the kernel does not trust the counter, the
// counter is not invariant (or not x86-64), or the measurement is
// implausible. Call once at start-up.
std::optional<TscScale> calibrateTsc();
// True when the processor reports a counter that runs at one constant rate
// through sleep and frequency changes.
bool tscIsInvariant();
// The same measurement without asking the kernel (tests of the scale and
// the read order run on any invariant counter).
std::optional<TscScale> measureTscScale();

// True when the kernel's clock-source list names "tsc". The cpuinfo flags
// (constant_tsc, nonstop_tsc) are not enough: they stay set where the kernel
// found the counters out of step between processors, or was told so
// (tsc=unstable, as VMs that migrate between hosts are), and a clock that
// steps back between threads is worse than a slower one.
bool kernelTrustsTsc(const std::string& clocksourcePath =
                         "/sys/devices/system/clocksource/clocksource0/available_clocksource");

// The counter, read only once every earlier load has completed: a thread
// that saw another thread's read through memory reads a later value.
inline uint64_t readTsc() {
#if defined(__x86_64__)
  _mm_lfence();
  return __rdtsc();
#else
  return 0;
#endif
}

// 0, computed from `value` in a way the processor must wait for: a load from
// an address plus it cannot start before `value` exists (a later load may
// otherwise run ahead of the counter read).
inline uint64_t zeroAfter(uint64_t value) {
  uint64_t zero;
#if defined(__x86_64__)
  asm("mov %1, %0\n\tsub %1, %0" : "=&r"(zero) : "r"(value));
#else
  zero = value - value;
#endif
  return zero;
}

}  // namespace platform
