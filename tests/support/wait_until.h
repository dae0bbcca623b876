#pragma once
// Polls until a condition holds or the time is up, or for as long as the
// awaited work moves on: tests that wait for other threads or processes fail
// instead of hanging.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace qvtest {

// True when the condition held before the limit. The default is generous: a
// sanitizer build on a loaded machine takes seconds for what takes milliseconds.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The most any wait below lasts: only work that keeps moving without ever
// giving what is awaited reaches it.
inline constexpr std::chrono::minutes kProgressCap{20};

// Waits for `condition` as long as the awaited work moves on, however slowly
// a loaded machine lets it: `progress` is any value that changes whenever the
// work advances. True when the condition held; false when `ended` says the
// work is over without it, when `progress` stood still for `stall`, or after
// kProgressCap.
inline bool waitWhileProgressing(const std::function<bool()>& condition, const std::function<uint64_t()>& progress,
                                 const std::function<bool()>& ended, std::chrono::milliseconds stall,
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  constexpr auto kSamplePeriod = std::chrono::seconds(1);  // progress may take some reading to find
  const auto start = std::chrono::steady_clock::now();
  auto movedAt = start, sampledAt = start;
  uint64_t seen = progress();
  for (;;) {
    if (condition()) return true;
    if (ended()) return condition();
    const auto now = std::chrono::steady_clock::now();
    if (now - sampledAt >= kSamplePeriod) {
      sampledAt = now;
      if (const uint64_t current = progress(); current != seen) {
        seen = current;
        movedAt = now;
      }
    }
    if (now - movedAt >= stall || now - start >= kProgressCap) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace qvtest
