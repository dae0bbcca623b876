// The threaded scenarios: what a game's thread code compiles to. SDK thread
// calls go to the host through the host-function table; the thread records,
// queues and the event log live in guest memory.
#include "threads.h"

#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

void createThread(guest::Ctx& ctx, uint32_t i, uint32_t function, uint32_t arg, uint32_t priority) {
  createThreadAt(ctx, threadRecord(i), function, arg, threadStackTop(i), kThreadStackSize, priority);
}

uint32_t resume(guest::Ctx& ctx, uint32_t i) { return sdk(ctx, kHostOSResumeThread, threadRecord(i)); }
uint32_t suspend(guest::Ctx& ctx, uint32_t record) { return sdk(ctx, kHostOSSuspendThread, record); }
void yieldThread(guest::Ctx& ctx) { sdk(ctx, kHostOSYieldThread); }
void setPriority(guest::Ctx& ctx, uint32_t record, uint32_t priority) {
  sdk(ctx, kHostOSSetThreadPriority, record, priority);
}

// --- The event log. ---

void note(uint32_t value) {
  const uint32_t count = load32(kEventLog);
  if (count >= kEventCapacity) return;
  store32(kEventLog + 4 + 4 * count, value);
  store32(kEventLog, count + 1);
}

// What guest code itself sees in the thread records.
void snapshot(uint32_t mask) {
  note(kSnapshotMark | mask);
  note(currentThread());
  for (uint32_t bit = 0; bit <= kScenarioThreads; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const uint32_t record = bit == 0 ? kMainRecord : threadRecord(bit - 1);
    note(load16(record + kRecordState));
    note(load32(record + kRecordSuspend));
    note(load32(record + kRecordPriority));
    note(load32(record + kRecordExitValue));
  }
}

constexpr uint32_t kMainThread = 1;
constexpr uint32_t thread(uint32_t i) { return 1u << (i + 1); }

void join(guest::Ctx& ctx, uint32_t i) { joinRecord(ctx, threadRecord(i)); }

// Spins at safe points until the host has written `step`.
void awaitHost(guest::Ctx& ctx, uint32_t step) {
  while (loadHandshake(ramAt(kHostStep)) != step) safePoint(ctx);
}

}  // namespace

// T3 outranks main and runs at its resume; the others run by priority once
// main waits; with the scheduler disabled a resume does not switch.
void scenarioPriority(guest::Ctx& ctx) {
  trace(kScenarioPriority);
  enterMain(ctx);
  createThread(ctx, 0, kNoteAndFinish, event("T0"), 24);
  createThread(ctx, 1, kNoteAndFinish, event("T1"), 20);
  createThread(ctx, 2, kNoteAndFinish, event("T2"), 28);
  createThread(ctx, 3, kNoteAndFinish, event("T3"), 10);
  snapshot(kMainThread | thread(0) | thread(1) | thread(2) | thread(3));
  for (uint32_t i = 0; i < 4; ++i) resume(ctx, i);
  note(event("M"));
  snapshot(kMainThread | thread(0) | thread(1) | thread(2) | thread(3));
  join(ctx, 2);
  note(event("M2"));
  snapshot(thread(0) | thread(1) | thread(2));

  sdk(ctx, kHostOSDisableScheduler);
  createThread(ctx, 4, kNoteAndFinish, event("T4"), 5);
  resume(ctx, 4);
  note(event("D"));
  sdk(ctx, kHostOSEnableScheduler);
  note(event("E"));
  yieldThread(ctx);
  note(event("Y"));

  createThread(ctx, 5, kLowerOwnPriority, event("L"), 20);
  resume(ctx, 5);
  note(event("R"));
  setPriority(ctx, threadRecord(5), 8);
  note(event("P"));
  snapshot(kMainThread | thread(5));
  join(ctx, 5);
  note(event("J"));
}

// Two threads of equal priority take turns through one queue; a yield keeps
// the running one running.
void scenarioRoundRobin(guest::Ctx& ctx) {
  trace(kScenarioRoundRobin);
  enterMain(ctx);
  createThread(ctx, 0, kAlternate, 'A', 20);
  createThread(ctx, 1, kAlternate, 'B', 20);
  resume(ctx, 0);
  resume(ctx, 1);
  join(ctx, 0);
  join(ctx, 1);
  note(event("M"));
  snapshot(kMainThread | thread(0) | thread(1));
}

