#pragma once
// The PSQT_ switches of start-up and the main loop. Each caller keeps what it
// reads in a function-local static: a switch is read once, on first use.
#include <cstdint>
#include <cstdlib>
#include <optional>

inline bool switchSet(const char* name) { return std::getenv(name) != nullptr; }

// The switch as a decimal integer; no value when unset or not a number.
inline std::optional<int64_t> switchInteger(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return std::nullopt;
  return value;
}

// The switch as a decimal number; no value when unset or not a number.
inline std::optional<double> switchDecimal(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text) return std::nullopt;
  return value;
}

// A switch that counts whole seconds, as steady-clock nanoseconds; no value
// when unset, not a number, negative or beyond what the clock can count (the
// last two are logged).
std::optional<int64_t> switchSecondsNs(const char* name);

// Steady-clock nanoseconds when the process started (before main).
extern const int64_t processStartTime;
// Whether `delayNs` (a switchSecondsNs value) has passed since the process started.
bool delaySinceStartReached(int64_t delayNs);
