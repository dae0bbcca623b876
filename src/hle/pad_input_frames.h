#pragma once
// The PAD service's input-frame clock: the frame counter the retrace advances
// (or each PADRead, in reads mode), the Start hold and the match-detection
// flag. It lives in the runtime so the retrace thread need not link the
// services. Threads: any; every value is an atomic.
#include <cstdint>

// Adds one input frame (in frames mode only). Called once per delivered
// retrace, on the guest CPU.
void countInputFrame();
// The frame a PADRead sees: in reads mode the counter is advanced first.
uint32_t readInputFrame();
// Presses Start on port 0 for the next `frames` counted frames; a later call
// replaces the limit.
void holdStartFor(uint32_t frames);
uint32_t startHoldLimit();
// Sets the match-detection flag; returns its previous value.
bool armMatchDetection();
bool matchDetectionArmed();