// Suspend counts from resume and suspend, of another thread and of oneself.
void scenarioSuspend(guest::Ctx& ctx) {
  trace(kScenarioSuspend);
  enterMain(ctx);
  createThread(ctx, 0, kSuspendSelf, 'S', 10);
  createThread(ctx, 1, kNoteAndFinish, event("T1"), 20);
  note(event('R', resume(ctx, 0)));
  snapshot(thread(0) | thread(1));
  note(event('R', resume(ctx, 1)));
  note(event('S', suspend(ctx, threadRecord(1))));
  note(event('S', suspend(ctx, threadRecord(1))));
  snapshot(thread(1));
  note(event('R', resume(ctx, 1)));
  snapshot(thread(1));
  note(event('R', resume(ctx, 0)));
  note(event('R', resume(ctx, 1)));
  join(ctx, 1);
  note(event("M"));
  snapshot(kMainThread | thread(0) | thread(1));
}

// Three threads sleep on one queue; one wake-up readies all of them.
void scenarioSleepWake(guest::Ctx& ctx) {
  trace(kScenarioSleepWake);
  enterMain(ctx);
  createThread(ctx, 0, kSleepOnQueue, 'A', 18);
  createThread(ctx, 1, kSleepOnQueue, 'B', 20);
  createThread(ctx, 2, kSleepOnQueue, 'C' | 0x100, 22);  // the last one wakes main instead
  for (uint32_t i = 0; i < 3; ++i) resume(ctx, i);
  sleepOn(ctx, kQueueDone);
  note(event("M"));
  snapshot(kMainThread | thread(0) | thread(1) | thread(2));
  wakeup(ctx, kQueueA);
  snapshot(thread(0) | thread(1) | thread(2));
  for (uint32_t i = 0; i < 3; ++i) join(ctx, i);
  note(event("M2"));
  snapshot(kMainThread | thread(0) | thread(1) | thread(2));
}

// A thread that exits with a value and is joined, one whose function returns.
void scenarioExitJoin(guest::Ctx& ctx) {
  trace(kScenarioExitJoin);
  enterMain(ctx);
  createThread(ctx, 0, kNoteAndFinish, event("J"), 20);
  createThread(ctx, 1, kReturnArgument, 0x55, 10);
  resume(ctx, 0);
  join(ctx, 0);
  note(event("M"));
  snapshot(thread(0));
  resume(ctx, 1);
  note(event("M2"));
  snapshot(kMainThread | thread(1));
}

// Cancelling a sleeper runs nothing; creating on a live record replaces it
// with a warning, on a dead one silently.
void scenarioCancel(guest::Ctx& ctx) {
  trace(kScenarioCancel);
  enterMain(ctx);
  createThread(ctx, 0, kSleepOnQueue, 'Z', 10);
  resume(ctx, 0);
  note(event("M"));
  snapshot(thread(0));
  sdk(ctx, kHostOSCancelThread, threadRecord(0));
  note(event("C"));
  snapshot(kMainThread | thread(0));
  createThread(ctx, 1, kNoteAndFinish, event("T1"), 20);
  createThread(ctx, 1, kNoteAndFinish, event("T1"), 21);
  createThread(ctx, 0, kNoteAndFinish, event("T0"), 22);
  note(event("W"));
  snapshot(thread(0) | thread(1));
}

// The main thread exits: its record shows it, and the game thread parks.
void scenarioMainExit(guest::Ctx& ctx) {
  trace(kScenarioMainExit);
  enterMain(ctx);
  note(event("M"));
  sdk(ctx, kHostOSExitThread, 0x77);
  note(event("X"));  // never reached
}

// Callbacks wait while EE is clear and run in order once it is set; with EE
// set they run at the next safe point.
void scenarioInterrupts(guest::Ctx& ctx) {
  trace(kScenarioInterrupts);
  enterMain(ctx);
  setEe(ctx, false);
  storeHandshake(ramAt(kGuestStep), 1);
  awaitHost(ctx, 1);
  safePoint(ctx);
  note(event("D"));
  setEe(ctx, true);
  note(event("E"));
  storeHandshake(ramAt(kGuestStep), 2);
  awaitHost(ctx, 2);
  safePoint(ctx);
  note(event("F"));
  storeHandshake(ramAt(kGuestStep), 3);
}

// With every thread waiting, the idle thread delivers; the callback wakes main.
void scenarioIdleDelivery(guest::Ctx& ctx) {
  trace(kScenarioIdleDelivery);
  enterMain(ctx);
  setEe(ctx, true);
  sleepOn(ctx, kQueueIdle);
  note(event("W"));
}

// A callback wakes a thread that outranks main: it runs once the whole queue
// has been delivered, not inside the callback.
void scenarioIrqWake(guest::Ctx& ctx) {
  trace(kScenarioIrqWake);
  enterMain(ctx);
  setEe(ctx, false);
  createThread(ctx, 0, kSleepOnQueue, 'H', 8);
  resume(ctx, 0);
  storeHandshake(ramAt(kGuestStep), 1);
  awaitHost(ctx, 1);
  setEe(ctx, true);
  note(event("M"));
  join(ctx, 0);
  note(event("J"));
}

