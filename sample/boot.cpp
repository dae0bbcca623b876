// Boot and the first guest functions: what the game's start-up code and a few
// of its helpers compile to. Registers live in the context, data in guest
// memory, and everything beyond RAM goes through the host interface.
#include "audio_layout.h"
#include "game.h"
#include "game_layout.h"
#include "os_layout.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

const char* const kHostFunctionNames[kHostFunctionCount] = {
    "memset",          "memcpy",         "OverlayLoaded",       "OverlayFree",
    "OSCreateThread",  "OSResumeThread", "OSSuspendThread",     "OSSleepThread",
    "OSWakeupThread",  "OSExitThread",   "OSCancelThread",      "OSYieldThread",
    "OSSetThreadPriority", "OSDisableScheduler", "OSEnableScheduler",
    "CARDInit",        "CARDProbeEx",    "CARDMount",           "CARDCheck",
    "CARDGetSerialNo", "CARDFreeBlocks", "CARDCreateAsync",     "CARDWriteAsync",
    "CARDReadAsync",   "CARDGetStatus",  "CARDSetStatusAsync",  "CARDClose",
    "CARDDelete",      "CARDRenameAsync", "CARDOpen",           "CARDRead",
    "OSSetAlarm",      "OSSetPeriodicAlarm", "OSCancelAlarm",   "memmove",
    "PADInit",         "PADRead",        "PADControlMotor",
    "DVDReadAsyncPrio", "DVDCancelAsync", "DVDGetCommandBlockStatus", "ArgLog",
    "ThpDecodeResult", "WideScreenPoint", "CameraFov", "FrameQueueTop",
    "GXKestrelBeginOffscreen", "GXKestrelEndOffscreen"};

// __start: the OS start-up (the main thread's record, the arena from the
// boot information, main's stack taken from the arena's top), then main,
// which does not return.
void start(guest::Ctx& ctx) {
  trace(kStart);
  enterMain(ctx);
  const uint32_t bootLo = load32(kBootArenaLo);
  const uint32_t arenaHi = load32(kBootArenaHi) & ~31u;
  store32(kArenaLo, bootLo != 0 ? bootLo : kImageEnd);
  store32(kArenaHi, arenaHi - kMainStackSize);
  ctx.gpr[1] = arenaHi - 8;
  ctx.lr = kStart + 8;
  gameMain(ctx);
}

// main: the warm-up, then the game.
void gameMain(guest::Ctx& ctx) {
  trace(kMain);
  warmUp(ctx);
  store32(kTableSum, ctx.gpr[3]);
  runGame(ctx);
}

// warmUp -> r3: fills half the work buffer, copies it to the other half, and
// returns the sum of the number table plus the first copied byte.
void warmUp(guest::Ctx& ctx) {
  trace(kWarmUp);
  ctx.gpr[3] = kBuffer;
  ctx.gpr[4] = kFillByte;
  ctx.gpr[5] = kBufferHalf;
  ctx.lr = kWarmUpFillReturn;  // bl fillBuffer
  fillBuffer(ctx);
  safePoint(ctx);
  ctx.gpr[3] = kBuffer + kBufferHalf;
  ctx.gpr[4] = kBuffer;
  ctx.gpr[5] = kBufferHalf;
  ctx.lr = kWarmUpCopyReturn;  // bl copyBuffer
  copyBuffer(ctx);
  safePoint(ctx);
  ctx.gpr[3] = kTable;
  ctx.gpr[4] = kTableCount;
  sumTable(ctx);
  ctx.gpr[3] += load8(kBuffer + kBufferHalf);
}

// fillBuffer(dst r3, value r4, length r5): the SDK's memset, answered by the host.
void fillBuffer(guest::Ctx& ctx) {
  trace(kFillBuffer);
  callHost(ctx, kHostMemset);
}

// copyBuffer(dst r3, src r4, length r5): the SDK's memcpy, answered by the host.
void copyBuffer(guest::Ctx& ctx) {
  trace(kCopyBuffer);
  callHost(ctx, kHostMemcpy);
}

// sumTable(table r3, count r4) -> r3: big-endian words read in place.
void sumTable(guest::Ctx& ctx) {
  trace(kSumTable);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < ctx.gpr[4]; ++i) sum += load32(ctx.gpr[3] + 4 * i);
  ctx.gpr[3] = sum;
}

// readWord(address r3) -> r3: a 32-bit load anywhere in guest memory.
void readWord(guest::Ctx& ctx) {
  trace(kReadWord);
  ctx.gpr[3] = load32(ctx.gpr[3]);
}

// writeHalf(address r3, value r4): a 16-bit store anywhere (registers too).
void writeHalf(guest::Ctx& ctx) {
  trace(kWriteHalf);
  store16(ctx.gpr[3], static_cast<uint16_t>(ctx.gpr[4]));
}

// __OSGetInterruptHandler(interrupt r3) -> r3: the game's own handlers.
void getInterruptHandler(guest::Ctx& ctx) {
  trace(kGetInterruptHandler);
  switch (ctx.gpr[3]) {
    case kInterruptPiVi: ctx.gpr[3] = kRetraceHandler; break;
    case kInterruptAi: ctx.gpr[3] = kAiHandler; break;
    case kInterruptAram: ctx.gpr[3] = kAramHandler; break;
    case kInterruptDsp: ctx.gpr[3] = kDspHandler; break;
    default: ctx.gpr[3] = 0; break;
  }
}

// The retrace interrupt handler: acknowledges DI0, counts the field in .data
// with its time-base stamp, calls the post-retrace callback and wakes the
// threads waiting for a retrace.
void retraceHandler(guest::Ctx& ctx) {
  trace(kRetraceHandler);
  const uint32_t di0 = load32(kViDi0);
  if (di0 & kDi0Raised) {
    store32(kViDi0, di0 & ~kDi0Raised);
    store32(kDi0Seen, load32(kDi0Seen) + 1);
  }
  const uint32_t count = load32(kRetraceCount) + 1;
  store32(kRetraceCount, count);
  const uint64_t now = timeBase();
  const uint32_t slot = kFieldTimes + 8 * ((count - 1) % kFieldRing);
  store32(slot, static_cast<uint32_t>(now >> 32));
  store32(slot + 4, static_cast<uint32_t>(now));
  if (const uint32_t callback = load32(kPostRetraceCallback)) {
    ctx.gpr[3] = count;
    host->callIndirect(&ctx, callback);
  }
  wakeup(ctx, kRetraceQueue);
}

// Static initialisers of two translation units; the SDK gives both the same name.
void sinitBoot(guest::Ctx& ctx) { trace(kSinitBoot); }
void sinitTable(guest::Ctx& ctx) { trace(kSinitTable); }

}  // namespace sample
