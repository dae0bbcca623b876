#pragma once
// The game hooks of the display side: what the guest runtime calls, and what
// the GX bridge reads at each frame's end.
// Threads: the guest CPU only (one caller at a time); they take no lock.
#include <vector>

// Once per decoded frame of an opening movie (the "ThpDecodeResult" hook):
// the intro-skip step.
void skipIntroMovie();
// Once per delivered retrace, before the game's own VI handler: rewrites
// guest memory from the settings (widescreen camera, game-option cheats).
void applyGamePatches();

// A world object's screen position in the game's 640 x 480 units.
struct WideScreenPoint {
  float x, y;
};

// True while the course overlay ("CLV") is loaded.
bool isCourseOverlayLoaded();
// Swaps the points recorded since the last call into `points`, leaving the
// shared list empty.
void takeWideScreenPoints(std::vector<WideScreenPoint>& points);
