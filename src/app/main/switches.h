#pragma once
// The PSQT_ switches of start-up and the main loop. Each caller keeps what it
// reads in a function-local static: a switch is read once, on first use.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "runtime/number_switches.h"

inline bool switchSet(const char* name) { return std::getenv(name) != nullptr; }

// A switch that counts whole seconds, as steady-clock nanoseconds; no value
// when unset, not a number, negative or beyond what the clock can count (the
// last two are refused with a warning).
std::optional<int64_t> switchSecondsNs(const char* name);

// PSQT_POST_AT as switchSecondsNs gives it, read (and warned about) once for
// the loop and the post-processing settings alike.
const std::optional<int64_t>& postProcessingAt();

// Steady-clock nanoseconds when the process started (before main).
extern const int64_t processStartTime;
// Whether `delayNs` (a switchSecondsNs value) has passed since the process started.
bool delaySinceStartReached(int64_t delayNs);
