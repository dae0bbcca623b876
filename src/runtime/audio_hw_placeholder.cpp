// Stand-in until the audio interface, DSP mailbox, ARAM and EXI exist: their
// registers read 0 and ignore writes, and there is nothing to set up.
#include "runtime/audio_hw.h"

namespace hw {

uint32_t aiRead(uint16_t) { return 0; }
void aiWrite(uint16_t, uint32_t) {}
uint32_t dspRead(uint16_t, uint32_t) { return 0; }
void dspWrite(uint16_t, uint32_t, uint32_t) {}
uint32_t exiRead(uint16_t) { return 0; }
void exiWrite(uint16_t, uint32_t) {}
void allocateAram() {}
void resetDspMailQueue() {}

}  // namespace hw
