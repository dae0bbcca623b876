#pragma once
// What the GX bridge publishes at its frame hand-off: the guest's frame
// counter, advanced at every display copy, and the time the game thread
// began waiting there. They live in the runtime so its diagnostics and
// hardware threads need not link the bridge.
// Threads: written by the game thread, read by any (retrace, AI DMA, watches).
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> gxFrameCount;
// guest::steadyNowNs() when the game thread began waiting for the main loop
// to take or acknowledge a frame; 0 while it does not wait.
extern std::atomic<int64_t> gxHandoffWaitStart;
