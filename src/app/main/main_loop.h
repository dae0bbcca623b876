#pragma once
// The main loop: one iteration per game frame, from the end of start-up until
// the window is closed (or SIGINT or SIGTERM arrive as a quit event) or a quit
// is requested. It pumps events, runs the per-frame services, takes the newest
// finished frame from the GX bridge, presents it K times paced against the
// game's retrace clock and acknowledges it; while the menu is open it shows
// the held frame again and the game waits. Main thread.
#include <cstdint>

#include "kestrel/gfx/library_config.h"

// Returns when the loop ends; shutdown follows.
void runMainLoop();
// One pump's events (as kestrel_update hands them, ended by an event of type
// 0): each key press, repeats left out, reaches the hotkeys and the menu
// with its key capture, each gamepad button press the menu's gamepad
// capture; F12 and F9 act unless the menu captures keys. False when a quit
// came.
bool takeLoopEvents(const KestrelEvent* events);

// Presents per frame for the next frame (1..4): PSQT_INTERP, else the
// frame_interpolation setting; 1 (auto) follows the display's refresh rate.
uint32_t presentsPerFrame();
// Whether interpolation moves objects too: PSQT_INTERP_OBJECTS, else the
// interp_objects setting.
bool interpolateObjects();
