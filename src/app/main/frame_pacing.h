#pragma once
// The rules of frame pacing: how many presents a game frame gets (K), when
// each present is due against the game's retrace clock, how to wait for it,
// and the guard that lowers K when interpolated frames run too slow.
// Pure logic, except waitUntil (the steady clock). Main thread.
#include <cstdint>

inline constexpr int64_t kPacingPeriodNs = 16'683'333;  // one NTSC field, 59.94 Hz
inline constexpr uint32_t kMaxPresentsPerFrame = 4;

// K from the frame_interpolation choice (or PSQT_INTERP): 1 (auto) takes the
// display's factor; below 2, or while fast-forwarding, 1; at most 4 and `cap`.
uint32_t presentsPerFrameFor(int64_t choice, uint32_t autoFactor, uint32_t speed, uint32_t cap);
// Presents per game frame that match a display refreshing at `hz` (0 unknown).
uint32_t refreshRateFactor(float hz);

// How far a single present of a frame refused for interpolation is moved, so
// that it shows when its true frame would have shown: K' ≥ 2, refused, eligible.
int64_t latencyOffset(uint32_t kPrime, bool interpolated, bool eligible);
// When present i of p is due.
int64_t presentTarget(int64_t base, int64_t offset, uint32_t i, uint32_t presents);

// How to wait `remaining` ns: not at all (past, or more than 40 ms ahead: a
// clock jump), else sleep `sleepNs` (0 when 1.5 ms or less remain) then spin.
struct PacingWait {
  bool wait;
  int64_t sleepNs;
};
PacingWait planPacingWait(int64_t remaining);
// Waits for the steady-clock time `target` by that plan; returns the time
// it woke at (the clock read that ended the spin).
int64_t waitUntil(int64_t target);

// Lowers the presents-per-frame cap after 30 consecutive interpolated frames
// whose presents took more than 80 % of the field; the cap returns to 4 after
// 15 s without lowering.
class InterpolationGuard {
 public:
  uint32_t cap() const { return cap_; }
  // After each new frame: k its presents (0 when not interpolated), ms their
  // work; true when this call lowered the cap.
  bool note(uint32_t k, double ms, int64_t now, bool enabled);

 private:
  uint32_t cap_ = kMaxPresentsPerFrame;
  uint32_t slowFrames_ = 0;
  int64_t loweredAt_ = 0;
};
