#pragma once
// What the DSP register file shares with ARAM DMA and the AI DMA thread
// inside the runtime: its halfwords and the CSR interrupt bits.
// Threads: the guest CPU writes; the AI DMA thread reads halfwords 0x30-0x36.
#include <cstdint>

namespace hw {

// DSP halfword offsets the host gives a meaning to.
inline constexpr uint32_t kDspMailToDspHigh = 0x00;
inline constexpr uint32_t kDspMailToDspLow = 0x02;
inline constexpr uint32_t kDspMailFromDspHigh = 0x04;
inline constexpr uint32_t kDspMailFromDspLow = 0x06;
inline constexpr uint32_t kDspCsr = 0x0A;
inline constexpr uint32_t kDspAramMode = 0x16;
inline constexpr uint32_t kDspAramMain = 0x20;   // and 0x22
inline constexpr uint32_t kDspAramAram = 0x24;   // and 0x26
inline constexpr uint32_t kDspAramCount = 0x28;  // and 0x2A; bit 31 ARAM to main memory
inline constexpr uint32_t kDspAiStart = 0x30;    // and 0x32
inline constexpr uint32_t kDspAiControl = 0x36;  // bit 15 enable, 0-14 length in 32-byte units

inline constexpr uint16_t kCsrAiInterrupt = 0x08;
inline constexpr uint16_t kCsrAramInterrupt = 0x20;
inline constexpr uint16_t kCsrDspInterrupt = 0x80;

uint16_t dspHalf(uint32_t offset);
void setDspHalf(uint32_t offset, uint16_t value);
// Sets CSR interrupt bits (guest CPU, at interrupt delivery).
void raiseCsr(uint16_t bits);

// The ARAM DMA the registers describe, done at once (guest CPU).
void runAramDma();
// Starts the AI DMA thread unless it runs already.
void startAiDma();

}  // namespace hw
