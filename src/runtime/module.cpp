/*
 * Opens the game's shared library, hands its init export the host record and takes back a
 * descriptor, which is checked and bound before it counts as loaded. The host record, the table of
 * bound host functions and the current module are shared by everything here. A load first drops
 * the old module, then fills the table by name, and registers the functions and trace ring only
 * after the last check has passed. Unloading withdraws those registrations before the library
 * closes, since they point into it. The queries read the current descriptor without a lock, so
 * loads and unloads must not overlap them.
 */
#include "runtime/module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/executable_path.h"
#include "platform/shared_library.h"
#include "runtime/code_regions.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "runtime/trace.h"

namespace guest {

namespace {

// Both fields are set together and cleared together. The descriptor is the library's own data, so
// info is valid only while library stays open.
struct LoadedModule {
  void* library = nullptr;
  const ModuleInfo* info = nullptr;
};

// A version of 0 means the record has not been filled yet; hostApi relies on that.
HostApi g_hostApi{};
std::once_flag g_hostApiFilled;
// Rebuilt at every load; the module reads entry i at each call of host function i.
std::vector<uint64_t> g_hostFunctions;
LoadedModule g_module;

// The module passes its context as a pointer while the scheduler takes a reference, so ctx must
// not be null.
void checkInterruptsThunk(Ctx* ctx) { sched::checkInterrupts(*ctx); }
void setMsrThunk(Ctx* ctx, uint32_t msr) { sched::setMsr(*ctx, msr); }

// The record exposes irqPending as a plain word that the module reads with its own atomic load.
// That works only if the atomic is exactly those four bytes, with no lock beside them.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Once per process: the module keeps pointing at this record.
void fillHostApi() {
  g_hostApi = {};
  g_hostApi.version = kHostApiVersion;
  // The two memory pointers are copied once, so initMemory must have run before the first load; a
  // null taken here would stay for the life of the process.
  g_hostApi.ram = ram;
  g_hostApi.lockedCache = lockedCache;
  g_hostApi.irqPending = reinterpret_cast<uint32_t*>(&irqPending);
  g_hostApi.read = readSlow;
  g_hostApi.write = writeSlow;
  g_hostApi.hostPointer = hostPointer;
  g_hostApi.callIndirect = callIndirect;
  g_hostApi.checkInterrupts = checkInterruptsThunk;
  g_hostApi.trap = trap;
  g_hostApi.readSpr = readSpr;
  g_hostApi.writeSpr = writeSpr;
  g_hostApi.setMsr = setMsrThunk;
  g_hostApi.timeBase = timeBase;
  g_hostApi.psqLoad = psqLoad;
  g_hostApi.psqStore = psqStore;
  g_hostApi.dcbz = dcbz;
  g_hostApi.rfi = rfi;
}

// Binds entry i to the handler of the module's i-th name; the names that
// have no handler, joined by ", ".
std::string bindHostFunctions(const ModuleInfo& info) {
  std::string missing;
  // The table must already hold at least hostFunctionCount entries. The loop goes on past a
  // missing name so that one message lists them all: for names A, B, C with a handler for B alone,
  // entry 1 is filled and the result is "A, C".
  for (uint32_t i = 0; i < info.hostFunctionCount; ++i) {
    const char* name = info.hostFunctionNames[i] ? info.hostFunctionNames[i] : "";
    if (const hle::Handler handler = hle::findHandler(name)) {
      g_hostFunctions[i] = reinterpret_cast<uint64_t>(handler);
      continue;
    }
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing;
}

std::string hex8(uint32_t value) {
  // Eight digits and the terminator take 9 of the 12 bytes.
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// "" when the table is present and strictly ascending (lookups binary-search it).
std::string checkFunctionTable(const char* what, const FunctionEntry* table, uint32_t count) {
  // An empty table may have a null pointer. Otherwise each entry is compared with the one before
  // it, so equal addresses are refused too: 80003100 followed by 80003100 fails at entry 1.
  if (count == 0) return {};
  if (!table) return std::string(what) + " is missing (" + std::to_string(count) + " entries)";
  for (uint32_t i = 1; i < count; ++i)
    if (table[i].address <= table[i - 1].address)
      return std::string(what) + " is not sorted by address: entry " + std::to_string(i) + " (" +
             hex8(table[i].address) + ") follows " + hex8(table[i - 1].address);
  return {};
}

// Takes over the open library and closes it; returning false lets loadModule leave in one
// statement. The message is a string of its own, so it outlives the module's memory.
bool refuse(void* library, std::string* error, std::string message) {
  platform::closeSharedLibrary(library);
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

std::string checkModuleInfo(const ModuleInfo& info) {
  std::string fault = checkFunctionTable("the function table", info.functions, info.functionCount);
  // Keeps the first fault found: once one is recorded, later checks change nothing.
  const auto missing = [&](const void* array, uint32_t count, const char* what) {
    if (fault.empty() && !array && count != 0)
      fault = std::string(what) + " is missing (" + std::to_string(count) + " entries)";
  };
  missing(info.hostFunctionNames, info.hostFunctionCount, "the host-function name list");
  missing(info.symbols, info.symbolCount, "the symbol table");
  missing(info.overlays, info.overlayCount, "the overlay list");
  for (uint32_t i = 0; fault.empty() && info.overlays && i < info.overlayCount; ++i) {
    const OverlayInfo& overlay = info.overlays[i];
    if (!overlay.name || !*overlay.name) continue;  // unused descriptor
    fault = checkFunctionTable(("the function table of overlay " + std::string(overlay.name)).c_str(),
                               overlay.functions, overlay.functionCount);
  }
  // An empty result must stay empty, without the prefix, because loadModule takes any text as a
  // refusal.
  return fault.empty() ? fault : "the game module's descriptor is broken: " + fault;
}

std::string modulePath() {
  if (const char* env = std::getenv("PSQT_MODULE")) return env;
  const std::string exe = platform::executablePath();
  // "/opt/game/run" gives "/opt/game/psqt_game.so"; a path without a slash falls back to the
  // current directory.
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string("./") + kModuleFileName;
  return exe.substr(0, slash) + "/" + kModuleFileName;
}

bool loadModule(const std::string& path, std::string* error) {
  // The old module is gone even if the new one then fails to load.
  unloadModule();  // at most one module at a time
  std::string reason;
  void* library = platform::openSharedLibrary(path, &reason);
  if (!library) {
    if (error) *error = "cannot load the game module '" + path + "' (error " + reason + ")";
    return false;
  }
  const auto init =
      reinterpret_cast<ModuleInitFunction>(platform::sharedLibrarySymbol(library, kModuleInitExport));
  if (!init) return refuse(library, error, "'" + path + "' is not a game module");

  // The table gets its full size before its address is taken, and binding writes in place, so the
  // pointer given to the module stays good until the next load. Unbound entries are 0.
  g_hostFunctions.assign(kHostFunctionTableSize, 0);
  std::call_once(g_hostApiFilled, fillHostApi);
  g_hostApi.hostFunctions = g_hostFunctions.data();

  const ModuleInfo* info = init(&g_hostApi);
  if (!info)
    return refuse(library, error,
                  "the game module was built for a different runtime version; rebuild it");
  // This comes before anything walks the descriptor's arrays, which binding and unloading both do.
  if (std::string fault = checkModuleInfo(*info); !fault.empty())
    return refuse(library, error, std::move(fault));
  // Calls past the table would read beyond it: refuse rather than bind a part.
  if (info->hostFunctionCount > kHostFunctionTableSize)
    return refuse(library, error,
                  "the game module names " + std::to_string(info->hostFunctionCount) +
                      " host functions, more than the " +
                      std::to_string(kHostFunctionTableSize) + " the runtime can bind");
  const std::string missing = bindHostFunctions(*info);
  if (!missing.empty())
    return refuse(library, error,
                  "the runtime lacks host functions the game module needs: " + missing);

  // From here on nothing can fail, so a refused module never becomes visible to the queries or the
  // function lookup.
  g_module = {library, info};
  setMainFunctionTable(info->functions, info->functionCount);
  diag::setTraceRingSource(info->traceRing);
  logMessage(kLogInfo, "game module %s: %u functions, %u host functions, built from DOL %s",
             path.c_str(), info->functionCount, info->hostFunctionCount,
             info->dolId ? info->dolId : "");
  return true;
}

void unloadModule() {
  // With nothing loaded this does nothing, which the first loadModule call depends on.
  if (!g_module.library) return;
  diag::setTraceRingSource(nullptr);
  setMainFunctionTable(nullptr, 0);
  // Overlay regions point into the module's tables, which go with the library.
  const ModuleInfo& info = *g_module.info;
  for (uint32_t i = 0; info.overlays && i < info.overlayCount; ++i)
    removeCodeRegionsWithTable(info.overlays[i].functions);
  // The handle is copied out first, so that the queries already report no module when the library
  // closes.
  void* library = g_module.library;
  g_module = {};
  platform::closeSharedLibrary(library);
}

const char* moduleDolId() {
  return g_module.info && g_module.info->dolId ? g_module.info->dolId : "";
}

const ModuleInfo* moduleInfo() { return g_module.info; }

uint32_t findSymbol(const char* name) {
  if (const ModuleInfo* info = g_module.info) {
    // A linear scan, as nothing requires the symbol table to be sorted.
    for (uint32_t i = 0; i < info->symbolCount; ++i) {
      const SymbolEntry& symbol = info->symbols[i];
      if (symbol.name && std::strcmp(symbol.name, name) == 0) return symbol.address;
    }
  }
  logMessage(kLogError, "game module has no symbol %s (config/sdk_symbols.txt)", name);
  return 0;
}

const char* functionSymbol(uint32_t address) {
  const ModuleInfo* info = g_module.info;
  if (!info || !info->functions || !info->symbols) return nullptr;
  const FunctionEntry* begin = info->functions;
  const FunctionEntry* end = begin + info->functionCount;
  // Finds the first function above address; the one before it is the candidate. With functions at
  // 80003100 and 80003200, address 80003150 gives 80003100, 80003200 gives itself, and 80003204
  // gives null because the last function's end is unknown.
  const FunctionEntry* next = std::upper_bound(
      begin, end, address, [](uint32_t a, const FunctionEntry& entry) { return a < entry.address; });
  // The address lies below the first function, or the table is empty.
  if (next == begin) return nullptr;
  const uint32_t start = next[-1].address;
  if (next == end && address != start) return nullptr;
  for (uint32_t i = 0; i < info->symbolCount; ++i) {
    if (info->symbols[i].address == start && info->symbols[i].name) return info->symbols[i].name;
  }
  return nullptr;
}

// Stays non-null after an unload, since the record is filled once and kept.
const HostApi* hostApi() { return g_hostApi.version ? &g_hostApi : nullptr; }

}  // namespace guest
