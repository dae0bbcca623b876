/*
 * Answers guest reads and writes of special registers, runs locked-cache DMA, block clears and
 * interrupt returns, and ends the process on a fatal trap. SRR0, SRR1 and the XER bits live in the
 * calling thread's Ctx, while HID2 and the two DMA words are atomics shared by the guest threads.
 * A DMA starts inside writeSpr: the guest must store DMAU first, because the DMAL write that
 * carries the trigger bit copies at once, using both words.
 */
#include "runtime/processor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx/gather_pipe.h"
#include "runtime/code_regions.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/trace.h"

namespace guest {

namespace {

// Process-wide registers, shared by every guest thread.
std::atomic<uint32_t> g_hid2{0};
std::atomic<uint32_t> g_dmaU{0};
std::atomic<uint32_t> g_dmaL{0};

constexpr uint32_t kDmaTrigger = 0x2;
constexpr uint32_t kDmaFlush = 0x1;
constexpr uint32_t kDmaToCache = 0x10;  // load: RAM into the locked cache
constexpr uint32_t kDmaBlock = 32;

// Locked-cache DMA: runs to completion before mtspr returns. Both sides wrap
// within their block.
void runLockedCacheDma(uint32_t dmaU, uint32_t dmaL) {
  // The block count is split, with five high bits in DMAU and two low bits in DMAL: 1 and 2 there
  // give 1 << 2 | 2 = 6 blocks, or 192 bytes.
  uint32_t blocks = (dmaU & 0x1F) << 2 | (dmaL >> 2 & 3);
  // Seven bits cannot hold 128, so zero stands for it: 4096 bytes.
  if (blocks == 0) blocks = 128;
  for (uint32_t i = 0; i < blocks; ++i) {
    // Aligned 32-byte blocks never cross the end of either block.
    const auto memory = hostSpan(0x80000000u | ((dmaU + kDmaBlock * i) & 0x01FFFFE0), kDmaBlock);
    // The mask wraps the offset within 16 KB and drops the low five bits, where DMAL keeps its
    // trigger, flush, length and direction bits.
    const auto cache = hostSpan(kLockedCacheBase | ((dmaL + kDmaBlock * i) & 0x3FE0), kDmaBlock);
    if (dmaL & kDmaToCache) {
      std::memcpy(cache->data(), memory->data(), kDmaBlock);
    } else {
      std::memcpy(memory->data(), cache->data(), kDmaBlock);
    }
  }
}

uint32_t readXer(const Ctx& ctx) {
  return (ctx.xerSo & 1) << 31 | (ctx.xerOv & 1) << 30 | (ctx.xerCa & 1) << 29;
}

// Bits below the top three are not kept: after a write of 0xE000007F, readXer gives 0xE0000000.
void writeXer(Ctx& ctx, uint32_t value) {
  ctx.xerSo = value >> 31 & 1;
  ctx.xerOv = value >> 30 & 1;
  ctx.xerCa = value >> 29 & 1;
}

void dumpMem1() {
  const char* path = std::getenv("PSQT_TRAP_DUMP");
  if (!path || !ram) return;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return;
  const bool written = std::fwrite(ram, 1, kMem1Size, file) == kMem1Size;
  // fclose comes first in the test so that the file is closed even after a short write, and a
  // failure to flush buffered data counts as an error.
  if (std::fclose(file) != 0 || !written) {
    logMessage(kLogError, "MEM1 could not be written to %s", path);
    return;
  }
  logMessage(kLogInfo, "MEM1 written to %s", path);
}

}  // namespace

void trap(Ctx* ctx, uint32_t address, const char* reason) { fatalTrap(ctx, address, reason); }

void fatalTrap(Ctx* ctx, uint32_t address, const char* reason) {
  logMessage(kLogFatal, "guest trap '%s' at %08X lr=%08X r1=%08X r3=%08X", reason, address,
             ctx->lr, ctx->gpr[1], ctx->gpr[3]);
  diag::printCurrentTrace();
  dumpMem1();
  std::abort();
}

uint32_t readSpr(Ctx* ctx, uint32_t spr, uint32_t pc) {
  switch (spr) {
    case kSprXer: return readXer(*ctx);
    case kSprSrr0: return ctx->srr0;
    case kSprSrr1: return ctx->srr1;
    case kSprTbl: return static_cast<uint32_t>(timeBase());
    case kSprTbu: return static_cast<uint32_t>(timeBase() >> 32);
    case kSprPvr: return kGekkoPvr;
    case kSprHid2: return g_hid2.load();
    case kSprWpar: return 0;
    case kSprDmaU: return g_dmaU.load();
    // The copy has finished by the time mtspr returns, so the trigger reads back clear and a guest
    // polling it stops at once.
    case kSprDmaL: return g_dmaL.load() & ~(kDmaTrigger | kDmaFlush);
    default:
      if (logEnabled(kLogDebug)) logMessage(kLogDebug, "mfspr %u at %08X", spr, pc);
      return 0;
  }
}

void writeSpr(Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc) {
  switch (spr) {
    case kSprXer: writeXer(*ctx, value); return;
    case kSprSrr0: ctx->srr0 = value; return;
    case kSprSrr1: ctx->srr1 = value; return;
    case kSprHid2:
      g_hid2.store(value);
      ctx->hid2 = value;
      return;
    case kSprWpar: gxfifo::resetGatherPipe(); return;
    case kSprDmaU: g_dmaU.store(value); return;
    case kSprDmaL:
      g_dmaL.store(value);
      if (value & kDmaTrigger) runLockedCacheDma(g_dmaU.load(), value);
      return;
    default:
      // TBL, TBU and PVR are read-only here too.
      if (logEnabled(kLogDebug)) logMessage(kLogDebug, "mtspr %u = %08X at %08X", spr, value, pc);
      return;
  }
}

void dcbz(Ctx* ctx, uint32_t address) {
  const uint32_t block = address & ~31u;
  uint8_t* target = isRamAddress(block) ? ramAt(block) : hostPointer(block);
  std::memset(target, 0, 32);  // the scratch block takes up to 64 bytes
}

void rfi(Ctx* ctx) {
  sched::setMsr(*ctx, ctx->srr1);
  const uint32_t target = ctx->srr0 | 0x80000000u;
  // Returning lets the host caller carry on at this address; calling it would run the same code
  // again, nested. The top bit is forced on both sides so that 0x00003100 and 0x80003100 match.
  if (target == (ctx->lr | 0x80000000u)) return;
  callIndirect(ctx, target);
}

}  // namespace guest
