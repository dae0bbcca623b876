// The external interface with nothing attached: three channels whose
// transfers complete at once, immediate reads giving 0 and DMA reads zeros.
#include <algorithm>

#include "runtime/audio_hw.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace hw {

namespace {

constexpr uint32_t kExiBase = 0x6800;
constexpr uint32_t kChannelBytes = 20;
constexpr uint32_t kExiRegisterBytes = 3 * kChannelBytes;
enum ExiRegister : uint32_t { kStatus, kDmaAddress, kDmaLength, kControl, kData };

// Guest CPU only.
uint32_t g_exiRegs[3][5] = {};

void transfer(uint32_t (&channel)[5], uint32_t control) {
  // Bits 1 to 3 pick the kind: 0 is an immediate read, 2 a DMA read; anything else moves no data
  // and just completes.
  const uint32_t type = control & 0xE;
  if (type == 0) {
    channel[kData] = 0;
  } else if (type == 2) {
    // Bit 31 turns the register's physical address into a guest address that hostSpan can resolve.
    const uint32_t address = channel[kDmaAddress] | 0x80000000;
    if (const auto bytes = guest::hostSpan(address, channel[kDmaLength]))
      std::fill(bytes->begin(), bytes->end(), 0);
    else
      logMessage(kLogError, "EXI DMA read of %u bytes at %08X runs past guest RAM", channel[kDmaLength], address);
  }
  channel[kStatus] |= 0x08;
}

}  // namespace

uint32_t exiRead(uint16_t offset) {
  if (offset < kExiBase || offset - kExiBase >= kExiRegisterBytes) return 0;
  // Offset 0x6820 gives o = 32: channel 1, register 3 (kControl).
  const uint32_t o = offset - kExiBase;
  return g_exiRegs[o / kChannelBytes][(o % kChannelBytes) / 4];
}

void exiWrite(uint16_t offset, uint32_t value) {
  if (offset < kExiBase || offset - kExiBase >= kExiRegisterBytes) return;
  const uint32_t o = offset - kExiBase;
  uint32_t(&channel)[5] = g_exiRegs[o / kChannelBytes];
  const uint32_t r = (o % kChannelBytes) / 4;
  if (r == kControl && (value & 1)) {
    transfer(channel, value);
    // The start bit is never stored, so a guest polling it finds the transfer finished.
    value &= ~1u;
  }
  // Bits 1, 3 and 11 clear when written as 1 and keep their state otherwise: with 0x08 set,
  // writing 0x08 gives 0, writing 0 leaves 0x08.
  if (r == kStatus) value = (value & ~0x80Au) | (channel[kStatus] & 0x80A & ~value);
  channel[r] = value;
}

}  // namespace hw
