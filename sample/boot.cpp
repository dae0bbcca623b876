// Boot and the first guest functions: what the game's start-up code and a few
// of its helpers compile to. Registers live in the context, data in guest
// memory, and everything beyond RAM goes through the host interface.
#include "guest.h"
#include "layout.h"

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
    "CARDDelete",      "CARDRenameAsync", "CARDOpen",           "CARDRead"};

// __start: set up the stack and run main; main's result stays in r3.
void start(guest::Ctx& ctx) {
  trace(kStart);
  ctx.gpr[1] = kStackTop;
  ctx.lr = kStart + 8;
  gameMain(ctx);
}

// main: fill half the buffer, copy it to the other half, and return the sum
// of the number table plus the first copied byte.
void gameMain(guest::Ctx& ctx) {
  trace(kMain);
  ctx.gpr[3] = kBuffer;
  ctx.gpr[4] = kFillByte;
  ctx.gpr[5] = kBufferHalf;
  fillBuffer(ctx);
  safePoint(ctx);
  ctx.gpr[3] = kBuffer + kBufferHalf;
  ctx.gpr[4] = kBuffer;
  ctx.gpr[5] = kBufferHalf;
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
  ctx.gpr[3] = ctx.gpr[3] == kInterruptPiVi ? kRetraceHandler : 0;
}

// The retrace interrupt handler: counts retraces in .data.
void retraceHandler(guest::Ctx& ctx) {
  trace(kRetraceHandler);
  store32(kRetraceCount, load32(kRetraceCount) + 1);
}

// Static initialisers of two translation units; the SDK gives both the same name.
void sinitBoot(guest::Ctx& ctx) { trace(kSinitBoot); }
void sinitTable(guest::Ctx& ctx) { trace(kSinitTable); }

}  // namespace sample
