#pragma once
// The game hooks of the display side: what the guest runtime calls, and what
// the GX bridge reads at each frame's end.
// Threads: the hooks and patches run on the guest CPU (one caller at a time)
// and keep their own state without a lock; the world-point list has its own
// mutex (the bridge takes it at the end of a frame); the wide-camera values
// are atomics any thread reads.
#include <atomic>
#include <cstdint>
#include <functional>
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
// Appends one point; nothing once this frame's list is full (256 points).
void recordWideScreenPoint(float x, float y);
// Swaps the points recorded since the last call into `points`, leaving the
// shared list empty.
void takeWideScreenPoints(std::vector<WideScreenPoint>& points);

// The camera aspect the wide camera writes into the game (0 while inactive),
// the value it had before its last change, and the game's own aspect while
// the wide camera is active (0 otherwise).
extern std::atomic<float> wideCameraAspect, wideCameraAspectPrev, wideCameraBaseAspect;

// Environment switches of the hooks, read once on first use.
struct GameHookSwitches {
  bool widePoint = true;   // PSQT_WIDE_POINT not beginning with "0"
  bool fovLog = false;     // PSQT_FOV_LOG
  bool wideCamera = true;  // PSQT_WIDE_CAMERA not beginning with "0"
  // PSQT_SKIP_INTRO: unset, or whether it begins with "1".
  bool skipIntroSet = false, skipIntro = false;
  bool inputSet = false;  // PSQT_INPUT (scripted input replaces the skip)
};
GameHookSwitches readGameHookSwitches(const std::function<const char*(const char*)>& getenv);
// Tests only: replaces the switches and forgets every hook's private state.
void resetGameHooks(const GameHookSwitches& replacement);
