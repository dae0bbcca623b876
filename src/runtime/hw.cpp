/*
 * Routes guest accesses to the device pages into the register handlers, which otherwise would end
 * in the plain MMIO shadow.
 */
#include "runtime/hw.h"

#include "runtime/audio_hw.h"
#include "runtime/memory.h"
#include "runtime/vi.h"

namespace hw {

namespace {

// Exactly one mapMmio slot: address bits 10 to 15 select it, so 0xCC006C00 lands in slot 27.
constexpr uint32_t kPageSize = 1024;

// The AI and EXI handlers take no access size: their registers are words.
const guest::MmioHandler kAi{
    [](uint16_t offset, uint32_t) { return aiRead(offset); },
    [](uint16_t offset, uint32_t value, uint32_t) { aiWrite(offset, value); }};
const guest::MmioHandler kExi{
    [](uint16_t offset, uint32_t) { return exiRead(offset); },
    [](uint16_t offset, uint32_t value, uint32_t) { exiWrite(offset, value); }};
const guest::MmioHandler kVi{viRead, viWrite};
const guest::MmioHandler kDsp{dspRead, dspWrite};

}  // namespace

void init() {
  // mapMmio keeps the pointer, so the handlers need static lifetime.
  guest::mapMmio(0xCC006C00, kPageSize, &kAi);
  allocateAram();
  resetDspMailQueue();
  guest::mapMmio(0xCC006800, kPageSize, &kExi);
  guest::mapMmio(0xCC002000, kPageSize, &kVi);
  guest::mapMmio(0xCC005000, kPageSize, &kDsp);
}

}  // namespace hw
