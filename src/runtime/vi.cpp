// The VI register file and the beam position.
#include "runtime/vi.h"

#include <algorithm>

#include "runtime/time_base.h"

namespace hw {

namespace {

constexpr uint32_t kViRegisterBytes = 256;
constexpr int64_t kLineClocks = 858;
constexpr int64_t kFieldClocks = 263 * kLineClocks;  // 263 lines a field

// Guest byte order. Only the guest CPU touches it: no lock.
uint8_t g_registers[kViRegisterBytes] = {};

// The mask wraps offsets past 0xFF to the start, so no access leaves the array; it needs a
// power-of-two size.
uint8_t& reg(uint32_t offset) { return g_registers[offset & (kViRegisterBytes - 1)]; }

void storeBeam() {
  const int64_t now = guest::steadyNowNs();
  const int64_t next = nextRetraceTime();
  // `next - kFieldNs` is the latest retrace; an overdue one is clamped by beamAt. With no retrace
  // scheduled yet, the beam runs freely on host time.
  const Beam beam = beamAt(next != 0 ? now + kFieldNs - next : now % kFieldNs);
  reg(kViVct) = static_cast<uint8_t>(beam.vct >> 8);
  reg(kViVct + 1) = static_cast<uint8_t>(beam.vct);
  reg(kViHct) = static_cast<uint8_t>(beam.hct >> 8);
  reg(kViHct + 1) = static_cast<uint8_t>(beam.hct);
}

}  // namespace

Beam beamAt(int64_t sinceRetrace) {
  const int64_t e = std::clamp<int64_t>(sinceRetrace, 0, kFieldNs - 1);
  const int64_t p = e * kFieldClocks / kFieldNs;
  return Beam{static_cast<uint16_t>(p / kLineClocks + 1), static_cast<uint16_t>(p % kLineClocks + 1)};
}

uint32_t viRead(uint16_t offset, uint32_t size) {
  const uint32_t at = offset & (kViRegisterBytes - 1);
  // A 4-byte read at kViVct gets both positions from one clock sample.
  if (at == kViVct || at == kViHct) storeBeam();
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value = value << 8 | reg(at + i);
  return value;
}

void viWrite(uint16_t offset, uint32_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    reg(offset + i) = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

// Big-endian storage puts bit 31 in the first byte; the other bits stay.
void raiseDisplayInterrupt() { reg(kViDi0) |= 0x80; }

uint32_t frameBufferAddress() {
  const uint32_t address = uint32_t{reg(kViTfbl + 1)} << 16 | uint32_t{reg(kViTfbl + 2)} << 8 |
                           reg(kViTfbl + 3);
  // Bit 28 selects units of 32 bytes: 0x10008000 gives 0x100000.
  return (reg(kViTfbl) & 0x10) ? address << 5 : address;
}

}  // namespace hw
