#pragma once
// The host's stand-in for the audio DSP's AX microcode: interprets a command
// list in guest RAM, mixes every running voice into nine 32-bit buses,
// exchanges buses with guest buffers as the list says and writes the
// finished 160-sample stereo frame (5 ms at 32 kHz) back into guest RAM.
//
// Threads: the guest CPU only. The DSP mailbox calls runCommandList inside the
// CPU's mail write and the scheduler runs one guest thread at a time, so lists
// never overlap and nothing here is locked.
#include <cstdint>
#include <unordered_map>

#include "hle/ax_voice.h"

namespace ax {

// Buses 0-2 main L/R/S, 3-5 aux A L/R/S, 6-8 aux B L/R/S. Never cleared
// implicitly: command 0 sets them, everything else accumulates.
extern Buses mixBuses;
// Output L, R, S; cleared only by command 17.
extern std::array<Bus, 3> outputMix;
// Keyed by the reduced block address; entries are never removed.
extern std::unordered_map<uint32_t, VoiceState> voiceStates;

// Runs the whole list at the mailed guest address before returning.
void runCommandList(uint32_t listAddress);

// A buffer triple: L, R, S as 160 big-endian s32 each, 640 bytes apart.
// False (logged) when the triple does not lie within guest RAM or the locked
// cache; the destination is then left as it was.
bool readBuffers(uint32_t address, std::array<Bus, 3>& destination);
bool writeBuffers(uint32_t address, const Bus& left, const Bus& right, const Bus& surround);

// The "PSQT_AX_LOGCMDS" value: first list and count of lists whose commands
// are logged; count 0 (off) when unset or malformed.
struct LogRange {
  uint32_t first = 0;
  uint32_t count = 0;
};
LogRange parseLogRange(const char* value);

}  // namespace ax
