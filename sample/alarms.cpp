// Alarm scenarios: each is a main-thread body that arms, re-arms and cancels
// alarms through the host and sleeps until a handler wakes it. Every handler
// call and scenario step goes into the alarm log with the guest time base,
// so the host checks the fire times against what it asked for.
#include "os_layout.h"
#include "os_services.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

void log(uint32_t tag, uint32_t record, uint64_t time) {
  const uint32_t count = load32(kAlarmLog);
  if (count >= kAlarmLogCapacity) return;
  const uint32_t at = kAlarmLog + 4 + 16 * count;
  store32(at, tag);
  store32(at + 4, record);
  store32(at + 8, static_cast<uint32_t>(time >> 32));
  store32(at + 12, static_cast<uint32_t>(time));
  store32(kAlarmLog, count + 1);
}


// Interrupts stay disabled on main: handlers run on the idle thread while it sleeps.
void begin(guest::Ctx& ctx) {
  enterMain(ctx);
  setEe(ctx, false);
  store32(kAlarmDone, 0);
  log(event("SET"), 0, timeBase());
}

void sleepUntilDone(guest::Ctx& ctx) {
  while (load32(kAlarmDone) == 0) sleepOn(ctx, kAlarmQueue);
  store32(kAlarmDone, 0);
}

// The end: the time and the first record's handler word (0 once disarmed).
void end() { log(event("END"), load32(kAlarmRecordA), timeBase()); }

// Spins, without a safe point, until the host has queued an interrupt callback.
void awaitQueuedCallback() {
  while (__atomic_load_n(host->irqPending, __ATOMIC_ACQUIRE) == 0) {
  }
}

}  // namespace

// One alarm, kAlarmDelay away.
void alarmOneShot(guest::Ctx& ctx) {
  trace(kAlarmOneShot);
  begin(ctx);
  setAlarm(ctx, kAlarmRecordA, kAlarmDelay, kAlarmWake);
  sleepUntilDone(ctx);
  end();
}

// A periodic alarm whose grid started 2.5 periods ago; its handler cancels it
// at the kPeriodicFires-th call, and a one-shot alarm two periods later shows
// that no further call comes.
void alarmPeriodic(guest::Ctx& ctx) {
  trace(kAlarmPeriodic);
  begin(ctx);
  const uint64_t now = timeBase();
  const uint64_t back = kAlarmPeriod * 5 / 2;
  const uint64_t start = now > back ? now - back : 0;
  log(event("STRT"), 0, start);
  setPeriodicAlarm(ctx, kAlarmRecordA, start, kAlarmPeriod, kAlarmTick);
  sleepUntilDone(ctx);
  setAlarm(ctx, kAlarmRecordB, 2 * kAlarmPeriod, kAlarmWake);
  sleepUntilDone(ctx);
  end();
}

// A cancelled alarm never calls; a re-armed one calls once, at its new time.
void alarmCancelBefore(guest::Ctx& ctx) {
  trace(kAlarmCancelBefore);
  begin(ctx);
  setAlarm(ctx, kAlarmRecordA, kAlarmDelay, kAlarmNote);
  cancelAlarm(ctx, kAlarmRecordA);
  setAlarm(ctx, kAlarmRecordC, kAlarmDelay, kAlarmNote);
  setAlarm(ctx, kAlarmRecordC, 3 * kAlarmDelay, kAlarmWake);
  sleepUntilDone(ctx);
  end();
}

// Alarms that have fired but whose callbacks have not run yet: one cancelled,
// one re-armed with another handler. Neither old handler runs.
void alarmCancelDuring(guest::Ctx& ctx) {
  trace(kAlarmCancelDuring);
  begin(ctx);
  setAlarm(ctx, kAlarmRecordA, kAlarmDelay, kAlarmNote);
  awaitQueuedCallback();
  log(event("PEND"), kAlarmRecordA, timeBase());
  cancelAlarm(ctx, kAlarmRecordA);
  setEe(ctx, true);  // the queued callback runs here, and finds the alarm disarmed
  setEe(ctx, false);
  setAlarm(ctx, kAlarmRecordB, kAlarmDelay, kAlarmNote);
  awaitQueuedCallback();
  log(event("PEND"), kAlarmRecordB, timeBase());
  setAlarm(ctx, kAlarmRecordB, kAlarmDelay, kAlarmWake);
  sleepUntilDone(ctx);
  end();
}

// An alarm handler arms the next alarm from inside its interrupt callback.
void alarmFromInterrupt(guest::Ctx& ctx) {
  trace(kAlarmFromInterrupt);
  begin(ctx);
  setAlarm(ctx, kAlarmRecordA, kAlarmDelay, kAlarmChain);
  sleepUntilDone(ctx);
  end();
}

// Handlers: alarm record r3, interrupt context r4; interrupts disabled.
void alarmWake(guest::Ctx& ctx) {
  trace(kAlarmWake);
  log(event("FIRE"), ctx.gpr[3], timeBase());
  store32(kAlarmContext, ctx.gpr[4]);
  store32(kAlarmDone, 1);
  wakeup(ctx, kAlarmQueue);
}

void alarmNote(guest::Ctx& ctx) {
  trace(kAlarmNote);
  log(event("NOTE"), ctx.gpr[3], timeBase());
}

void alarmTick(guest::Ctx& ctx) {
  trace(kAlarmTick);
  const uint32_t record = ctx.gpr[3];
  log(event("TICK"), record, timeBase());
  const uint32_t fires = load32(kAlarmFires) + 1;
  store32(kAlarmFires, fires);
  if (fires < kPeriodicFires) return;
  cancelAlarm(ctx, record);
  store32(kAlarmDone, 1);
  wakeup(ctx, kAlarmQueue);
}

void alarmChain(guest::Ctx& ctx) {
  trace(kAlarmChain);
  log(event("CHN"), ctx.gpr[3], timeBase());
  setAlarm(ctx, kAlarmRecordB, kAlarmDelay, kAlarmWake);
}

}  // namespace sample
