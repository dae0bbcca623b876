#pragma once
// Delivery of interrupt callbacks on the guest CPU. Called by module code on
// the thread that runs guest code.
#include <cstdint>

#include "runtime/ctx.h"

namespace sched {

// At the module's safe points while guest::irqPending is set.
void checkInterrupts(guest::Ctx& ctx);
// Guest MSR writes; enabling EE with callbacks pending delivers them.
void setMsr(guest::Ctx& ctx, uint32_t msr);

}  // namespace sched
