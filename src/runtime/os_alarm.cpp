#include "runtime/os_alarm.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/thread_platform.h"
#include "runtime/alarm_table.h"
#include "runtime/boot.h"
#include "runtime/guest_call.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/time_base.h"

namespace hle {

namespace {

// The SDK passes every alarm handler an interrupt context of this size.
constexpr uint32_t kContextBlockSize = 712;

// The armed alarms and what goes with them, guarded by `mutex`. Never
// destroyed: the detached alarm thread waits on `changed` until the process
// ends, and destroying a condition variable that a thread waits on blocks the
// process's exit.
struct Alarms {
  std::mutex mutex;
  std::condition_variable changed;
  AlarmTable table;
  // The arming each record's delivery must match: set when armed, dropped by
  // a cancel or when a one-shot arming is delivered.
  std::map<uint32_t, uint64_t> live;
  uint64_t generations = 0;
  uint32_t contextBlock = 0;  // 0 until the first arming; the thread starts with it
};

Alarms& alarms() {
  static Alarms* const a = new Alarms;
  return *a;
}

bool alarmLog() {
  static const bool enabled = std::getenv("PSQT_ALARM_LOG") != nullptr;
  return enabled;
}

// The record's bytes when it lies whole in RAM or the locked cache; the
// caller refuses the call otherwise.
uint8_t* recordBytes(uint32_t record, const char* caller) {
  if (auto bytes = guest::hostSpan(record, kAlarmRecordSize)) return bytes->data();
  logMessage(kLogError, "%s: alarm record %08X is not in guest RAM", caller, record);
  return nullptr;
}

// Whether the arming that fired is still the record's arming, and takes a
// one-shot one as delivered. A cancel, or any re-arming (even with the same
// handler) between the firing and the delivery, makes the delivery stale.
bool takeDelivery(uint32_t record, uint64_t generation, bool periodic) {
  Alarms& a = alarms();
  std::lock_guard lock(a.mutex);
  const auto it = a.live.find(record);
  if (it == a.live.end() || it->second != generation) return false;
  if (!periodic) a.live.erase(it);
  return true;
}

// On the guest CPU.
sched::InterruptCallback delivery(uint32_t record, const AlarmEntry& fired, uint32_t contextBlock) {
  const bool periodic = fired.period != 0;
  return [record, handler = fired.handler, generation = fired.generation, periodic, contextBlock](guest::Ctx& ctx) {
    if (!takeDelivery(record, generation, periodic)) return;
    if (!periodic && alarmLog()) logMessage(kLogInfo, "alarm %08X handler runs", record);
    const auto bytes = guest::hostSpan(record, kAlarmRecordSize);  // checked when armed
    if (!bytes) return;
    if (!periodic) guest::writeBe32(bytes->data() + kAlarmHandler, 0);
    guest::call(ctx, handler, record, contextBlock);
  };
}

// Waits for the next due alarm and posts it; mutex held except while waiting.
[[noreturn]] void alarmThread() {
  platform::setCurrentThreadName("guest alarms");
  Alarms& a = alarms();
  std::unique_lock lock(a.mutex);
  for (;;) {
    const std::optional<DueAlarm> next = a.table.earliest();
    if (!next) {
      a.changed.wait(lock);
      continue;
    }
    const uint64_t now = guest::timeBase();
    if (next->entry.fire > now) {
      const uint64_t ms = alarmWaitMs(next->entry.fire - now, guest::timeBaseSpeed());
      if (ms != 0) a.changed.wait_for(lock, std::chrono::milliseconds(ms));
      continue;  // an arming or cancel in between counts
    }
    const AlarmEntry fired = a.table.fire(next->record, now);
    const bool periodic = fired.period != 0;
    if (!periodic && alarmLog())
      logMessage(kLogInfo, "alarm %08X fires (handler %08X), %.2f ms late", next->record,
                 fired.handler, static_cast<double>(guest::ticksToNs(now - fired.fire)) / 1e6);
    sched::postInterrupt(delivery(next->record, fired, a.contextBlock));
  }
}

void armAlarm(uint32_t record, AlarmEntry entry, const char* caller) {
  uint8_t* bytes = recordBytes(record, caller);
  if (!bytes) return;
  Alarms& a = alarms();
  std::lock_guard lock(a.mutex);
  if (a.contextBlock == 0) {
    a.contextBlock = guest::allocReserved(kContextBlockSize);
    if (a.contextBlock == 0) std::abort();  // allocReserved logged the FATAL line
    std::thread(alarmThread).detach();
  }
  guest::writeBe32(bytes + kAlarmHandler, entry.handler);
  guest::writeBe64(bytes + kAlarmFire, entry.fire);
  guest::writeBe64(bytes + kAlarmPeriod, entry.period);
  guest::writeBe64(bytes + kAlarmStart, entry.start);
  entry.generation = ++a.generations;
  a.live[record] = entry.generation;
  a.table.arm(record, entry);
  a.changed.notify_one();
}

// 64-bit arguments arrive in a register pair, high word first.
uint64_t pair(const guest::Ctx& ctx, int high) {
  return uint64_t{ctx.gpr[high]} << 32 | ctx.gpr[high + 1];
}

void HLE_OSSetAlarm(guest::Ctx& ctx) {
  const uint32_t record = ctx.gpr[3];
  const uint64_t ticks = pair(ctx, 5);
  const uint32_t handler = ctx.gpr[7];
  const uint64_t now = guest::timeBase();
  if (alarmLog())
    logMessage(kLogInfo, "alarm %08X set: %.2f ms, handler %08X", record,
               static_cast<double>(guest::ticksToNs(ticks)) / 1e6, handler);
  armAlarm(record, AlarmEntry{now + ticks, 0, 0, handler}, "OSSetAlarm");
}

void HLE_OSSetPeriodicAlarm(guest::Ctx& ctx) {
  const uint64_t start = pair(ctx, 5);
  const uint64_t period = pair(ctx, 7);
  const uint64_t now = guest::timeBase();
  const uint64_t fire = now >= start && period != 0 ? nextGridPoint(start, period, now) : start;
  armAlarm(ctx.gpr[3], AlarmEntry{fire, period, start, ctx.gpr[9]}, "OSSetPeriodicAlarm");
}

void HLE_OSCancelAlarm(guest::Ctx& ctx) {
  const uint32_t record = ctx.gpr[3];
  uint8_t* bytes = recordBytes(record, "OSCancelAlarm");
  if (!bytes) return;
  Alarms& a = alarms();
  std::lock_guard lock(a.mutex);
  a.table.cancel(record);
  a.live.erase(record);
  guest::writeBe32(bytes + kAlarmHandler, 0);
}

}  // namespace

void retimeAlarms() {
  Alarms& a = alarms();
  std::lock_guard lock(a.mutex);
  a.changed.notify_one();
}

void registerAlarmHandlers() {
  registerHandler("OSSetAlarm", HLE_OSSetAlarm);
  registerHandler("OSSetPeriodicAlarm", HLE_OSSetPeriodicAlarm);
  registerHandler("OSCancelAlarm", HLE_OSCancelAlarm);
}

}  // namespace hle
