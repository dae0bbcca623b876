/*
 * Turns the player's choice and the display's rate into a number of presents, spaces their due
 * times over one field and waits for them. The functions keep nothing between calls;
 * InterpolationGuard alone has state, and its cap is the kind of limit presentsPerFrameFor
 * accepts.
 */
#include "app/main/frame_pacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/time_base.h"

namespace {

constexpr int64_t kLongestWaitNs = 39'999'999;
constexpr int64_t kSleepAboveNs = 1'500'000;
constexpr int64_t kWakeEarlyNs = 1'200'000;
constexpr double kSlowFrameMs = 13.346666666666668;  // 80 % of the field
constexpr uint32_t kSlowFramesToLower = 30;
constexpr int64_t kCapRecoveryNs = 15'000'000'000;

}  // namespace

uint32_t presentsPerFrameFor(int64_t choice, uint32_t autoFactor, uint32_t speed, uint32_t cap) {
  // Resolved before the test below, so an automatic factor of 1 also ends in one present.
  if (choice == 1) choice = autoFactor;
  if (choice < 2 || speed != 1) return 1;
  return static_cast<uint32_t>(std::min<int64_t>({choice, kMaxPresentsPerFrame, cap}));
}

uint32_t refreshRateFactor(float hz) {
  if (!(hz > 0)) return 1;
  // The 0.05 lets a display slightly under a multiple still count: 119 Hz gives 1.985 + 0.05, so
  // 2, while 144 Hz gives 2.45 and also 2.
  const float f = std::floor(hz / 59.94f + 0.05f);
  if (f < 2) return 1;
  return static_cast<uint32_t>(std::min(f, static_cast<float>(kMaxPresentsPerFrame)));
}

int64_t latencyOffset(uint32_t kPrime, bool interpolated, bool eligible) {
  if (kPrime < 2 || interpolated || !eligible) return 0;
  // For K' = 2 this is 8,341,666 ns, half a field.
  return (kPrime - 1) * kPacingPeriodNs / kPrime;
}

int64_t presentTarget(int64_t base, int64_t offset, uint32_t i, uint32_t presents) {
  // Multiplying before dividing keeps rounding from adding up over i; presents must not be 0.
  return base + offset + i * kPacingPeriodNs / presents;
}

PacingWait planPacingWait(int64_t remaining) {
  if (remaining <= 0 || remaining > kLongestWaitNs) return {false, 0};
  // The sleep ends early because it may overrun: with 5 ms left it sleeps 3.8 ms and spins the
  // rest.
  return {true, remaining > kSleepAboveNs ? remaining - kWakeEarlyNs : 0};
}

int64_t waitUntil(int64_t target) {
  int64_t now = guest::steadyNowNs();
  const PacingWait plan = planPacingWait(target - now);
  if (!plan.wait) return now;
  if (plan.sleepNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(plan.sleepNs));
  while ((now = guest::steadyNowNs()) < target) {
  }
  return now;
}

bool InterpolationGuard::note(uint32_t k, double ms, int64_t now, bool enabled) {
  // Runs before the early return, so the cap also recovers while interpolation is off.
  if (cap_ <= 3 && now - loweredAt_ > kCapRecoveryNs) cap_ = kMaxPresentsPerFrame;
  if (k <= 1 || !enabled) return false;
  // One fast interpolated frame restarts the count; frames that returned above leave it as it was.
  slowFrames_ = ms > kSlowFrameMs ? slowFrames_ + 1 : 0;
  if (slowFrames_ < kSlowFramesToLower || cap_ < 2) return false;
  // k is at least 2 here, so the cap stays at 1 or more; slow frames at k = 3 give a cap of 2.
  cap_ = k - 1;
  slowFrames_ = 0;
  loweredAt_ = now;
  return true;
}
