#pragma once
// The game-module interface: the host interface record handed to the
// module's init export and the descriptor it returns. Both are fixed byte for
// byte (little-endian, 64-bit pointers) with code built apart from the host.
#include <cstddef>
#include <cstdint>

#include "runtime/ctx.h"
#include "runtime/func_table.h"

// A thread's ring of recently passed guest addresses, as the module lays it
// out: the loop marker, the count of entries ever written, and the last 64
// entries (entry i at entries[i % 64]). The host only reads rings.
struct TraceRing {
  uint32_t loopMarker;
  uint32_t count;
  uint32_t entries[64];
};
static_assert(sizeof(TraceRing) == 66 * 4);

namespace guest {

inline constexpr uint32_t kHostApiVersion = 3;
inline constexpr const char kModuleInitExport[] = "psqt_module_init";

struct HostApi {
  uint32_t version;  // kHostApiVersion
  uint32_t pad;
  uint8_t* ram;
  uint8_t* lockedCache;
  uint32_t* irqPending;
  uint32_t (*read)(uint32_t address, uint32_t size);
  void (*write)(uint32_t address, uint32_t value, uint32_t size);
  uint8_t* (*hostPointer)(uint32_t address);
  void (*callIndirect)(Ctx* ctx, uint32_t address);
  void (*checkInterrupts)(Ctx* ctx);
  void (*trap)(Ctx* ctx, uint32_t address, const char* reason);
  uint32_t (*readSpr)(Ctx* ctx, uint32_t spr, uint32_t pc);
  void (*writeSpr)(Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc);
  void (*setMsr)(Ctx* ctx, uint32_t msr);
  uint64_t (*timeBase)();
  void (*psqLoad)(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
  void (*psqStore)(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
  void (*dcbz)(Ctx* ctx, uint32_t address);
  void (*rfi)(Ctx* ctx);
  // Entry i: the hle::Handler bound to the module's i-th host-function name.
  // Filled after the init export returns; the module reads it at every call.
  uint64_t* hostFunctions;
};

static_assert(sizeof(HostApi) == 152);
static_assert(offsetof(HostApi, ram) == 8 && offsetof(HostApi, lockedCache) == 16);
static_assert(offsetof(HostApi, irqPending) == 24 && offsetof(HostApi, read) == 32);
static_assert(offsetof(HostApi, write) == 40 && offsetof(HostApi, hostPointer) == 48);
static_assert(offsetof(HostApi, callIndirect) == 56 && offsetof(HostApi, checkInterrupts) == 64);
static_assert(offsetof(HostApi, trap) == 72 && offsetof(HostApi, readSpr) == 80);
static_assert(offsetof(HostApi, writeSpr) == 88 && offsetof(HostApi, setMsr) == 96);
static_assert(offsetof(HostApi, timeBase) == 104 && offsetof(HostApi, psqLoad) == 112);
static_assert(offsetof(HostApi, psqStore) == 120 && offsetof(HostApi, dcbz) == 128);
static_assert(offsetof(HostApi, rfi) == 136 && offsetof(HostApi, hostFunctions) == 144);

// Owned by the module; the host only reads it, for as long as it is loaded.
struct ModuleInfo {
  uint64_t reserved0;
  const FunctionEntry* functions;  // sorted by guest address, ascending
  uint32_t functionCount;
  uint32_t reserved1;
  const char* const* hostFunctionNames;  // in host-function table order
  uint32_t hostFunctionCount;
  uint32_t pad1;
  TraceRing* (*traceRing)();  // the calling thread's ring
  const char* dolId;          // fnv1a64Hex of the DOL the module was built from
  const SymbolEntry* symbols;
  uint32_t symbolCount;
  uint32_t pad2;
  const OverlayInfo* overlays;
  uint32_t overlayCount;
  uint32_t pad3;
};

static_assert(sizeof(ModuleInfo) == 88);
static_assert(offsetof(ModuleInfo, functions) == 8 && offsetof(ModuleInfo, functionCount) == 16);
static_assert(offsetof(ModuleInfo, hostFunctionNames) == 24);
static_assert(offsetof(ModuleInfo, hostFunctionCount) == 32);
static_assert(offsetof(ModuleInfo, traceRing) == 40 && offsetof(ModuleInfo, dolId) == 48);
static_assert(offsetof(ModuleInfo, symbols) == 56 && offsetof(ModuleInfo, symbolCount) == 64);
static_assert(offsetof(ModuleInfo, overlays) == 72 && offsetof(ModuleInfo, overlayCount) == 80);

// The module's one export: returns its descriptor, or null when it cannot
// work with this host interface.
using ModuleInitFunction = const ModuleInfo* (*)(const HostApi* api);

}  // namespace guest
