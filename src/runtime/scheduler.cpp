#include "runtime/scheduler.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_platform.h"
#include "runtime/code_regions.h"
#include "runtime/fixed_line.h"
#include "runtime/crash.h"
#include "runtime/diag_threads.h"
#include "runtime/log.h"
#include "runtime/number_switches.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "runtime/scheduler_internal.h"
#include "runtime/trace.h"

namespace sched {

namespace {

// Scheduler state: guarded by g_mutex. Touched by every guest host thread and
// the idle thread; current and the disable count are also read without the
// mutex by the dump and schedulerDisableCount.
std::mutex g_mutex;
std::condition_variable g_idleCondition;
std::vector<Thread*> g_threads;  // creation order, main first; dead records stay
std::atomic<Thread*> g_current{nullptr};
Thread* g_main = nullptr;
std::atomic<int32_t> g_disableCount{0};
Thread g_idleMarker;
guest::Ctx g_mainContext{};

bool g_stopping = false;  // set once by shutdown

// Host threads of created guest threads and the idle thread, joined by
// shutdown. Never destroyed: a program that ends without shutdown abandons
// them, and they must not meet a destroyed list.
std::vector<std::thread>& hostThreads() {
  static auto* const threads = new std::vector<std::thread>;
  return *threads;
}

thread_local Thread* t_self = nullptr;
thread_local int32_t t_irqDepth = 0;

// PSQT_SCHED_LOG: a queue whose sleeps and wake-ups are logged; 0 when unset.
const uint32_t g_logQueue = [] {
  return static_cast<uint32_t>(integerSwitch("PSQT_SCHED_LOG", 0, UINT32_MAX, 16).value.value_or(0));
}();

uint32_t recordOf(const Thread* thread) { return thread ? thread->guestRecord : 0; }

// The back chain from r1: frames in MEM1, strictly increasing; each step
// yields the return address saved in the next frame.
constexpr bool isStackAddress(uint32_t address) {
  return address >= 0x80000000u && address <= 0x817FFFFFu;
}
uint32_t stackWord(uint32_t address) { return guest::readBe32(guest::ram + (address & 0x1FFFFFF)); }

template <typename Visit>
void walkBackChain(uint32_t r1, Visit&& visit) {
  uint32_t frame = r1;
  while (isStackAddress(frame)) {
    const uint32_t next = stackWord(frame);
    if (!isStackAddress(next) || next <= frame) return;
    if (!visit(stackWord(next + 4))) return;
    frame = next;
  }
}

// Appends " %08X" per return address, at most 24 and while the text is shorter than 500.
void appendBackChain(diag::FixedLine& line, uint32_t r1) {
  int count = 0;
  walkBackChain(r1, [&](uint32_t address) {
    if (count == 24 || line.length() >= 500) return false;
    line.text(" ").hex(address, 8);
    ++count;
    return true;
  });
}

// "lr %08X:" and the back chain from the context's r1.
void formatBacktrace(diag::FixedLine& line, const guest::Ctx& ctx) {
  line.text("lr ").hex(ctx.lr, 8).text(":");
  appendBackChain(line, ctx.gpr[1]);
}

// One line of the scheduler dump.
void formatDumpLine(diag::FixedLine& line, const Thread& thread, bool running, const guest::Ctx& ctx) {
  line.text("stack ").hex(thread.guestRecord, 8).text(running ? " (running)" : "");
  line.text(" prio ").decimal(thread.priority).text(" state ").decimal(thread.state);
  line.text(" susp ").decimal(thread.suspendCount).text(" queue ").hex(thread.waitQueue, 8).text(" ");
  formatBacktrace(line, ctx);
}

// The threads that have a context, for the crash report's dump, which reads
// them without the mutex (the crashed thread may hold it). Written under the
// mutex whenever a context is set or cleared; the report shows at most these.
constexpr int kDumpSlots = 64;
std::atomic<Thread*> g_withContext[kDumpSlots];

void noteContext(Thread* thread) {
  Thread* const from = thread->context ? nullptr : thread;
  Thread* const to = thread->context ? thread : nullptr;
  for (std::atomic<Thread*>& slot : g_withContext) {
    if (slot.load(std::memory_order_relaxed) != from) continue;
    slot.store(to, std::memory_order_release);
    return;
  }
}

// Makes every thread waiting on the queue runnable (mutex held); returns how many.
int wakeWaiters(uint32_t queue) {
  int woken = 0;
  for (Thread* thread : g_threads) {
    if (thread->state != kWaiting || thread->waitQueue != queue) continue;
    ++woken;
    thread->state = kRunnable;
    thread->waitQueue = 0;
    thread->mirrorToGuest();
  }
  return woken;
}

// The SDK's exit and cancel wake the threads joining the ended one; their
// host stand-ins must too, or a joiner sleeps for ever.
void wakeJoiners(const Thread* ended) {
  if (ended->guestRecord) wakeWaiters(ended->guestRecord + kRecordJoinQueue);
}

// Wakes the thread's host thread, with or without the mutex held.
void wakeThread(Thread* thread) {
  thread->turn.fetch_add(1, std::memory_order_release);
  thread->turn.notify_one();
}

// Waits on self's turn counter until `done` holds (checked under the mutex,
// which is released while waiting). `handTo`, when set, is woken once the
// mutex is first released, or before returning if it never was.
template <typename Done>
void waitOnTurn(detail::Lock& lock, Thread* self, Thread* handTo, Done&& done) {
  while (!done()) {
    const uint32_t seen = self->turn.load(std::memory_order_relaxed);
    lock.unlock();
    if (handTo) wakeThread(std::exchange(handTo, nullptr));
    self->turn.wait(seen, std::memory_order_acquire);
    lock.lock();
  }
  if (handTo) wakeThread(handTo);
}

// The scheduling state of a switch to `next` (mutex held); returns the thread
// to wake, or null when the idle thread was told to run.
Thread* makeCurrent(Thread* next) {
  Thread* old = detail::current();
  detail::setCurrent(next);
  if (old && old != &g_idleMarker) old->mirrorToGuest();
  if (!next) {
    g_idleCondition.notify_one();
    return nullptr;
  }
  if (next->guestRecord) guest::store32(kCurrentThreadWord, next->guestRecord);
  next->mirrorToGuest();
  return next;
}

[[noreturn]] void unwind(detail::Lock& lock, Thread* self) {
  if (detail::current() == self) detail::switchTo(detail::pickNext(nullptr));
  lock.unlock();
  throw ThreadExit{};
}

// The host thread of every created guest thread.
void guestThreadMain(Thread* thread) {
  char name[32];
  std::snprintf(name, sizeof name, "guest %08X", thread->guestRecord);
  platform::setCurrentThreadName(name);
  diag::installThreadCrashStack();
  detail::setSelf(thread);
  diag::registerTraceThread(thread->name);
  guest::Ctx ctx{};
  try {
    {
      detail::Lock lock(g_mutex);
      thread->context = &ctx;
      noteContext(thread);
      detail::waitForTurn(lock, thread);
    }
    // An empty back chain and link save at the top of the stack.
    ctx.gpr[1] = (thread->stackTop & ~7u) - 8;
    guest::store32(ctx.gpr[1], 0);
    guest::store32(ctx.gpr[1] + 4, 0);
    ctx.gpr[2] = g_mainContext.gpr[2];
    ctx.gpr[13] = g_mainContext.gpr[13];
    for (int i = 0; i < 8; ++i) ctx.gqr[i] = g_mainContext.gqr[i];
    ctx.hid2 = g_mainContext.hid2;
    ctx.module668 = g_mainContext.module668;
    ctx.gpr[3] = thread->arg;
    ctx.msr = guest::kMsrEe;
    ctx.lr = 0;
    guest::callIndirect(&ctx, thread->entry);
    exitThread(ctx.gpr[3]);
  } catch (const ThreadExit&) {
  }
  {
    detail::Lock lock(g_mutex);
    thread->context = nullptr;
    noteContext(thread);
  }
  diag::unregisterTraceThread();
  logMessage(kLogInfo, "guest thread %08X ended", thread->guestRecord);
  diag::releaseThreadCrashStack();
}

// Mutex held.
void startHostThread(Thread* thread) { hostThreads().emplace_back(guestThreadMain, thread); }

}  // namespace

namespace detail {

std::mutex& schedulerMutex() { return g_mutex; }
std::condition_variable& idleCondition() { return g_idleCondition; }
Thread& idleMarker() { return g_idleMarker; }
Thread* mainThread() { return g_main; }
Thread* current() { return g_current.load(std::memory_order_relaxed); }
void setCurrent(Thread* thread) { g_current.store(thread, std::memory_order_relaxed); }
bool stopping() { return g_stopping; }
Thread* self() { return t_self; }
void setSelf(Thread* thread) { t_self = thread; }
int32_t& irqDepth() { return t_irqDepth; }

bool isCandidate(const Thread* thread) {
  return thread && thread != &g_idleMarker && thread->state == kRunnable &&
         thread->suspendCount <= 0 && !thread->killed;
}

// Lowest priority value wins; on ties the preferred thread, then list order.
Thread* pickNext(Thread* preferred) {
  Thread* best = isCandidate(preferred) ? preferred : nullptr;
  for (Thread* thread : g_threads)
    if (isCandidate(thread) && (!best || thread->priority < best->priority)) best = thread;
  return best;
}

void switchTo(Thread* next) {
  if (Thread* woken = makeCurrent(next)) wakeThread(woken);
}

namespace {

void waitForTurnHandingTo(Lock& lock, Thread* self, Thread* handTo) {
  waitOnTurn(lock, self, handTo, [self] { return current() == self || self->killed; });
  if (self->killed) unwind(lock, self);
}

}  // namespace

void waitForTurn(Lock& lock, Thread* self) { waitForTurnHandingTo(lock, self, nullptr); }

void handOff(Lock& lock, Thread* self, Thread* next) {
  waitForTurnHandingTo(lock, self, makeCurrent(next));
}

void reschedule(Lock& lock) {
  Thread* self = t_self;
  if (!self || self == &g_idleMarker || t_irqDepth > 0) return;
  if (g_disableCount.load(std::memory_order_relaxed) > 0 && isCandidate(self)) return;
  Thread* best = pickNext(self);
  if (best == self) return;
  handOff(lock, self, best);
}

// The guest's OS start-up publishes the main thread's record at 0x800000E4.
// Once another thread has run, the word holds that thread's record instead:
// main never takes a record another thread owns.
void learnMainRecord() {
  if (!g_main || g_main->guestRecord != 0 || t_self != g_main) return;
  const uint32_t record = guest::load32(kCurrentThreadWord);
  if (record == 0) return;
  for (const Thread* thread : g_threads)
    if (thread != g_main && thread->guestRecord == record) return;
  g_main->guestRecord = record;
  g_main->priority = static_cast<int32_t>(guest::load32(record + kRecordPriority));
}

}  // namespace detail

using detail::Lock;

void Thread::mirrorToGuest() const {
  if (guestRecord == 0) return;
  uint16_t guestState = kGuestReady;
  if (state == kDead) {
    guestState = kGuestMoribund;
  } else if (state == kWaiting) {
    guestState = kGuestWaiting;
  } else if (detail::current() == this) {
    guestState = kGuestRunning;
  }
  guest::store16(guestRecord + kRecordState, guestState);
  guest::store32(guestRecord + kRecordSuspend, static_cast<uint32_t>(suspendCount));
  guest::store32(guestRecord + kRecordPriority, static_cast<uint32_t>(priority));
}

void runMainThread(uint32_t entry) {
  Thread* main = nullptr;
  {
    Lock lock(g_mutex);
    // A shutdown that came first has ended the runtime's threads already:
    // nothing would end a main thread registered now, nor the idle thread.
    if (g_stopping) return;
    main = new Thread;
    main->name = "main";
    main->started = true;
    main->context = &g_mainContext;
    g_threads.push_back(main);
    noteContext(main);
    g_main = main;
    detail::setCurrent(main);
    hostThreads().emplace_back(idleThread);
  }
  diag::installThreadCrashStack();  // the game thread need not be boot's
  t_self = main;
  diag::registerTraceThread("main");
  diag::startThreads();

  const guest::HostFunction function = guest::lookupFunction(entry);
  if (!function) {
    logMessage(kLogError, "entry point %08X was not recompiled", entry);
    return;
  }
  try {
    function(g_mainContext);
    logMessage(kLogInfo, "main thread returned (r3=%08X)", g_mainContext.gpr[3]);
  } catch (const ThreadExit&) {
  }
}

Thread* createThread(uint32_t guestRecord, uint32_t entry, uint32_t arg, uint32_t stackTop,
                     int32_t priority) {
  Thread* thread = new Thread;
  thread->name = "guest";
  thread->guestRecord = guestRecord;
  thread->entry = entry;
  thread->arg = arg;
  thread->stackTop = stackTop;
  thread->priority = priority;
  thread->suspendCount = 1;
  Lock lock(g_mutex);
  detail::learnMainRecord();
  std::erase_if(g_threads, [&](Thread* old) {
    if (old == g_main || old->guestRecord != guestRecord) return false;
    if (old->state != kDead)
      logMessage(kLogWarn, "OSCreateThread %08X: thread still alive, replacing it", guestRecord);
    old->state = kDead;
    old->killed = true;
    wakeThread(old);
    return true;
  });
  g_threads.push_back(thread);
  thread->mirrorToGuest();
  return thread;
}

Thread* findThread(uint32_t guestRecord) {
  Lock lock(g_mutex);
  detail::learnMainRecord();
  for (Thread* thread : g_threads)
    if (thread->guestRecord == guestRecord) return thread;
  return nullptr;
}

int32_t resumeThread(Thread* thread) {
  Lock lock(g_mutex);
  const int32_t old = thread->suspendCount;
  if (old > 0) --thread->suspendCount;
  if (thread->suspendCount == 0 && !thread->started && thread->state != kDead && !g_stopping) {
    thread->started = true;
    startHostThread(thread);
  }
  thread->mirrorToGuest();
  detail::reschedule(lock);
  return old;
}

int32_t suspendThread(Thread* thread) {
  Lock lock(g_mutex);
  const int32_t old = thread->suspendCount++;
  thread->mirrorToGuest();
  if (thread == t_self) detail::reschedule(lock);
  return old;
}

void sleepThread(guest::Ctx& ctx, uint32_t queue) {
  Thread* self = t_self;
  // The idle thread is no guest thread: nothing would ever wake it.
  if (self == &g_idleMarker)
    guest::fatalTrap(&ctx, ctx.lr, "OSSleepThread in an interrupt callback on the idle thread");
  if (g_logQueue != 0 && queue == g_logQueue)
    logMessage(kLogInfo, "sched: %08X sleeps on %08X (msr %X, irqDepth %d, irqs queued %d)",
               recordOf(self), queue, ctx.msr, t_irqDepth, detail::interruptQueued() ? 1 : 0);
  Lock lock(g_mutex);
  detail::learnMainRecord();
  self->state = kWaiting;
  self->waitQueue = queue;
  self->mirrorToGuest();
  while (self->state == kWaiting) detail::handOff(lock, self, detail::pickNext(nullptr));
}

void wakeupQueue(uint32_t queue) {
  Lock lock(g_mutex);
  detail::learnMainRecord();
  const int waiting = wakeWaiters(queue);
  if (g_logQueue != 0 && queue == g_logQueue) {
    Thread* self = t_self;
    logMessage(kLogInfo, "sched: wakeup %08X by %s %08X (irqDepth %d): %d waiting, running %08X",
               queue, self == &g_idleMarker ? "idle" : "thread", recordOf(self), t_irqDepth,
               waiting, recordOf(detail::current()));
  }
  detail::reschedule(lock);
}

void exitThread(uint32_t value) {
  Thread* self = t_self;
  {
    Lock lock(g_mutex);
    detail::learnMainRecord();
    self->state = kDead;
    if (self->guestRecord) guest::store32(self->guestRecord + kRecordExitValue, value);
    self->mirrorToGuest();
    wakeJoiners(self);
    detail::switchTo(detail::pickNext(nullptr));
  }
  if (self != g_main) throw ThreadExit{};
  logMessage(kLogInfo, "main guest thread exited (%08X)", value);
  // The game thread stays here until shutdown ends it.
  Lock lock(g_mutex);
  waitOnTurn(lock, self, nullptr, [self] { return self->killed; });
  throw ThreadExit{};
}

void cancelThread(Thread* thread) {
  logMessage(kLogInfo, "OSCancelThread %08X", thread->guestRecord);
  if (thread == t_self) exitThread(0);
  Lock lock(g_mutex);
  detail::learnMainRecord();
  thread->state = kDead;
  thread->killed = true;
  thread->mirrorToGuest();
  wakeJoiners(thread);
  wakeThread(thread);
}

void yield() {
  Lock lock(g_mutex);
  detail::learnMainRecord();
  detail::reschedule(lock);
}

void setPriority(Thread* thread, int32_t priority) {
  Lock lock(g_mutex);
  thread->priority = priority;
  thread->mirrorToGuest();
  detail::reschedule(lock);
}

void disableScheduler() {
  Lock lock(g_mutex);
  g_disableCount.fetch_add(1, std::memory_order_relaxed);
}

void enableScheduler() {
  Lock lock(g_mutex);
  if (g_disableCount.load(std::memory_order_relaxed) > 0)
    g_disableCount.fetch_sub(1, std::memory_order_relaxed);
}

int32_t schedulerDisableCount() { return g_disableCount.load(std::memory_order_relaxed); }

void releaseCpu() {
  Lock lock(g_mutex);
  detail::learnMainRecord();
  Thread* self = t_self;
  self->state = kWaiting;
  self->waitQueue = kReleasedQueue;
  self->mirrorToGuest();
  detail::switchTo(detail::pickNext(nullptr));
}

void reacquireCpu() {
  Lock lock(g_mutex);
  detail::learnMainRecord();
  Thread* self = t_self;
  // Cancelled or replaced while it blocked: a dead record never runs again.
  if (self->killed) unwind(lock, self);
  self->state = kRunnable;
  self->waitQueue = 0;
  if (detail::current()) {
    // The running thread gives up the CPU at its next safe point.
    detail::enqueueInterrupt([](guest::Ctx&) {});
  } else {
    detail::switchTo(self);
  }
  detail::waitForTurn(lock, self);
}

void shutdown() {
  std::vector<std::thread> threads;
  {
    Lock lock(g_mutex);
    g_stopping = true;
    for (Thread* thread : g_threads) {
      thread->killed = true;
      wakeThread(thread);
    }
    g_idleCondition.notify_one();
    threads.swap(hostThreads());
  }
  for (std::thread& thread : threads) thread.join();
}

void dumpThreads() {
  Lock lock(g_mutex, std::defer_lock);
  for (int attempt = 0; !lock.try_lock(); ++attempt) {
    if (attempt == 99) {
      logMessage(kLogError, "scheduler lock held for over 1 s (deadlock?); running %08X",
                 recordOf(detail::current()));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A thread that ends clears its context under the mutex, and the context
  // lives on that thread's stack: the lines are logged under it (the log's
  // mutex is innermost).
  const Thread* running = detail::current();
  for (const Thread* thread : g_threads) {
    if (!thread->context) continue;
    diag::FixedLine line;
    formatDumpLine(line, *thread, thread == running, *thread->context);
    logMessage(kLogError, "%s", line.c_str());
  }
}

void dumpThreadsUnlocked(void (*emit)(diag::FixedLine& line)) {
  const Thread* running = detail::current();
  for (const std::atomic<Thread*>& slot : g_withContext) {
    const Thread* thread = slot.load(std::memory_order_acquire);
    const guest::Ctx* ctx = thread ? thread->context : nullptr;
    if (!ctx) continue;
    diag::FixedLine line;
    formatDumpLine(line, *thread, thread == running, *ctx);
    emit(line);
  }
}

uint32_t captureGuestBacktrace(uint32_t* out, uint32_t count) {
  const Thread* self = t_self;
  if (!self || !self->context || count == 0) return 0;
  uint32_t written = 0;
  out[written++] = self->context->lr;
  walkBackChain(self->context->gpr[1], [&](uint32_t address) {
    if (written >= count) return false;
    out[written++] = address;
    return true;
  });
  return written;
}

void formatGuestBacktrace(diag::FixedLine& line) {
  const Thread* self = t_self;
  if (!self || !self->context) {
    line.text("?");
    return;
  }
  formatBacktrace(line, *self->context);
}

std::string formatGuestBacktrace() {
  diag::FixedLine line;
  formatGuestBacktrace(line);
  return line.c_str();
}

}  // namespace sched
