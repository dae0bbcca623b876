#pragma once
// SDK calls as the game's compiled code makes them: arguments in r3 upwards,
// the call through the host-function table, the result from r3. Also the
// pieces of the SDK's own thread code every part of the sample uses.
#include "guest.h"
#include "layout.h"
#include "thread_layout.h"

namespace sample {

inline constexpr uint32_t kCurrentThreadWord = 0x800000E4;
inline constexpr uint32_t kRecordState = 0x2C8;
inline constexpr uint32_t kRecordSuspend = 0x2CC;
inline constexpr uint32_t kRecordPriority = 0x2D0;
inline constexpr uint32_t kRecordExitValue = 0x2D8;
inline constexpr uint16_t kMoribund = 8;
inline constexpr uint32_t kMsrEe = 0x8000;

inline uint32_t sdk(guest::Ctx& ctx, uint32_t index, uint32_t r3 = 0, uint32_t r4 = 0) {
  ctx.gpr[3] = r3;
  ctx.gpr[4] = r4;
  guest::rt::callHost(ctx, index);
  return ctx.gpr[3];
}

inline void createThreadAt(guest::Ctx& ctx, uint32_t record, uint32_t function, uint32_t arg,
                           uint32_t stackTop, uint32_t stackSize, uint32_t priority) {
  ctx.gpr[3] = record;
  ctx.gpr[4] = function;
  ctx.gpr[5] = arg;
  ctx.gpr[6] = stackTop;
  ctx.gpr[7] = stackSize;
  ctx.gpr[8] = priority;
  ctx.gpr[9] = 0;
  guest::rt::callHost(ctx, kHostOSCreateThread);
}

inline void sleepOn(guest::Ctx& ctx, uint32_t queue) { sdk(ctx, kHostOSSleepThread, queue); }
inline void wakeup(guest::Ctx& ctx, uint32_t queue) { sdk(ctx, kHostOSWakeupThread, queue); }
inline uint32_t currentThread() { return guest::rt::load32(kCurrentThreadWord); }
// mftb
inline uint64_t timeBase() { return guest::rt::host->timeBase(); }

// OSSetAlarm(alarm, ticks, handler) and OSSetPeriodicAlarm(alarm, start,
// period, handler): 64-bit times go in register pairs, high word first.
inline void setAlarm(guest::Ctx& ctx, uint32_t record, uint64_t ticks, uint32_t handler) {
  ctx.gpr[3] = record;
  ctx.gpr[5] = static_cast<uint32_t>(ticks >> 32);
  ctx.gpr[6] = static_cast<uint32_t>(ticks);
  ctx.gpr[7] = handler;
  guest::rt::callHost(ctx, kHostOSSetAlarm);
}

inline void setPeriodicAlarm(guest::Ctx& ctx, uint32_t record, uint64_t start, uint64_t period,
                             uint32_t handler) {
  ctx.gpr[3] = record;
  ctx.gpr[5] = static_cast<uint32_t>(start >> 32);
  ctx.gpr[6] = static_cast<uint32_t>(start);
  ctx.gpr[7] = static_cast<uint32_t>(period >> 32);
  ctx.gpr[8] = static_cast<uint32_t>(period);
  ctx.gpr[9] = handler;
  guest::rt::callHost(ctx, kHostOSSetPeriodicAlarm);
}

inline void cancelAlarm(guest::Ctx& ctx, uint32_t record) { sdk(ctx, kHostOSCancelAlarm, record); }

// OSDisableInterrupts / OSRestoreInterrupts: the previous EE state.
inline bool setEe(guest::Ctx& ctx, bool enabled) {
  const bool was = (ctx.msr & kMsrEe) != 0;
  guest::rt::host->setMsr(&ctx, enabled ? ctx.msr | kMsrEe : ctx.msr & ~kMsrEe);
  return was;
}

// What the OS start-up does before main: the main thread's record becomes
// the current thread, at the default priority.
inline void enterMain(guest::Ctx& ctx) {
  ctx.gpr[1] = kStackTop;
  ctx.gpr[13] = kSmallDataBase;
  ctx.lr = 0;
  guest::rt::store16(kMainRecord + kRecordState, 2);
  guest::rt::store32(kMainRecord + kRecordPriority, 16);
  guest::rt::store32(kCurrentThreadWord, kMainRecord);
}

// OSJoinThread: sleeps on the record's join queue until it shows the thread ended.
inline void joinRecord(guest::Ctx& ctx, uint32_t record) {
  while (guest::rt::load16(record + kRecordState) != kMoribund) sleepOn(ctx, record + kRecordJoinQueue);
}

// A thread's end: wakes the joiners without giving up the CPU, then exits.
inline void finish(guest::Ctx& ctx, uint32_t value) {
  sdk(ctx, kHostOSDisableScheduler);
  wakeup(ctx, currentThread() + kRecordJoinQueue);
  sdk(ctx, kHostOSEnableScheduler);
  sdk(ctx, kHostOSExitThread, value);
}

}  // namespace sample
