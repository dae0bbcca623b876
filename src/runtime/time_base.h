#pragma once
// The guest time base: 40.5 MHz, monotonic across threads, and faster than
// host time by the speed factor while the game fast-forwards. Shared by the
// processor services, OS time and alarms, and the hardware threads.
//
// Threads: any thread reads it lock-free; speed changes (the retrace thread)
// serialise on their own mutex.
#include <cstdint>

namespace guest {

// Host nanoseconds since this function's first call, on the clock the time
// base runs on (the processor's counter where it can be trusted). Never
// smaller than a value returned before, on any thread.
uint64_t elapsedNs();
// The steady clock in nanoseconds since its own epoch: the host time that the
// runtime's threads, the main loop and the GX bridge publish and compare.
int64_t steadyNowNs();
// Sleeps whole milliseconds, rounded up, until steadyNowNs() reaches `time`,
// checking the clock after each: the pacing of the hardware threads.
void sleepUntilNs(int64_t time);
// The current time base; never smaller than a value returned before.
uint64_t timeBase();
// Continues the time base at `factor` times the normal rate; 0 counts as 1.
// Pending alarm waits are reckoned again at the new rate.
void setTimeBaseSpeed(uint32_t factor);
uint32_t timeBaseSpeed();

// Ticks `ns` nanoseconds after the base: multiply before dividing, truncate.
constexpr uint64_t timeBaseTicks(uint64_t baseTicks, uint64_t ns, uint32_t factor) {
  return baseTicks + ns * 81 / 2000 * factor;
}

// Nanoseconds of `ticks` at the normal rate (unsigned 64-bit arithmetic).
constexpr uint64_t ticksToNs(uint64_t ticks) { return ticks * 2000 / 81; }

}  // namespace guest