// Two players that switch the CPU kPingRounds times, then both sleep; the
// host restarts them by a callback that sets the rounds and wakes the queue.
void scenarioPingPong(guest::Ctx& ctx) {
  trace(kScenarioPingPong);
  enterMain(ctx);
  setEe(ctx, true);
  createThread(ctx, 0, kPingPong, 0, 20);
  createThread(ctx, 1, kPingPong, 1, 20);
  resume(ctx, 0);
  resume(ctx, 1);
  for (;;) sleepOn(ctx, kQueueDone);
}

// Thread: notes its argument and exits with it.
void noteAndFinish(guest::Ctx& ctx) {
  trace(kNoteAndFinish);
  const uint32_t value = ctx.gpr[3];
  note(value);
  finish(ctx, value);
}

// Thread: three turns of note, yield, note, wake the partner, sleep.
void alternate(guest::Ctx& ctx) {
  trace(kAlternate);
  const char letter = static_cast<char>(ctx.gpr[3]);
  for (uint32_t i = 0; i < 3; ++i) {
    note(event(letter, i));
    yieldThread(ctx);
    note(event(static_cast<char>(letter + ('a' - 'A')), i));
    wakeup(ctx, kQueueA);
    sleepOn(ctx, kQueueA);
  }
  wakeup(ctx, kQueueA);
  note(static_cast<uint32_t>(letter) << 8 | '.');
  finish(ctx, 0);
}

// Thread: suspends itself; notes what the suspend returned once resumed.
void suspendSelf(guest::Ctx& ctx) {
  trace(kSuspendSelf);
  const char letter = static_cast<char>(ctx.gpr[3]);
  note(event(letter, 0));
  const uint32_t before = suspend(ctx, currentThread());
  note(event(static_cast<char>(letter + ('a' - 'A')), before));
  finish(ctx, 0);
}

// Thread: notes, sleeps on queue A (or, with bit 8 of its argument, wakes
// main's queue), notes again once woken and exits.
void sleepOnQueue(guest::Ctx& ctx) {
  trace(kSleepOnQueue);
  const uint32_t arg = ctx.gpr[3];
  const char letter = static_cast<char>(arg);
  note(event(letter, 0));
  if (arg & 0x100) {
    wakeup(ctx, kQueueDone);
  } else {
    sleepOn(ctx, kQueueA);
  }
  note(event(letter, 1));
  finish(ctx, letter);
}

// Thread: its function returns its argument, which becomes its exit value.
void returnArgument(guest::Ctx& ctx) {
  trace(kReturnArgument);
  note(event("Rt"));
}

// Thread: once raised above main it lowers itself below main again.
void lowerOwnPriority(guest::Ctx& ctx) {
  trace(kLowerOwnPriority);
  note(event("L0"));
  setPriority(ctx, currentThread(), 24);
  note(event("L1"));
  finish(ctx, 0);
}

// Thread: one switch per round; the thread that finds no rounds left reports
// idle and sleeps.
void pingPong(guest::Ctx& ctx) {
  trace(kPingPong);
  for (;;) {
    const uint32_t left = load32(kPingRounds);
    if (left == 0) {
      storeHandshake(ramAt(kPingIdle), 1);
      sleepOn(ctx, kQueuePing);
      continue;
    }
    store32(kPingRounds, left - 1);
    wakeup(ctx, kQueuePing);
    sleepOn(ctx, kQueuePing);
  }
}

// Thread: tells the host it runs, then spins at safe points until the host
// answers, so that the host can take the CPU back from a running thread.
void spinUntilHost(guest::Ctx& ctx) {
  trace(kSpinUntilHost);
  const char letter = static_cast<char>(ctx.gpr[3]);
  note(event(letter, 0));
  storeHandshake(ramAt(kGuestStep), 1);
  awaitHost(ctx, 1);
  note(event(letter, 1));
  finish(ctx, 0);
}

void noteEvent(guest::Ctx& ctx) {
  trace(kNoteEvent);
  note(ctx.gpr[3]);
}

void wakeQueue(guest::Ctx& ctx) {
  trace(kWakeQueue);
  wakeup(ctx, ctx.gpr[3]);
}

void frameProbe(guest::Ctx& ctx) {
  trace(kFrameProbe);
  store32(kProbe, ctx.gpr[1]);
  store32(kProbe + 4, load32(ctx.gpr[1]));
  store32(kProbe + 8, ctx.gpr[3]);
  store32(kProbe + 12, ctx.gpr[4]);
  store32(kProbe + 16, ctx.lr);
  ctx.gpr[3] += ctx.gpr[4];
}

}  // namespace sample
