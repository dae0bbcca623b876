#pragma once
// The game itself: what the DOL's entry point runs. __start takes the OS
// arena from the boot information and gives main its stack from it; main
// loads the disc files, starts the audio, the pads, the memory card and the
// worker thread, then draws a frame every retrace for ever, moving the cube
// with the pads and saving on a button and once a minute.
#include <cstdint>

namespace sample {

// Eighth .text block: one 64-byte slot per function.
inline constexpr uint32_t kGameTextBase = 0x80070000;
inline constexpr uint32_t gameFn(uint32_t slot) { return kGameTextBase + slot * 0x40; }
inline constexpr uint32_t kRunGame = gameFn(0);  // main's game, never returns
// Where the profiler's test build (SAMPLE_HOT_FUNCTION) spends most of each
// frame: a profile of it must name this function first.
inline constexpr uint32_t kHotLoop = gameFn(1);
inline constexpr uint32_t kGameFunctionCount = 2;
// Its least and most time busy per call: 60 ms and 4 s of time base.
inline constexpr uint64_t kHotLoopTicks = 2'430'000;
inline constexpr uint64_t kHotLoopMaxTicks = 162'000'000;

// The boot information's arena words (0 as the low end: the game's own default).
inline constexpr uint32_t kBootArenaLo = 0x80000030;
inline constexpr uint32_t kBootArenaHi = 0x80000034;
// Where the game's image ends: everything the sample places at fixed
// addresses lies below.
inline constexpr uint32_t kImageEnd = 0x80800000;
inline constexpr uint32_t kMainStackSize = 0x10000;

// Data, zero at start.
inline constexpr uint32_t kGameDataBase = 0x802E0000;
// The OS's arena as __start found it and as the game has used it since.
inline constexpr uint32_t kArenaLo = kGameDataBase;
inline constexpr uint32_t kArenaHi = kGameDataBase + 0x04;
// What the game reports once it is up through "ArgLog" (r3 points here): the
// arena after its own allocations (low, high), the files found and the d-pad
// step the table gave.
inline constexpr uint32_t kStartReport = kGameDataBase + 0x10;
// When hotLoop last returned (time base, high word first); 0 before its first call.
inline constexpr uint32_t kHotLoopEnd = kGameDataBase + 0x20;
// The table row (data/table.bin) that gives the d-pad step.
inline constexpr uint32_t kStepRow = 2;

}  // namespace sample
