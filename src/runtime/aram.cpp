// ARAM and its DMA: 16 MiB of audio memory that the DSP registers copy to
// and from guest RAM at once, raising the ARAM interrupt afterwards.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hle/ax_aram.h"
#include "runtime/audio_hw.h"
#include "runtime/dsp_registers.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace hw {

uint8_t* aram() {
  static uint8_t* const block = [] {
    auto* p = static_cast<uint8_t*>(std::calloc(kAramSize, 1));
    if (!p) {
      logMessage(kLogFatal, "out of memory allocating ARAM");
      std::abort();
    }
    return p;
  }();
  return block;
}

void allocateAram() { aram(); }

void runAramDma() {
  const uint32_t main = (uint32_t{dspHalf(kDspAramMain)} << 16 | dspHalf(kDspAramMain + 2)) & 0x01FFFFE0;
  const uint32_t at = (uint32_t{dspHalf(kDspAramAram)} << 16 | dspHalf(kDspAramAram + 2)) & 0x00FFFFE0;
  const uint16_t countHigh = dspHalf(kDspAramCount);
  const uint32_t count = (uint32_t{countHigh} << 16 | dspHalf(kDspAramCount + 2)) & 0x7FFFFFE0;
  const bool toMain = (countHigh & 0x8000) != 0;
  const uint32_t length = std::min(count, kAramSize - at);
  // The main-memory side must lie whole inside guest RAM.
  if (const auto ram = guest::hostSpan(0x80000000 | main, length)) {
    if (toMain)
      std::memcpy(ram->data(), aram() + at, length);
    else
      std::memcpy(aram() + at, ram->data(), length);
  } else {
    logMessage(kLogError, "ARAM DMA of %u bytes at %08X runs past guest RAM; nothing copied", length,
               0x80000000 | main);
  }
  raiseCsr(kCsrAramInterrupt);
  setDspHalf(kDspAramCount, countHigh & 0x8000);
  setDspHalf(kDspAramCount + 2, 0);
  sched::postInterrupt([](guest::Ctx& ctx) { interruptCallback(kInterruptAram, 0)(ctx); });
}

}  // namespace hw
