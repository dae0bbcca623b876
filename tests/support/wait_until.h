#pragma once
// Polls until a condition holds or the time is up: tests that wait for other
// threads fail instead of hanging.
#include <chrono>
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

}  // namespace qvtest
