#pragma once
// What the main loop tells the guest runtime's hardware threads once per
// iteration: whether the menu holds the game, and how fast the game runs.
// They live in the runtime so the hardware threads need not link the app.
// Threads: written by the main thread, read by the retrace and AI DMA threads
// (and the game thread's widescreen hooks).
#include <atomic>
#include <cstdint>

// True while the menu holds the current frame: no retrace or audio interrupts.
extern std::atomic<bool> gamePaused;
// The game-speed factor: 1 normally, the fast-forward setting while it is
// active; 0 counts as 1.
extern std::atomic<uint32_t> fastForwardSpeed;
// Width over height of the game's 3D view: 4/3, or the render target's shape
// in widescreen.
extern std::atomic<float> gameViewAspect;
