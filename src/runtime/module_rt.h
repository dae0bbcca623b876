#pragma once
// Module-side support: what a game module's code uses to reach guest memory
// and the host, exactly as generated code does. Compiled into every module
// (with module_rt.cpp), never into the host. Guest data is big-endian; RAM is
// accessed in place, everything else through the host interface.
#include <cstdint>
#include <cstring>

#include "runtime/ctx.h"
#include "runtime/func_table.h"
#include "runtime/module_abi.h"

#if defined(__GNUC__)
#define PSQT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PSQT_MODULE_EXPORT extern "C"
#endif

namespace guest::rt {

// The host interface, set by attach; the module never changes it.
extern const HostApi* host;

// Keeps the host interface and returns the descriptor, or null when the host
// speaks another interface version. The module's init export returns this.
const ModuleInfo* attach(const HostApi* api, const ModuleInfo* info);
// The calling thread's trace ring (the descriptor's traceRing getter).
TraceRing* traceRing();

inline uint8_t* ramAt(uint32_t address) { return host->ram + (address & kRamMask); }

inline uint8_t load8(uint32_t address) {
  if (isRamAddress(address)) return *ramAt(address);
  return static_cast<uint8_t>(host->read(address, 1));
}
inline uint16_t load16(uint32_t address) {
  if (isRamAddress(address)) {
    uint16_t v;
    std::memcpy(&v, ramAt(address), 2);
    return __builtin_bswap16(v);
  }
  return static_cast<uint16_t>(host->read(address, 2));
}
inline uint32_t load32(uint32_t address) {
  if (isRamAddress(address)) {
    uint32_t v;
    std::memcpy(&v, ramAt(address), 4);
    return __builtin_bswap32(v);
  }
  return host->read(address, 4);
}
inline void store8(uint32_t address, uint8_t value) {
  if (isRamAddress(address)) {
    *ramAt(address) = value;
    return;
  }
  host->write(address, value, 1);
}
inline void store16(uint32_t address, uint16_t value) {
  if (isRamAddress(address)) {
    const uint16_t v = __builtin_bswap16(value);
    std::memcpy(ramAt(address), &v, 2);
    return;
  }
  host->write(address, value, 2);
}
inline void store32(uint32_t address, uint32_t value) {
  if (isRamAddress(address)) {
    const uint32_t v = __builtin_bswap32(value);
    std::memcpy(ramAt(address), &v, 4);
    return;
  }
  host->write(address, value, 4);
}

// Host function i of the descriptor's hostFunctionNames; the table entry is
// read at every call, since the host fills it after init returns.
inline void callHost(Ctx& ctx, uint32_t index) {
  reinterpret_cast<HostFunction>(host->hostFunctions[index])(ctx);
}

// A safe point: pending interrupt callbacks may run here.
inline void safePoint(Ctx& ctx) {
  if (__atomic_load_n(host->irqPending, __ATOMIC_ACQUIRE) != 0) host->checkInterrupts(&ctx);
}

// Records that the thread passed a guest address.
inline void trace(uint32_t address) {
  TraceRing* ring = traceRing();
  ring->entries[ring->count % 64] = address;
  ++ring->count;
}

}  // namespace guest::rt
