#pragma once
// Guest memory as host code sees it: 32 MiB of RAM, the 16 KiB locked cache
// and the 64 KiB register window (MMIO) whose pages the hardware fills with
// handlers. Guest data is big-endian everywhere.
//
// Threads: any thread that touches guest memory (guest threads, the idle
// thread, DVD worker, VI/AI/alarm threads, AX mixer, watchdog). Nothing here
// takes a lock; handlers lock for themselves.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "runtime/ctx.h"

namespace guest {

// One 1 KiB register page. Either function may be null. The offset is the
// low 16 bits of the guest address (0x6C00 for the page at 0xCC006C00).
struct MmioHandler {
  uint32_t (*read)(uint16_t offset, uint32_t size);
  void (*write)(uint16_t offset, uint32_t value, uint32_t size);
};

using FifoWriteHook = void (*)(uint32_t value, uint32_t size);

inline constexpr uint32_t kMmioSlotCount = 64;
inline constexpr uint32_t kMmioShadowWords = kMmioSize / 4;
inline constexpr uint32_t kHostScratchSize = 64;

// Null until initMemory; never freed or moved afterwards.
extern uint8_t* ram;
extern uint8_t* lockedCache;
// Shared with the game module (its address is in the host interface): while
// non-zero the module checks for interrupts at its safe points.
extern std::atomic<uint32_t> irqPending;
// Filled during boot, read-only once guest code runs.
extern const MmioHandler* mmioSlots[kMmioSlotCount];
extern FifoWriteHook fifoWriteHook;
// Unhandled register pages behave as plain memory; the word's most
// significant byte is the byte at the lowest guest address.
extern uint32_t mmioShadow[kMmioShadowWords];
extern std::atomic<int32_t> unmappedAccessCount;
// What hostPointer gives for an address without host memory. Callers write at
// most kHostScratchSize bytes there; the block behind it is padded so a longer
// stray write from module code still lands inside it.
extern uint8_t* const hostScratch;

// Allocates RAM and the locked cache, zero-filled; aborts (FATAL) on failure.
// Boot calls it once before hardware mapping and module loading.
void initMemory();
// Installs the handler for every 1 KiB page of [base, base + size). Boot only.
void mapMmio(uint32_t base, uint32_t size, const MmioHandler* handler);
// Receives every store to 0xCC008000-0xCC00FFFF. Boot only.
void setFifoWriteHook(FifoWriteHook hook);

// Guest loads and stores outside RAM; sizes 1, 2 or 4. Values zero-extended.
uint32_t readSlow(uint32_t address, uint32_t size);
void writeSlow(uint32_t address, uint32_t value, uint32_t size);
// A big-endian word read that never runs a register handler: RAM and the
// locked cache as they are, the register window from its shadow, anything
// else 0, all without a log line. For diagnostics, which must not disturb
// the hardware they watch (a DSP mailbox read, for one, takes a mail).
uint32_t peek32(uint32_t address);
// Host address of guest memory that is not RAM: the locked cache, else the
// scratch block (with a warning). Never for more than kHostScratchSize bytes:
// host services reach guest buffers through hostSpan.
uint8_t* hostPointer(uint32_t address);

// The one way services reach a guest buffer: the host bytes of
// [address, address + length) when the whole range lies in one mirror of RAM
// or of the locked cache, else nullopt (the caller logs and refuses).
std::optional<std::span<uint8_t>> hostSpan(uint32_t address, uint32_t length);

// Loads and stores as every guest access does them: RAM in place with a byte
// swap, everything else through the slow path.
inline uint8_t* ramAt(uint32_t address) { return ram + (address & kRamMask); }

inline uint8_t load8(uint32_t address) {
  if (isRamAddress(address)) return *ramAt(address);
  return static_cast<uint8_t>(readSlow(address, 1));
}
inline uint16_t load16(uint32_t address) {
  if (isRamAddress(address)) {
    uint16_t v;
    std::memcpy(&v, ramAt(address), 2);
    return __builtin_bswap16(v);
  }
  return static_cast<uint16_t>(readSlow(address, 2));
}
inline uint32_t load32(uint32_t address) {
  if (isRamAddress(address)) {
    uint32_t v;
    std::memcpy(&v, ramAt(address), 4);
    return __builtin_bswap32(v);
  }
  return readSlow(address, 4);
}
inline void store8(uint32_t address, uint8_t value) {
  if (isRamAddress(address)) {
    *ramAt(address) = value;
    return;
  }
  writeSlow(address, value, 1);
}
inline void store16(uint32_t address, uint16_t value) {
  if (isRamAddress(address)) {
    const uint16_t v = __builtin_bswap16(value);
    std::memcpy(ramAt(address), &v, 2);
    return;
  }
  writeSlow(address, value, 2);
}
inline void store32(uint32_t address, uint32_t value) {
  if (isRamAddress(address)) {
    const uint32_t v = __builtin_bswap32(value);
    std::memcpy(ramAt(address), &v, 4);
    return;
  }
  writeSlow(address, value, 4);
}

// Big-endian helpers for host records laid out in guest byte order.
inline uint16_t readBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void writeBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void writeBe64(uint8_t* p, uint64_t v) {
  writeBe32(p, static_cast<uint32_t>(v >> 32));
  writeBe32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace guest
