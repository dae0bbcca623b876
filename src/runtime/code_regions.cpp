#include "runtime/code_regions.h"

#include "runtime/log.h"
#include "runtime/module.h"
#include "runtime/processor.h"

// Minimal body: only the main module's function table; run-time code regions
// (overlays, leaf modules) are still to come.

namespace guest {

namespace {

const FunctionEntry* findFunction(const FunctionEntry* table, uint32_t count, uint32_t address) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (table[mid].address == address) return &table[mid];
    if (table[mid].address < address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

}  // namespace

void callIndirect(Ctx* ctx, uint32_t address) {
  const ModuleInfo* info = moduleInfo();
  const FunctionEntry* entry =
      info ? findFunction(info->functions, info->functionCount, address) : nullptr;
  if (entry && entry->function) {
    entry->function(*ctx);
    return;
  }
  logMessage(kLogFatal, "indirect call to unknown address %08X (lr=%08X)", address, ctx->lr);
  fatalTrap(ctx, address, "bad indirect call");
}

}  // namespace guest
