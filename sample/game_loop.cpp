// The game loop: what a console game's main does once it is up. A worker
// thread takes messages from a queue; the main thread draws a frame and sends
// the worker a message per retrace, and a periodic alarm one per tick; a
// post-retrace callback counts fields; buffers move through the host's
// memset, memcpy and memmove.
#include "graphics.h"
#include "os_layout.h"
#include "os_services.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

void storeTime(uint32_t at, uint64_t time) {
  store32(at, static_cast<uint32_t>(time >> 32));
  store32(at + 4, static_cast<uint32_t>(time));
}

// A call of one of the SDK's own guest functions: a bl, here a C++ call.
uint32_t call3(guest::Ctx& ctx, void (*function)(guest::Ctx&), uint32_t r3, uint32_t r4 = 0,
               uint32_t r5 = 0) {
  ctx.gpr[3] = r3;
  ctx.gpr[4] = r4;
  ctx.gpr[5] = r5;
  function(ctx);
  return ctx.gpr[3];
}

void hostMemory(guest::Ctx& ctx, uint32_t index, uint32_t dst, uint32_t src, uint32_t count) {
  ctx.gpr[3] = dst;
  ctx.gpr[4] = src;
  ctx.gpr[5] = count;
  callHost(ctx, index);
}

// The buffer: a fill, a copy of it, and an overlapping move of a marked run.
void moveBuffers(guest::Ctx& ctx) {
  const uint32_t half = kLoopBufferSize / 2;
  hostMemory(ctx, kHostMemset, kLoopBuffer, kLoopFill, half);
  hostMemory(ctx, kHostMemcpy, kLoopBuffer + half, kLoopBuffer, half);
  for (uint32_t i = 0; i < 16; ++i) store8(kLoopBuffer + i, static_cast<uint8_t>(i));
  hostMemory(ctx, kHostMemmove, kLoopBuffer + 4, kLoopBuffer, 16);
}

void send(guest::Ctx& ctx, uint32_t message, uint32_t flags) {
  call3(ctx, osSendMessage, kMessageQueue, message, flags);
}

}  // namespace

void startWorker(guest::Ctx& ctx, uint32_t stackTop) {
  call3(ctx, osInitMessageQueue, kMessageQueue, kMessages, kMessageCount);
  createThreadAt(ctx, kWorkerRecord, kWorkerMain, 0, stackTop, kWorkerStackSize, kWorkerPriority);
  sdk(ctx, kHostOSResumeThread, kWorkerRecord);
  call3(ctx, viSetPostRetraceCallback, kCountField);
  setPeriodicAlarm(ctx, kTickAlarmRecord, timeBase() + kTickPeriod, kTickPeriod, kTickAlarm);
}

void sendFrame(guest::Ctx& ctx, uint32_t frame) { send(ctx, kMessageFrame | frame, kMessageBlock); }

// The main thread's body: runs kGameFrames frames (for ever when 0), then
// stops the alarm and the worker.
void gameLoop(guest::Ctx& ctx) {
  trace(kGameLoop);
  enterMain(ctx);
  setEe(ctx, true);
  moveBuffers(ctx);
  graphicsInit(ctx);
  startWorker(ctx, kWorkerStackTop);

  const uint32_t frames = load32(kGameFrames);
  for (uint32_t frame = 0; frames == 0 || frame < frames; ++frame) {
    viWaitForRetrace(ctx);
    call3(ctx, drawFrame, frame);
    sendFrame(ctx, frame);
    safePoint(ctx);
  }
  cancelAlarm(ctx, kTickAlarmRecord);
  call3(ctx, viSetPostRetraceCallback, 0);
  send(ctx, kMessageStop, kMessageBlock);
  joinRecord(ctx, kWorkerRecord);
}

// The worker: logs every message it takes with the time base, until "STOP".
void workerMain(guest::Ctx& ctx) {
  trace(kWorkerMain);
  for (;;) {
    call3(ctx, osReceiveMessage, kMessageQueue, kWorkerMessage, kMessageBlock);
    const uint32_t message = load32(kWorkerMessage);
    const bool tick = (message & 0xFF000000) == kMessageTick;
    if (tick) store32(kTicksReceived, load32(kTicksReceived) + 1);
    const uint32_t count = load32(kWorkerLog);
    if (count < kWorkerLogCapacity - (tick ? kWorkerLogReserve : 0)) {
      store32(kWorkerLog + 4 + 12 * count, message);
      storeTime(kWorkerLog + 8 + 12 * count, timeBase());
      store32(kWorkerLog, count + 1);
    }
    if (message == kMessageStop) finish(ctx, 0);
  }
}

// The periodic alarm's handler (alarm r3, context r4), on the guest CPU with
// interrupts disabled: stamps the tick and queues a message without blocking.
void tickAlarm(guest::Ctx& ctx) {
  trace(kTickAlarm);
  const uint32_t tick = load32(kTickCount);
  store32(kTickCount, tick + 1);
  if (tick < kTickLogCapacity) {
    storeTime(kTickLog + 8 + 8 * tick, timeBase());
    store32(kTickLog, tick + 1);
  }
  if (call3(ctx, osSendMessage, kMessageQueue, kMessageTick | tick, kMessageNoBlock) == 0)
    store32(kTicksDropped, load32(kTicksDropped) + 1);
}

// The post-retrace callback (retrace count r3): counts fields.
void countField(guest::Ctx& ctx) {
  trace(kCountField);
  store32(kFieldCount, load32(kFieldCount) + 1);
  store32(kLastField, ctx.gpr[3]);
}

}  // namespace sample
