#pragma once
// The game hooks of the display side that the guest runtime calls.
// Threads: the guest CPU only (one caller at a time); they take no lock.

// Once per decoded frame of an opening movie (the "ThpDecodeResult" hook):
// the intro-skip step.
void skipIntroMovie();
// Once per delivered retrace, before the game's own VI handler: rewrites
// guest memory from the settings (widescreen camera, game-option cheats).
void applyGamePatches();
