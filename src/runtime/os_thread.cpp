/*
 * Turns the guest's thread calls into operations of the host scheduler. Handlers take their
 * arguments from the guest registers, r3 first, and those with a result put it back in r3. The
 * address of the guest's thread record identifies a thread: creation hands it to the scheduler,
 * and later calls look the thread up by it. Creation and priority changes also write the record,
 * so that guest code reading it sees matching values.
 */
#include "runtime/os_thread.h"

#include <cstring>

#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/os_alarm.h"
#include "runtime/processor.h"
#include "runtime/scheduler.h"

namespace hle {

namespace {

constexpr uint32_t kPriorityLimit = 32;

// The thread record's scheduler thread; a record the scheduler does not know
// means guest code bypassed the host scheduler.
sched::Thread* threadOf(guest::Ctx& ctx, const char* message) {
  // Reads r3, so a handler must call this before it stores its result there.
  const uint32_t record = ctx.gpr[3];
  sched::Thread* thread = sched::findThread(record);
  if (!thread) guest::trap(&ctx, record, message);
  return thread;
}

// Guest bytes these handlers write must lie whole in RAM or the locked cache.
uint8_t* guestBytes(uint32_t address, uint32_t length, const char* caller, const char* what) {
  if (auto bytes = guest::hostSpan(address, length)) return bytes->data();
  logMessage(kLogError, "%s: %s %08X is not in guest RAM", caller, what, address);
  return nullptr;
}

void HLE_OSCreateThread(guest::Ctx& ctx) {
  const uint32_t record = ctx.gpr[3];
  const uint32_t stackTop = ctx.gpr[6];
  // Stacks grow down: a top of 0x80400000 and a size of 0x1000 give an end of 0x803FF000.
  const uint32_t stackEnd = stackTop - ctx.gpr[7];
  const uint32_t priority = ctx.gpr[8];
  // Presets the failure result for the early returns below; the record address was saved above.
  ctx.gpr[3] = 0;
  // The compare is unsigned, so a negative priority is refused too: -1 arrives as 0xFFFFFFFF.
  if (priority >= kPriorityLimit) return;
  // Both ranges are checked before the first write, so a refused call leaves guest memory
  // unchanged.
  uint8_t* fields = guestBytes(record, kThreadRecordSize, "OSCreateThread", "thread record");
  uint8_t* marker = guestBytes(stackEnd, 4, "OSCreateThread", "stack end");
  if (!fields || !marker) return;
  // Must precede the field writes and createThread: clearing later would wipe the fields set here
  // and those the scheduler mirrors into the record.
  std::memset(fields, 0, kThreadRecordSize);
  guest::writeBe16(fields + kThreadAttribute, static_cast<uint16_t>(ctx.gpr[9]));
  guest::writeBe32(fields + kThreadBasePriority, priority);
  guest::writeBe32(fields + kThreadStackBase, stackTop);
  guest::writeBe32(fields + kThreadStackEnd, stackEnd);
  // Marks the lowest word of the stack.
  guest::writeBe32(marker, kStackEndMarker);
  sched::createThread(record, ctx.gpr[4], ctx.gpr[5], stackTop, static_cast<int32_t>(priority));
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "OSCreateThread %08X func=%08X prio=%d stack=%08X", record, ctx.gpr[4],
               static_cast<int32_t>(priority), stackTop);
  ctx.gpr[3] = 1;
}

void HLE_OSResumeThread(guest::Ctx& ctx) {
  sched::Thread* thread = threadOf(ctx, "OSResumeThread: unknown thread");
  ctx.gpr[3] = static_cast<uint32_t>(sched::resumeThread(thread));
}

void HLE_OSSuspendThread(guest::Ctx& ctx) {
  sched::Thread* thread = threadOf(ctx, "OSSuspendThread: unknown thread");
  ctx.gpr[3] = static_cast<uint32_t>(sched::suspendThread(thread));
}

// These three pass r3 on without threadOf, because it holds no thread record: it is a thread queue
// for sleep and wakeup, and the exit value for exit.
void HLE_OSSleepThread(guest::Ctx& ctx) { sched::sleepThread(ctx, ctx.gpr[3]); }
void HLE_OSWakeupThread(guest::Ctx& ctx) { sched::wakeupQueue(ctx.gpr[3]); }
void HLE_OSExitThread(guest::Ctx& ctx) { sched::exitThread(ctx.gpr[3]); }

void HLE_OSCancelThread(guest::Ctx& ctx) {
  sched::cancelThread(threadOf(ctx, "OSCancelThread: unknown thread"));
}

void HLE_OSYieldThread(guest::Ctx& ctx) { sched::yield(); }

void HLE_OSSetThreadPriority(guest::Ctx& ctx) {
  const uint32_t priority = ctx.gpr[4];
  // Checked before the lookup, so a bad priority returns 0 even for an unknown record, without a
  // trap.
  if (priority >= kPriorityLimit) {
    ctx.gpr[3] = 0;
    return;
  }
  sched::Thread* thread = threadOf(ctx, "OSSetThreadPriority: unknown thread");
  // The address needs the record still in r3, which the next statement overwrites with the failure
  // result.
  uint8_t* base = guestBytes(ctx.gpr[3] + kThreadBasePriority, 4, "OSSetThreadPriority",
                             "thread record field");
  ctx.gpr[3] = 0;
  if (!base) return;
  // Record and scheduler change together; if the field cannot be written, neither does.
  guest::writeBe32(base, priority);
  sched::setPriority(thread, static_cast<int32_t>(priority));
  ctx.gpr[3] = 1;
}

void HLE_OSDisableScheduler(guest::Ctx& ctx) {
  // Read before the change, so the guest gets the previous count, here and in OSEnableScheduler.
  ctx.gpr[3] = static_cast<uint32_t>(sched::schedulerDisableCount());
  sched::disableScheduler();
}

void HLE_OSEnableScheduler(guest::Ctx& ctx) {
  ctx.gpr[3] = static_cast<uint32_t>(sched::schedulerDisableCount());
  sched::enableScheduler();
}

// The guest's own thread switch would bypass the host scheduler, so reaching it is trapped with
// the caller's address.
void HLE_SelectThread(guest::Ctx& ctx) {
  guest::trap(&ctx, ctx.lr, "SelectThread reached (scheduler is HLE)");
}

[[maybe_unused]] const bool g_osThreadsRegistered = (initOsThreads(), true);

}  // namespace

void initOsThreads() {
  registerHandler("OSCreateThread", HLE_OSCreateThread);
  registerHandler("OSResumeThread", HLE_OSResumeThread);
  registerHandler("OSSuspendThread", HLE_OSSuspendThread);
  registerHandler("OSSleepThread", HLE_OSSleepThread);
  registerHandler("OSWakeupThread", HLE_OSWakeupThread);
  registerHandler("OSExitThread", HLE_OSExitThread);
  registerHandler("OSCancelThread", HLE_OSCancelThread);
  registerHandler("__OSReschedule", HLE_OSYieldThread);
  registerHandler("OSYieldThread", HLE_OSYieldThread);
  registerHandler("OSSetThreadPriority", HLE_OSSetThreadPriority);
  registerHandler("OSDisableScheduler", HLE_OSDisableScheduler);
  registerHandler("OSEnableScheduler", HLE_OSEnableScheduler);
  registerHandler("SelectThread", HLE_SelectThread);
  registerAlarmHandlers();
}

}  // namespace hle
