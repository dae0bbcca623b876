#pragma once
// The audio interface (AI), DSP mailbox, ARAM and EXI register files, as
// hw::init sets them up. Offsets are the low 16 bits of the guest address.
// Threads: the register handlers run on the guest CPU.
#include <cstdint>

namespace hw {

uint32_t aiRead(uint16_t offset);
void aiWrite(uint16_t offset, uint32_t value);
uint32_t dspRead(uint16_t offset, uint32_t size);
void dspWrite(uint16_t offset, uint32_t value, uint32_t size);
uint32_t exiRead(uint16_t offset);
void exiWrite(uint16_t offset, uint32_t value);

// hw::init's start-up of the audio side: ARAM allocated zero-filled, and the
// DSP-to-CPU mail queue holding the DSP's first mail alone.
void allocateAram();
void resetDspMailQueue();

}  // namespace hw
