#include "runtime/interrupts.h"

#include "runtime/memory.h"

// Minimal bodies: the interrupt queue is still to come, so there is never
// anything to deliver.

namespace sched {

void checkInterrupts(guest::Ctx& ctx) {}

void setMsr(guest::Ctx& ctx, uint32_t msr) {
  const bool enabled = (ctx.msr & guest::kMsrEe) == 0 && (msr & guest::kMsrEe) != 0;
  ctx.msr = msr;
  if (enabled && guest::irqPending.load(std::memory_order_acquire) != 0) checkInterrupts(ctx);
}

}  // namespace sched
