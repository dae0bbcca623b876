#include "runtime/code_regions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/number_switches.h"
#include "runtime/processor.h"

namespace guest {

namespace {

// Tables are never changed once published. A replaced table is retired and
// freed by a later writer once no lookup is in flight: a reader counts itself
// in before it loads the pointer and out when it has copied what it needs, so
// a writer that sees no reader after publishing knows none holds a retired
// table (sequentially consistent counter and pointer).
struct RegionTable {
  int32_t count = 0;
  CodeRegion regions[kMaxCodeRegions];
};

constinit const RegionTable g_emptyTable{};
std::atomic<const RegionTable*> g_regions{&g_emptyTable};
std::atomic<uint32_t> g_readers{0};
std::mutex g_regionMutex;  // serialises writers only
std::vector<const RegionTable*> g_retired;  // writers only, under the mutex

// One reader's hold on the current table.
class TableHold {
 public:
  TableHold() {
    g_readers.fetch_add(1);
    table_ = g_regions.load();
  }
  ~TableHold() { g_readers.fetch_sub(1, std::memory_order_release); }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;
  const RegionTable& table() const { return *table_; }

 private:
  const RegionTable* table_;
};

// Writers, mutex held.
void publish(const RegionTable* next) {
  const RegionTable* old = g_regions.exchange(next);
  if (old != &g_emptyTable) g_retired.push_back(old);
  if (g_readers.load() != 0) return;  // a later change frees them
  for (const RegionTable* table : g_retired) delete table;
  g_retired.clear();
}

// Written by the loader before guest threads run.
const FunctionEntry* g_mainFunctions = nullptr;
uint32_t g_mainFunctionCount = 0;

const FunctionEntry* searchTable(const FunctionEntry* table, uint32_t count, uint32_t key) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (table[mid].address == key) return &table[mid];
    if (table[mid].address < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// Recent searches of the main table, direct-mapped by address: address << 32
// | the host function's offset from g_mainFunctionBase + 1, or kNotInMain when
// the table has no host function there; 0 when empty. One word per slot, so a
// racing fill never shows a torn pair, and a hit costs one load; the slots are
// cleared with the table, so a hit is exactly what the search would give.
// The slot comes from the address's 16-byte granule (a module's functions are
// spread over it without collisions up to 1 MiB of code), its word within the
// granule folded into the top bits.
constexpr uint32_t kMainCacheBits = 16;
constexpr uint32_t kNotInMain = 0xFFFFFFFF;
std::atomic<uint64_t> g_mainCache[1u << kMainCacheBits];
// The lowest host function of the table; hits are cached only when every
// function lies within 4 GiB - 2 of it (one shared library's code always does).
uintptr_t g_mainFunctionBase = 0;
bool g_mainFunctionsCacheable = false;

std::atomic<uint64_t>& mainCacheSlot(uint32_t address) {
  return g_mainCache[(address >> 4 ^ address << 12) & ((1u << kMainCacheBits) - 1)];
}

HostFunction searchMainFunction(uint32_t address) {
  const FunctionEntry* entry = searchTable(g_mainFunctions, g_mainFunctionCount, address);
  return entry ? entry->function : nullptr;
}

// The main table's host function for the address; null when it has none.
HostFunction findMainFunction(uint32_t address) {
  std::atomic<uint64_t>& slot = mainCacheSlot(address);
  const uint64_t cached = slot.load(std::memory_order_relaxed);
  const uint32_t offset = static_cast<uint32_t>(cached);
  if (static_cast<uint32_t>(cached >> 32) == address && offset != 0) {
    if (offset == kNotInMain) return nullptr;
    return reinterpret_cast<HostFunction>(g_mainFunctionBase + offset - 1);
  }
  const HostFunction function = searchMainFunction(address);
  if (!function) {
    slot.store(uint64_t{address} << 32 | kNotInMain, std::memory_order_relaxed);
  } else if (g_mainFunctionsCacheable) {
    const uint64_t found = reinterpret_cast<uintptr_t>(function) - g_mainFunctionBase + 1;
    slot.store(uint64_t{address} << 32 | found, std::memory_order_relaxed);
  }
  return function;
}

// Region ends are computed in 64 bits: a region never wraps past 4 GiB to
// cover low addresses.
bool contains(const CodeRegion& region, uint32_t address) {
  return address >= region.base && address - region.base < region.size;
}

bool overlaps(const CodeRegion& a, const CodeRegion& b) {
  return uint64_t{a.base} < uint64_t{b.base} + b.size && uint64_t{b.base} < uint64_t{a.base} + a.size;
}

// The first region containing the address, copied out while the table is held.
bool regionAt(uint32_t address, CodeRegion* out) {
  TableHold hold;
  const RegionTable& table = hold.table();
  for (int32_t i = 0; i < table.count; ++i) {
    if (!contains(table.regions[i], address)) continue;
    if (out) *out = table.regions[i];
    return true;
  }
  return false;
}

uint32_t overlayTraceLimit() {
  static const uint32_t limit = [] {
    return static_cast<uint32_t>(integerSwitch("PSQT_OVL_TRACE", 0, UINT32_MAX).value.value_or(0));
  }();
  return limit;
}
std::atomic<uint32_t> g_overlayTraceCount{0};

void traceOverlayCall(const Ctx& ctx, const CodeRegion& region, uint32_t address) {
  const uint32_t limit = overlayTraceLimit();
  if (limit == 0 || g_overlayTraceCount.fetch_add(1, std::memory_order_relaxed) >= limit) return;
  logMessage(kLogInfo, "ovl call %s+%X (%08X) lr=%08X r3=%08X", region.name, address - region.base,
             address, ctx.lr, ctx.gpr[3]);
}

// Overlay functions find their own data through ctx.relocBase.
void callInRegion(Ctx* ctx, const CodeRegion& region, HostFunction function) {
  if (!region.relocatable) {
    function(*ctx);
    return;
  }
  const uint32_t saved = ctx->relocBase;
  ctx->relocBase = region.base;
  function(*ctx);
  ctx->relocBase = saved;
}

[[noreturn]] void unresolved(Ctx* ctx, uint32_t address) {
  const bool pastModule = g_mainFunctionCount > 0 && address >= 0x80000000u &&
                          address <= 0x81FFFFFFu &&
                          g_mainFunctions[g_mainFunctionCount - 1].address < address;
  if (pastModule) {
    logMessage(kLogFatal,
               "indirect call to %08X (lr=%08X): code loaded at run time (overlay) that no "
               "recompiled module covers",
               address, ctx->lr);
  } else {
    logMessage(kLogFatal, "indirect call to unknown address %08X (lr=%08X)", address, ctx->lr);
  }
  fatalTrap(ctx, address, "bad indirect call");
}

void logAdded(const CodeRegion& region) {
  if (region.functions) {
    logMessage(kLogInfo, "code module %s at %08X (+%X, %u functions)", region.name, region.base,
               region.size, region.functionCount);
  } else if (logEnabled(kLogDebug)) {
    logMessage(kLogDebug, "leaf module %s at %08X (+%X)", region.name, region.base, region.size);
  }
}

// The overlay hooks live in overlays.cpp; registering them here keeps that
// file linked wherever indirect calls are.
const hle::Registration kOverlayLoaded{"OverlayLoaded", HLE_OverlayLoaded};
const hle::Registration kOverlayFree{"OverlayFree", HLE_OverlayFree};

// Scans without the lock first: when nothing matches, nothing changes and
// no lock is taken.
template <typename Matches>
void removeRegionsWhere(Matches&& matches) {
  {
    TableHold hold;
    bool found = false;
    for (int32_t i = 0; i < hold.table().count && !found; ++i) found = matches(hold.table().regions[i]);
    if (!found) return;
  }
  std::lock_guard<std::mutex> lock(g_regionMutex);
  const RegionTable* current = g_regions.load(std::memory_order_acquire);
  auto* next = new RegionTable;
  for (int32_t i = 0; i < current->count; ++i) {
    const CodeRegion& old = current->regions[i];
    if (!matches(old)) {
      next->regions[next->count++] = old;
    } else if (old.functions && logEnabled(kLogDebug)) {
      logMessage(kLogDebug, "code module %s at %08X unloaded", old.name, old.base);
    }
  }
  publish(next);
}

}  // namespace

void addCodeRegion(const CodeRegion& region) {
  std::lock_guard<std::mutex> lock(g_regionMutex);
  const RegionTable* current = g_regions.load(std::memory_order_acquire);
  auto* next = new RegionTable;
  for (int32_t i = 0; i < current->count; ++i)
    if (!overlaps(current->regions[i], region)) next->regions[next->count++] = current->regions[i];
  if (next->count == kMaxCodeRegions) {
    delete next;
    logMessage(kLogError, "too many run-time code regions");
    return;
  }
  next->regions[next->count++] = region;
  publish(next);
  logAdded(region);
}

void removeCodeRegion(uint32_t base) {
  removeRegionsWhere([base](const CodeRegion& region) { return region.base == base; });
}

void removeCodeRegionsWithTable(const FunctionEntry* functions) {
  if (!functions) return;
  removeRegionsWhere(
      [functions](const CodeRegion& region) { return region.functions == functions; });
}

bool findCodeRegion(uint32_t address, CodeRegion* out) { return regionAt(address, out); }

size_t retiredCodeRegionTables() {
  std::lock_guard<std::mutex> lock(g_regionMutex);
  return g_retired.size();
}

void setMainFunctionTable(const FunctionEntry* functions, uint32_t count) {
  for (std::atomic<uint64_t>& slot : g_mainCache) slot.store(0, std::memory_order_relaxed);
  g_mainFunctions = functions;
  g_mainFunctionCount = functions ? count : 0;
  uintptr_t lowest = UINTPTR_MAX, highest = 0;
  for (uint32_t i = 0; i < g_mainFunctionCount; ++i) {
    if (!functions[i].function) continue;
    const auto function = reinterpret_cast<uintptr_t>(functions[i].function);
    lowest = std::min(lowest, function);
    highest = std::max(highest, function);
  }
  g_mainFunctionBase = lowest;
  g_mainFunctionsCacheable = highest >= lowest && highest - lowest < kNotInMain - 1;
}

HostFunction lookupFunction(uint32_t address) {
  if (const HostFunction function = findMainFunction(address)) return function;
  CodeRegion region;
  if (!regionAt(address, &region) || !region.functions || region.functionCount == 0) return nullptr;
  const FunctionEntry* entry =
      searchTable(region.functions, region.functionCount, address - region.tableBase);
  return entry ? entry->function : nullptr;
}

void callIndirect(Ctx* ctx, uint32_t address) {
  if (const HostFunction function = findMainFunction(address)) {
    function(*ctx);
    return;
  }
  // A copy: the region's table may be freed while its code runs.
  CodeRegion region;
  if (!regionAt(address, &region)) unresolved(ctx, address);
  traceOverlayCall(*ctx, region, address);
  if (!region.functions) {
    runLeafInterpreter(ctx, address);
    return;
  }
  const uint32_t offset = address - region.tableBase;
  if (const FunctionEntry* entry = searchTable(region.functions, region.functionCount, offset);
      entry && entry->function) {
    callInRegion(ctx, region, entry->function);
    return;
  }
  logMessage(kLogFatal, "indirect call to %08X (lr=%08X): offset %X in code module %s has no entry",
             address, ctx->lr, offset, region.name);
  fatalTrap(ctx, address, "bad indirect call");
}

}  // namespace guest
