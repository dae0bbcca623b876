#include "runtime/interrupts.h"

#include <atomic>
#include <cstdlib>
#include <deque>

#include "platform/thread_platform.h"
#include "runtime/boot.h"
#include "runtime/crash.h"
#include "runtime/guest_call.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/scheduler_internal.h"
#include "runtime/trace.h"
#include "runtime/word_watch.h"

namespace sched {

namespace {

// The interrupt queue sits under the scheduler mutex; the queued flag and
// guest::irqPending are read without it (a racing post costs one more check).
std::deque<InterruptCallback> g_queue;
std::atomic<bool> g_queued{false};

constexpr uint32_t kIdleStackSize = 0x10000;
constexpr uint32_t kIdleStackOffset = 0xFFC0;

// With PSQT_WATCHW set the module keeps calling checkInterrupts at every safe
// point so that the watch runs.
uint32_t keepPendingValue() { return diag::wordWatchEnabled() ? 1 : 0; }

// The watch must run before the first callback is ever posted, too.
[[maybe_unused]] const bool g_pendingAtStart =
    (guest::irqPending.store(keepPendingValue(), std::memory_order_relaxed), true);

// Mutex held. True when no thread holds the guest CPU: the idle thread must
// be woken to deliver.
bool queueCallback(InterruptCallback callback) {
  g_queue.push_back(std::move(callback));
  g_queued.exchange(true);
  guest::irqPending.store(1, std::memory_order_release);
  return !detail::current();
}

}  // namespace

namespace detail {

void enqueueInterrupt(InterruptCallback callback) {
  if (queueCallback(std::move(callback))) idleCondition().notify_one();
}

bool interruptQueued() { return g_queued.load(std::memory_order_relaxed); }

}  // namespace detail

// The idle thread is woken after the mutex is released, so that it does not
// wake into a held lock.
void postInterrupt(InterruptCallback callback) {
  bool wakeIdle = false;
  {
    detail::Lock lock(detail::schedulerMutex());
    wakeIdle = queueCallback(std::move(callback));
  }
  if (wakeIdle) detail::idleCondition().notify_one();
}

void checkInterrupts(guest::Ctx& ctx) {
  if (diag::wordWatchEnabled()) {
    diag::runWordWatch();
    guest::irqPending.store(1, std::memory_order_release);
    if (!g_queued.load(std::memory_order_acquire)) return;
  }
  if ((ctx.msr & guest::kMsrEe) == 0) return;
  if (detail::irqDepth() >= 1) return;  // callbacks never nest
  deliverInterrupts(ctx);
  detail::Lock lock(detail::schedulerMutex());
  detail::learnMainRecord();
  // A thread of higher priority woken by a callback takes the CPU now.
  detail::reschedule(lock);
}

void deliverInterrupts(guest::Ctx& ctx) {
  for (;;) {
    InterruptCallback callback;
    {
      detail::Lock lock(detail::schedulerMutex());
      if (g_queue.empty()) {
        g_queued.exchange(false);
        guest::irqPending.store(keepPendingValue(), std::memory_order_release);
        return;
      }
      callback = std::move(g_queue.front());
      g_queue.pop_front();
    }
    const uint32_t savedMsr = ctx.msr;
    ctx.msr &= ~guest::kMsrEe;
    ++detail::irqDepth();
    callback(ctx);
    --detail::irqDepth();
    ctx.msr = savedMsr;
  }
}

void setMsr(guest::Ctx& ctx, uint32_t msr) {
  const bool enabled = (ctx.msr & guest::kMsrEe) == 0 && (msr & guest::kMsrEe) != 0;
  ctx.msr = msr;
  if (enabled && guest::irqPending.load(std::memory_order_acquire) != 0) checkInterrupts(ctx);
}

void idleThread() {
  platform::setCurrentThreadName("guest idle");
  diag::installThreadCrashStack();
  Thread& marker = detail::idleMarker();
  detail::setSelf(&marker);
  diag::registerTraceThread("idle");
  guest::Ctx local{};
  marker.context = &local;
  const uint32_t stack = guest::allocReserved(kIdleStackSize);
  if (stack == 0) {
    // Callbacks would run on a stack at 0x0000FFC0, over the game's memory.
    logMessage(kLogFatal, "idle thread: no guest stack of %u bytes in the reserved guest memory",
               kIdleStackSize);
    std::abort();
  }
  for (;;) {
    detail::Lock lock(detail::schedulerMutex());
    detail::idleCondition().wait(lock, [] {
      return detail::stopping() ||
             (!detail::current() && (!g_queue.empty() || detail::pickNext(nullptr)));
    });
    if (detail::stopping()) break;
    // Ready threads come first; they take the queued callbacks at their next safe point.
    if (Thread* next = detail::pickNext(nullptr)) {
      detail::switchTo(next);
      continue;
    }
    detail::setCurrent(&marker);
    lock.unlock();
    local = *detail::mainThread()->context;
    local.gpr[1] = stack + kIdleStackOffset;
    local.msr = 0;
    deliverInterrupts(local);
    lock.lock();
    detail::switchTo(detail::pickNext(nullptr));
  }
  {
    detail::Lock lock(detail::schedulerMutex());
    marker.context = nullptr;
  }
  diag::unregisterTraceThread();
  diag::releaseThreadCrashStack();
}

}  // namespace sched

namespace hw {

uint32_t osGetInterruptHandler = 0;

sched::InterruptCallback interruptCallback(uint32_t n, uint32_t contextArg) {
  return [n, contextArg](guest::Ctx& ctx) {
    const uint32_t handler = guest::call(ctx, osGetInterruptHandler, n);
    if (handler != 0) guest::call(ctx, handler, n, contextArg);
  };
}

}  // namespace hw
