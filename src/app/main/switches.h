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

// Steady-clock nanoseconds when the process started (before main).
extern const int64_t processStartTime;
// Whether `seconds` (a switch's value) have passed since the process started.
bool secondsSinceStartReached(int64_t seconds);
