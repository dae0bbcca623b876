#pragma once
// What the game hooks and the per-retrace patches share: guest memory access
// and their private state. Only the guest CPU touches it (one caller at a
// time), so it takes no lock.
#include <cstdint>

#include "gx/game_hooks.h"

namespace gamehooks {

struct HookState {
  // Wide camera: the aspect last written into the game (0 none) and the game's own.
  float aspectWritten = 0, aspectSaved = 0;
  // Field of view: the value last written (0 none) and the game's own.
  float fovWritten = 0, fovSaved = 0;
  uint8_t powerShots[4] = {};  // last seen counters, 0 none
  bool perfectImpact = false;  // the flag last applied
  uint32_t movieFrames = 0, startPresses = 0;
  bool introDone = false;
  uint32_t queueRepairs = 0;
};

float loadF32(uint32_t address);
void storeF32(uint32_t address, float value);
// Inside guest RAM, short of the top where the game's records would not fit.
bool isRamPointer(uint32_t p);
GameHookSwitches& hookSwitches();
HookState& state();

}  // namespace gamehooks
