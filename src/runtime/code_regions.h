#pragma once
// Guest code by guest address: the game module's own function table, then the
// code regions registered while the game runs (overlays the module was also
// compiled from, and leaf modules nothing compiled, run on a small
// interpreter). All host code calls into the guest through callIndirect.
//
// Threads: lookups and calls run on guest threads, the idle thread and the
// game hooks without a lock; registration serialises on the region mutex and
// publishes a whole new table with one pointer store. Region ends are 64-bit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/ctx.h"
#include "runtime/func_table.h"

namespace guest {

inline constexpr int32_t kMaxCodeRegions = 256;

// One piece of code loaded at run time. Host record.
struct CodeRegion {
  uint32_t base = 0;  // covers [base, base + size)
  uint32_t size = 0;
  // Offsets from tableBase, ascending; null for a leaf region.
  const FunctionEntry* functions = nullptr;
  uint32_t functionCount = 0;
  uint32_t tableBase = 0;
  uint8_t relocatable = 0;  // 1: functions need the run-time base in ctx.relocBase
  char name[16] = {};       // at most 15 characters
};

// Registers the region after dropping every region it overlaps.
void addCodeRegion(const CodeRegion& region);
// Drops every region whose base is `base`; takes no lock when there is none.
void removeCodeRegion(uint32_t base);
// Drops every region whose function table is `functions`: the loader calls it
// for each overlay table of a module it unloads, so no region keeps pointing
// into unmapped code.
void removeCodeRegionsWithTable(const FunctionEntry* functions);
// The first region (registration order) containing the address, copied to
// `out` when given. Any thread.
bool findCodeRegion(uint32_t address, CodeRegion* out = nullptr);

// Replaced region tables not freed yet: a diagnostic; none remain once a
// change finds no lookup in flight.
size_t retiredCodeRegionTables();

// The module's function table, sorted by guest address. The loader installs
// it (null, 0 on unload) before guest threads run.
void setMainFunctionTable(const FunctionEntry* functions, uint32_t count);
// The host function for the address without calling it; null for leaf code
// and unknown addresses.
HostFunction lookupFunction(uint32_t address);
// Runs the guest function at the address on the context. Returns when it
// returns; does not return when the address cannot be resolved.
void callIndirect(Ctx* ctx, uint32_t address);
// Interprets leaf code from the address until its blr (at most 64
// instructions); a form it does not know ends the process.
void runLeafInterpreter(Ctx* ctx, uint32_t address);

// The disc path of an overlay's module id when no descriptor covers it:
// three capitals joined by "/" (1 gives "A/A/A", 3 "A/A/B", 53 "A/B/A").
std::string overlayDiscPath(uint32_t id);

}  // namespace guest

// The game's overlay hooks, registered as "OverlayLoaded" (r3 load address,
// r4 module id: checks the code against the descriptor and registers it) and
// "OverlayFree" (r3 base: drops it).
void HLE_OverlayLoaded(guest::Ctx& ctx);
void HLE_OverlayFree(guest::Ctx& ctx);
