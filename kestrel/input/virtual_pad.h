#pragma once
// The virtual test gamepad (PSQT_VPAD) and its scripted plan (PSQT_VPAD_PLAN).
// Main thread.

// Once at start-up, after the pads: attaches the pad when PSQT_VPAD is set.
void initVirtualPad();
// Once per main-loop iteration: applies the plan's steps whose time has come.
void runVpadPlan();
