#pragma once
// Interrupt callbacks: host threads post them, and they run later on the
// guest CPU, on the context of the guest thread that reaches a safe point with
// external interrupts enabled, or on the idle thread when no guest thread can
// run. Callbacks run one at a time, in posting order, with EE cleared.
//
// Threads: postInterrupt from any host thread; the rest on the host thread
// that holds the guest CPU.
#include <cstdint>
#include <functional>

#include "runtime/ctx.h"

namespace sched {

using InterruptCallback = std::function<void(guest::Ctx&)>;

void postInterrupt(InterruptCallback callback);
// Host-interface callback for the module's safe points while guest::irqPending is set.
void checkInterrupts(guest::Ctx& ctx);
// Runs every queued callback on the context.
void deliverInterrupts(guest::Ctx& ctx);
// Host-interface callback for guest MSR writes; enabling EE delivers at once.
void setMsr(guest::Ctx& ctx, uint32_t msr);
// Body of the idle host thread, started by runMainThread; returns at shutdown.
void idleThread();

}  // namespace sched

namespace hw {

// Guest address of the SDK's __OSGetInterruptHandler; resolved by the
// retrace start-up before any hardware thread posts.
extern uint32_t osGetInterruptHandler;

// A callback that raises interrupt n of the console's interrupt controller:
// asks the game for its handler and calls it with n and the context argument.
sched::InterruptCallback interruptCallback(uint32_t n, uint32_t contextArg);

}  // namespace hw
