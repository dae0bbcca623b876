#pragma once
// What the scheduler shares with interrupt delivery: the scheduler mutex and
// the decisions made under it. Only scheduler.cpp and interrupts.cpp use this.
#include <condition_variable>
#include <mutex>

#include "runtime/interrupts.h"
#include "runtime/scheduler.h"

namespace sched::detail {

using Lock = std::unique_lock<std::mutex>;

// Guards the thread list, current, the disable count, every record's fields
// and the interrupt queue.
std::mutex& schedulerMutex();
// The idle host thread waits here for a queued callback or a ready thread.
std::condition_variable& idleCondition();
// The idle thread's own record; stands in current while it delivers.
Thread& idleMarker();
Thread* mainThread();
// Set by shutdown: the idle thread ends.
bool stopping();
Thread* current();
void setCurrent(Thread* thread);

// The record the calling host thread runs (null on other host threads).
Thread* self();
void setSelf(Thread* thread);
// Above 0 while the calling host thread runs an interrupt callback.
int32_t& irqDepth();

// Mutex held for all of these.
bool isCandidate(const Thread* thread);
Thread* pickNext(Thread* preferred);
void switchTo(Thread* next);
void reschedule(Lock& lock);
void learnMainRecord();
// Waits until self is current again; a killed self switches away and unwinds.
// The mutex is released while it waits.
void waitForTurn(Lock& lock, Thread* self);
// Makes `next` current and waits for self's turn; next's host thread is woken
// only after the mutex is released, so it never wakes into a held lock.
void handOff(Lock& lock, Thread* self, Thread* next);

// Interrupt queue, mutex held (defined with delivery).
void enqueueInterrupt(InterruptCallback callback);
bool interruptQueued();

}  // namespace sched::detail
