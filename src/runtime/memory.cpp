#include "runtime/memory.h"

#include <cstdlib>
#include <new>

#include "runtime/log.h"
#include "runtime/trace.h"

namespace guest {

uint8_t* ram = nullptr;
uint8_t* lockedCache = nullptr;
std::atomic<uint32_t> irqPending{0};
const MmioHandler* mmioSlots[kMmioSlotCount] = {};
FifoWriteHook fifoWriteHook = nullptr;
uint32_t mmioShadow[kMmioShadowWords] = {};
std::atomic<int32_t> unmappedAccessCount{0};

namespace {

// Module code may write more than the 64 bytes it is promised through the
// scratch pointer; the padding keeps such a write inside this block.
alignas(64) uint8_t g_scratchBlock[4096];

// Only the first three unmapped accesses of the run print the guest trace.
void countUnmapped() {
  if (unmappedAccessCount.fetch_add(1, std::memory_order_relaxed) < 3) diag::printCurrentTrace();
}

uint8_t* allocateBlock(uint32_t size) {
  return static_cast<uint8_t*>(std::calloc(size + kBlockSlack, 1));
}

// Addresses wrap inside the block, as the guest's mirrors do.
uint32_t readLockedCache(uint32_t address, uint32_t size) {
  if (size == 0) return 0;
  // Bytes beyond the last four are shifted out of the result anyway.
  const uint32_t skip = size > 4 ? size - 4 : 0;
  uint32_t value = 0;
  for (uint32_t i = skip; i < size; ++i)
    value = value << 8 | lockedCache[(address + i) & kLockedCacheMask];
  return value;
}

void writeLockedCache(uint32_t address, uint32_t value, uint32_t size) {
  // A size above 4 stores zeros ahead of the four value bytes; past one full
  // block only the last block's worth of bytes survives.
  const uint32_t skip = size > kLockedCacheSize ? size - kLockedCacheSize : 0;
  for (uint32_t i = skip; i < size; ++i) {
    const uint32_t fromEnd = size - 1 - i;
    const uint8_t byte = fromEnd < 4 ? static_cast<uint8_t>(value >> (8 * fromEnd)) : 0;
    lockedCache[(address + i) & kLockedCacheMask] = byte;
  }
}

// Byte lane of a shadow word: offset & 3 == 0 is the most significant byte;
// a 16-bit access with bit 1 clear is the upper half.
uint32_t laneShift(uint32_t address, uint32_t size) {
  if (size == 2) return (address & 2) ? 0 : 16;
  return 8 * (3 - (address & 3));
}

uint32_t readShadow(uint32_t address, uint32_t size) {
  const uint32_t word = mmioShadow[(address & 0xFFFC) / 4];
  if (size == 4) return word;
  const uint32_t mask = size == 2 ? 0xFFFF : 0xFF;
  return (word >> laneShift(address, size)) & mask;
}

void writeShadow(uint32_t address, uint32_t value, uint32_t size) {
  uint32_t& word = mmioShadow[(address & 0xFFFC) / 4];
  if (size == 4) {
    word = value;
    return;
  }
  const uint32_t mask = size == 2 ? 0xFFFF : 0xFF;
  const uint32_t shift = laneShift(address, size);
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
}

const MmioHandler* slotOf(uint32_t address) { return mmioSlots[(address >> 10) & 63]; }

}  // namespace

uint8_t* const hostScratch = g_scratchBlock;

void initMemory() {
  if (ram) return;  // the blocks live for the whole run
  ram = allocateBlock(kRamSize);
  lockedCache = allocateBlock(kLockedCacheSize);
  if (!ram || !lockedCache) {
    logMessage(kLogFatal, "out of memory allocating guest RAM");
    std::abort();
  }
}

void mapMmio(uint32_t base, uint32_t size, const MmioHandler* handler) {
  for (uint64_t offset = base; offset < uint64_t{base} + size; offset += 1024)
    mmioSlots[(offset >> 10) & 63] = handler;
}

void setFifoWriteHook(FifoWriteHook hook) { fifoWriteHook = hook; }

uint32_t readSlow(uint32_t address, uint32_t size) {
  if (isLockedCacheAddress(address)) return readLockedCache(address, size);
  if (isMmioAddress(address)) {
    const MmioHandler* handler = slotOf(address);
    if (handler && handler->read) return handler->read(static_cast<uint16_t>(address), size);
    if (logEnabled(kLogDebug))
      logMessage(kLogDebug, "unhandled MMIO read%d %08X", static_cast<int>(size * 8), address);
    return readShadow(address, size);
  }
  logMessage(kLogError, "read%d from unmapped address %08X", static_cast<int>(size * 8), address);
  countUnmapped();
  return 0;
}

void writeSlow(uint32_t address, uint32_t value, uint32_t size) {
  if (isLockedCacheAddress(address)) {
    writeLockedCache(address, value, size);
    return;
  }
  if (isMmioAddress(address)) {
    if ((address & 0xFFFF) >= kFifoPipeOffset) {
      if (fifoWriteHook) fifoWriteHook(value, size);
      return;
    }
    const MmioHandler* handler = slotOf(address);
    if (handler && handler->write) {
      handler->write(static_cast<uint16_t>(address), value, size);
      return;
    }
    if (logEnabled(kLogDebug))
      logMessage(kLogDebug, "unhandled MMIO write%d %08X = %08X", static_cast<int>(size * 8),
                 address, value);
    writeShadow(address, value, size);
    return;
  }
  logMessage(kLogError, "write%d %08X to unmapped address %08X", static_cast<int>(size * 8), value,
             address);
  countUnmapped();
}

uint32_t peek32(uint32_t address) {
  if (isRamAddress(address)) return load32(address);
  if (isLockedCacheAddress(address)) return readLockedCache(address, 4);
  if (isMmioAddress(address)) return readShadow(address, 4);
  return 0;
}

uint8_t* hostPointer(uint32_t address) {
  if (isLockedCacheAddress(address)) return lockedCache + (address & kLockedCacheMask);
  logMessage(kLogWarn, "host pointer requested for MMIO address %08X", address);
  return hostScratch;
}

std::optional<std::span<uint8_t>> hostSpan(uint32_t address, uint32_t length) {
  // A range may not run across the end of one mirror: the next mirror's first
  // byte is the block's first byte, not the byte after the block.
  if (isRamAddress(address)) {
    const uint32_t offset = address & kRamMask;
    if (!ram || uint64_t{offset} + length > kRamSize) return std::nullopt;
    return std::span<uint8_t>(ram + offset, length);
  }
  if (isLockedCacheAddress(address)) {
    const uint32_t offset = address & kLockedCacheMask;
    if (!lockedCache || uint64_t{offset} + length > kLockedCacheSize) return std::nullopt;
    return std::span<uint8_t>(lockedCache + offset, length);
  }
  return std::nullopt;
}

}  // namespace guest
