#pragma once
// Processor services the game module calls through the host interface:
// special registers, the time base, paired-single quantized loads and stores,
// dcbz, rfi and the fatal trap. Each runs on the thread of the guest code that
// calls it; timeBase may be read from any thread.
#include <cstdint>

#include "runtime/ctx.h"
#include "runtime/time_base.h"

namespace guest {

// Special-purpose register numbers the host answers.
inline constexpr uint32_t kSprXer = 1;
inline constexpr uint32_t kSprSrr0 = 26;
inline constexpr uint32_t kSprSrr1 = 27;
inline constexpr uint32_t kSprTbl = 268;
inline constexpr uint32_t kSprTbu = 269;
inline constexpr uint32_t kSprPvr = 287;
inline constexpr uint32_t kSprHid2 = 920;
inline constexpr uint32_t kSprWpar = 921;
inline constexpr uint32_t kSprDmaU = 922;
inline constexpr uint32_t kSprDmaL = 923;
inline constexpr uint32_t kGekkoPvr = 0x00083214;

// Where guest execution cannot go on: logs the trap and the guest trace,
// writes MEM1 to PSQT_TRAP_DUMP when that names a writable file, and aborts.
[[noreturn]] void trap(Ctx* ctx, uint32_t address, const char* reason);
[[noreturn]] void fatalTrap(Ctx* ctx, uint32_t address, const char* reason);
// mfspr and mtspr; registers the host does not know read 0 and ignore writes.
uint32_t readSpr(Ctx* ctx, uint32_t spr, uint32_t pc);
void writeSpr(Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc);
// psq_l / psq_st: fr 0-31, w the single-value flag, gqrIndex 0-7.
void psqLoad(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
void psqStore(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
// Zeroes the 32-byte block holding the address.
void dcbz(Ctx* ctx, uint32_t address);
// Return from interrupt: MSR from SRR1, then on at SRR0 unless that is where
// the host call stack resumes anyway.
void rfi(Ctx* ctx);

}  // namespace guest
