#include "runtime/processor.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "runtime/code_regions.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/trace.h"

// Minimal bodies: special registers, the speed-scaled time base and the
// quantized loads and stores are still to come; what is here never harms
// guest memory.

namespace guest {

void trap(Ctx* ctx, uint32_t address, const char* reason) { fatalTrap(ctx, address, reason); }

void fatalTrap(Ctx* ctx, uint32_t address, const char* reason) {
  logMessage(kLogFatal, "guest trap '%s' at %08X lr=%08X r1=%08X r3=%08X", reason, address,
             ctx->lr, ctx->gpr[1], ctx->gpr[3]);
  diag::printCurrentTrace();
  std::abort();
}

uint32_t readSpr(Ctx* ctx, uint32_t spr, uint32_t pc) {
  if (logEnabled(kLogDebug)) logMessage(kLogDebug, "mfspr %u at %08X: not handled", spr, pc);
  return 0;
}

void writeSpr(Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc) {
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "mtspr %u = %08X at %08X: not handled", spr, value, pc);
}

uint64_t timeBase() {
  static const auto epoch = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - epoch)
                      .count();
  return static_cast<uint64_t>(ns) * 81 / 2000;  // 40.5 MHz
}

void psqLoad(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex) {
  fatalTrap(ctx, address, "psq_l not available");
}

void psqStore(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex) {
  fatalTrap(ctx, address, "psq_st not available");
}

void dcbz(Ctx* ctx, uint32_t address) {
  const uint32_t block = address & ~31u;
  uint8_t* target = isRamAddress(block) ? ramAt(block) : hostPointer(block);
  std::memset(target, 0, 32);  // the scratch block takes up to 64 bytes
}

void rfi(Ctx* ctx) {
  sched::setMsr(*ctx, ctx->srr1);
  const uint32_t target = ctx->srr0 | 0x80000000u;
  if (target == (ctx->lr | 0x80000000u)) return;
  callIndirect(ctx, target);
}

}  // namespace guest
