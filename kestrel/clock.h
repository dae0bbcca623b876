#pragma once
// The library's virtual clock: source time scaled by a speed, standing still
// while any pause reason is set. Any thread may read it or call the setters.
#include <cstdint>

namespace kestrel::clock {

using TimeSource = int64_t (*)();

// Pause reasons.
inline constexpr uint32_t kPauseWindowPaused = 1;  // the window is paused
inline constexpr uint32_t kPauseNotVisible = 2;    // the window is not visible

int64_t now();
// Ignores negative (other than -0), infinite and NaN speeds; caps at 16. 0 freezes.
void set_speed(float speed);
float speed();
void set_paused(uint32_t reasonBits, bool paused);
// Null restores default_time_source; either way the clock restarts at 0.
void set_time_source(TimeSource source);
int64_t default_time_source();  // steady clock, ns
void reset();

}  // namespace kestrel::clock
