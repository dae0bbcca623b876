/*
 * Declares the sample's entry points, which share one signature: each takes the guest context by
 * reference and returns nothing. Arguments and results therefore have to travel through that
 * context or through state outside the signature, and a function with this shape can be stored or
 * started like the others.
 */
#pragma once
// The guest functions of the sample's threaded part (thread_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void scenarioPriority(guest::Ctx& ctx);
void scenarioRoundRobin(guest::Ctx& ctx);
void scenarioSuspend(guest::Ctx& ctx);
void scenarioSleepWake(guest::Ctx& ctx);
void scenarioExitJoin(guest::Ctx& ctx);
void scenarioCancel(guest::Ctx& ctx);
void scenarioMainExit(guest::Ctx& ctx);
void scenarioInterrupts(guest::Ctx& ctx);
void scenarioIdleDelivery(guest::Ctx& ctx);
void scenarioIrqWake(guest::Ctx& ctx);
void scenarioPingPong(guest::Ctx& ctx);
void noteAndFinish(guest::Ctx& ctx);
void alternate(guest::Ctx& ctx);
void suspendSelf(guest::Ctx& ctx);
void sleepOnQueue(guest::Ctx& ctx);
void returnArgument(guest::Ctx& ctx);
void lowerOwnPriority(guest::Ctx& ctx);
void pingPong(guest::Ctx& ctx);
void spinUntilHost(guest::Ctx& ctx);
void noteEvent(guest::Ctx& ctx);
void wakeQueue(guest::Ctx& ctx);
void frameProbe(guest::Ctx& ctx);

}  // namespace sample
