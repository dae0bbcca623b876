#pragma once
// The sample's input: a loop that reads the four pads once per retrace through
// PADRead, moves the cube from port 0's main stick (and a step per d-pad
// press), rumbles port 0 while A is held, lets B switch what A does (rumble,
// or put the cube back in the middle) and asks for a save on Y. Every button
// change goes into a log in guest memory.
#include <cstdint>

namespace sample {

// Seventh .text block: one 64-byte slot per function.
inline constexpr uint32_t kInputTextBase = 0x800F0000;
inline constexpr uint32_t inputFn(uint32_t slot) { return kInputTextBase + slot * 0x40; }
inline constexpr uint32_t kPadLoop = inputFn(0);  // main thread body
inline constexpr uint32_t kInputFunctionCount = 1;

// Data, zero at start.
inline constexpr uint32_t kInputDataBase = 0x80280000;
// Written by the host: frames the loop runs before it returns (0 = for ever).
inline constexpr uint32_t kPadFrames = kInputDataBase;
// Written by the game each frame: the four PADStatus records (12 bytes each,
// as PADRead left them), PADRead's connected mask and the frames read.
inline constexpr uint32_t kPadStatus = kInputDataBase + 0x20;
inline constexpr uint32_t kPadMask = kInputDataBase + 0x50;
inline constexpr uint32_t kPadFramesRead = kInputDataBase + 0x54;
// The cube's offset from the middle, in 1/256 units of the scene (s32 each),
// and what A does: 0 rumble, 1 recentre.
inline constexpr uint32_t kMeshX = kInputDataBase + 0x58;
inline constexpr uint32_t kMeshY = kInputDataBase + 0x5C;
inline constexpr uint32_t kAMode = kInputDataBase + 0x60;
inline constexpr uint32_t kPreviousButtons = kInputDataBase + 0x64;  // port 0's, last frame
// Set by the game from its data table: how far a d-pad press moves the cube
// (1/256 units; 0 leaves the d-pad unused).
inline constexpr uint32_t kDpadStep = kInputDataBase + 0x68;
// The log: a count word, then up to kButtonLogCapacity words, each
// (frame << 16) | port 0's buttons, one per change of port 0's buttons.
inline constexpr uint32_t kButtonLog = kInputDataBase + 0x100;
inline constexpr uint32_t kButtonLogCapacity = 255;

// The stick moves the cube by stick / kStickStep units of 1/256 per frame.
inline constexpr int32_t kStickStep = 4;
inline constexpr uint16_t kPadLeft = 0x0001, kPadRight = 0x0002, kPadDown = 0x0004, kPadUp = 0x0008;
inline constexpr uint16_t kPadA = 0x0100, kPadB = 0x0200, kPadY = 0x0800;

}  // namespace sample
