#pragma once
// The guest functions of the sample's OS-service part (os_layout.h).
#include "runtime/module_rt.h"

namespace sample {

// SDK code compiled into the game.
void osInitMessageQueue(guest::Ctx& ctx);
void osSendMessage(guest::Ctx& ctx);
void osReceiveMessage(guest::Ctx& ctx);
void viWaitForRetrace(guest::Ctx& ctx);
void viSetPostRetraceCallback(guest::Ctx& ctx);

void gameLoop(guest::Ctx& ctx);
void workerMain(guest::Ctx& ctx);
void tickAlarm(guest::Ctx& ctx);
void countField(guest::Ctx& ctx);
// The game loop's services: the message queue, the worker thread (its stack
// ending at `stackTop`, kWorkerStackSize long), the post-retrace callback and
// the tick alarm.
void startWorker(guest::Ctx& ctx, uint32_t stackTop);
// Tells the worker a frame was drawn; blocks while its queue is full.
void sendFrame(guest::Ctx& ctx, uint32_t frame);

void alarmOneShot(guest::Ctx& ctx);
void alarmPeriodic(guest::Ctx& ctx);
void alarmCancelBefore(guest::Ctx& ctx);
void alarmCancelDuring(guest::Ctx& ctx);
void alarmFromInterrupt(guest::Ctx& ctx);
void alarmWake(guest::Ctx& ctx);
void alarmNote(guest::Ctx& ctx);
void alarmTick(guest::Ctx& ctx);
void alarmChain(guest::Ctx& ctx);

}  // namespace sample
