#pragma once
// Processor services the game module calls through the host interface:
// special registers, the time base, paired-single quantized loads and stores,
// dcbz, rfi and the fatal trap. Each runs on the thread of the guest code that
// calls it; timeBase may be read from any thread.
#include <cstdint>

#include "runtime/ctx.h"

namespace guest {

// Where guest execution cannot go on. Does not return.
[[noreturn]] void trap(Ctx* ctx, uint32_t address, const char* reason);
[[noreturn]] void fatalTrap(Ctx* ctx, uint32_t address, const char* reason);
uint32_t readSpr(Ctx* ctx, uint32_t spr, uint32_t pc);
void writeSpr(Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc);
// The guest's 40.5 MHz time base.
uint64_t timeBase();
void psqLoad(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
void psqStore(Ctx* ctx, uint32_t fr, uint32_t address, uint32_t w, uint32_t gqrIndex);
// Zeroes the 32-byte block holding the address.
void dcbz(Ctx* ctx, uint32_t address);
void rfi(Ctx* ctx);

}  // namespace guest
