#pragma once
// The virtual test pad: with PSQT_VPAD set, an SDL virtual gamepad posing as a
// well-known controller is attached at start-up and taken up like a real one;
// PSQT_VPAD_PLAN scripts it with timed presses and releases ("1.5:tap:south,
// 3:down:lt,4:up:lt") replayed from the main loop's first frame (in its input
// polls instead, a tap one poll long, with PSQT_VPAD_CLOCK=polls); the rumble
// it is given is logged ("vpad: rumble <low> <high>"). Main thread only.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

struct VpadStep {
  double time;       // seconds since the plan started
  uint32_t release;  // 0 press, 1 release
  int32_t button;    // SDL gamepad button 0..14, or 100 + SDL gamepad axis for a trigger
};
static_assert(sizeof(VpadStep) == 16);

// Attaches the pad and reads the plan; nothing when PSQT_VPAD is unset.
void initVirtualPad();
// Applies the plan's steps that fell due; nothing without an attached pad.
void runVpadPlan();
int32_t vpadButtonFromName(std::string_view name);  // -1 for an unknown name
void addVpadStep(double time, bool release, int32_t button);
void applyVpadStep(const VpadStep& step);

// The plan as parsed from a PSQT_VPAD_PLAN value, appended to the current plan.
void parseVpadPlan(std::string_view plan);
const std::vector<VpadStep>& vpadPlan();
// Runs the plan as of `now`, for callers that keep their own clock.
void runVpadPlanAt(std::chrono::steady_clock::time_point now);
