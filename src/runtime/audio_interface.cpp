// The audio interface registers: control, volume, interrupt timing and the
// sample counter, which advances with the guest time base while playing.
#include "runtime/audio_hw.h"
#include "runtime/time_base.h"

namespace hw {

namespace {

constexpr uint32_t kTimeBaseHz = 40'500'000;

// Guest CPU only.
uint32_t g_aicr = 0;
uint32_t g_aivr = 0;
uint32_t g_aiit = 0;
uint32_t g_counterBase = 0;
uint64_t g_counterStart = 0;

uint32_t sampleCount() {
  if ((g_aicr & 1) == 0) return g_counterBase;
  const uint64_t rate = (g_aicr & 2) ? 48'000 : 32'000;
  return g_counterBase + static_cast<uint32_t>((guest::timeBase() - g_counterStart) * rate / kTimeBaseHz);
}

}  // namespace

uint32_t aiRead(uint16_t offset) {
  switch (offset & 0x1F) {
    case 0x00: return g_aicr;
    case 0x04: return g_aivr;
    case 0x08: return sampleCount();
    case 0x0C: return g_aiit;
    default: return 0;
  }
}

void aiWrite(uint16_t offset, uint32_t value) {
  switch (offset & 0x1F) {
    case 0x00: {
      const uint32_t count = sampleCount();
      g_counterBase = (value & 0x20) ? 0 : count;
      g_counterStart = guest::timeBase();
      // Bit 3 (interrupt) is write-1-to-clear; bit 5 (counter reset) is never stored.
      const uint32_t keptInterrupt = (value & 0x08) ? 0 : (g_aicr & 0x08);
      g_aicr = (value & ~0x28u) | keptInterrupt;
      break;
    }
    case 0x04: g_aivr = value; break;
    case 0x0C: g_aiit = value; break;
    default: break;
  }
}

}  // namespace hw
