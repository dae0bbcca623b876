#pragma once
// The audio interface (AI), DSP mailbox, ARAM and EXI register files, as
// hw::init sets them up. Offsets are the low 16 bits of the guest address.
// Threads: the register handlers and sendDspMail's delivery run on the guest
// CPU; sendDspMail may be called from any thread.
#include <cstdint>

namespace hw {

uint32_t aiRead(uint16_t offset);
void aiWrite(uint16_t offset, uint32_t value);
uint32_t dspRead(uint16_t offset, uint32_t size);
void dspWrite(uint16_t offset, uint32_t value, uint32_t size);
uint32_t exiRead(uint16_t offset);
void exiWrite(uint16_t offset, uint32_t value);

// Queues a DSP-to-CPU mail and raises the DSP interrupt (7) through the
// interrupt queue.
void sendDspMail(uint32_t mail);

// An AI DMA block as host frames: each guest frame's two big-endian halves
// become (second, first), left first.
void toHostFrames(const uint8_t* guestBlock, uint32_t frames, int16_t* samples);

// How long the AI DMA thread waits for the game to take its interrupt before
// it reads the next block anyway (100 ms unless set). A test comparing a whole
// dump sets a bound only a stuck run reaches. Any thread.
void setAiDeliveryWaitNs(int64_t ns);

// hw::init's start-up of the audio side: ARAM allocated zero-filled, and the
// DSP-to-CPU mail queue holding the DSP's first mail alone.
void allocateAram();
void resetDspMailQueue();

inline constexpr uint32_t kDspFirstMail = 0x8071FEED;
inline constexpr uint32_t kInterruptAi = 5;
inline constexpr uint32_t kInterruptAram = 6;
inline constexpr uint32_t kInterruptDsp = 7;

}  // namespace hw
