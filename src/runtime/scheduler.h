#pragma once
// The guest thread scheduler: one host thread per guest thread, exactly one of
// them running guest code at a time. Every other guest host thread waits on
// its own turn counter until the scheduler makes it current: a switch costs
// one wake of the next thread and one wait of the previous one.
//
// Threads: every operation is called from a host thread that runs guest code
// (a guest thread's host thread, or the idle thread while it delivers
// interrupts); schedulerDisableCount and dumpThreads may be called from any
// thread. All state sits under the one scheduler mutex.
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/ctx.h"

namespace diag {
class FixedLine;
}

namespace sched {

// Host states of a guest thread. Running is not a state: it means being current.
inline constexpr int32_t kRunnable = 0;
inline constexpr int32_t kWaiting = 1;
inline constexpr int32_t kDead = 2;

// Guest-visible state the scheduler keeps up to date (big-endian).
inline constexpr uint32_t kCurrentThreadWord = 0x800000E4;
inline constexpr uint32_t kRecordState = 0x2C8;    // u16: 1 ready, 2 running, 4 waiting, 8 moribund
inline constexpr uint32_t kRecordSuspend = 0x2CC;  // s32
inline constexpr uint32_t kRecordPriority = 0x2D0; // s32
inline constexpr uint32_t kRecordExitValue = 0x2D8;
inline constexpr uint32_t kRecordJoinQueue = 0x2E8;  // queue of the threads joining it
inline constexpr uint16_t kGuestReady = 1;
inline constexpr uint16_t kGuestRunning = 2;
inline constexpr uint16_t kGuestWaiting = 4;
inline constexpr uint16_t kGuestMoribund = 8;
// Pseudo queue of a thread blocked in host code between releaseCpu and reacquireCpu.
inline constexpr uint32_t kReleasedQueue = 0xFFFFFFFF;

// One guest thread. Created on the host heap and never freed: a host thread
// may still refer to a record after it was replaced or has ended.
struct Thread {
  const char* name = "thread";  // trace-ring name
  uint32_t guestRecord = 0;     // guest thread record; 0: not mirrored
  int32_t priority = 16;        // 0 highest .. 31 lowest
  int32_t suspendCount = 0;     // runs only while 0 or less
  int32_t state = kRunnable;
  uint32_t waitQueue = 0;
  bool started = false;
  bool killed = false;  // unwinds its host stack at its next scheduling point
  uint32_t entry = 0;
  uint32_t arg = 0;
  uint32_t stackTop = 0;
  guest::Ctx* context = nullptr;
  // Bumped by every wake of this thread's host thread, which waits on it
  // without the mutex; a wait that read it under the mutex misses no wake.
  std::atomic<uint32_t> turn{0};

  // Writes state, suspend count and priority into the guest record (mutex held).
  void mirrorToGuest() const;
};

// Unwinds the host stack of a guest thread that exits or is killed. Caught
// only at the bottom of a guest host thread and in runMainThread.
struct ThreadExit {};

// On the game thread: runs the main guest thread from the entry address and
// returns when its function returns (or it was cancelled, or shutdown ended it);
// after shutdown it returns at once and runs nothing.
void runMainThread(uint32_t entry);
// Ends every guest thread at its next scheduling point and the idle thread,
// and joins their host threads; the game thread returns from runMainThread
// (its owner joins it). Once per process, from a host thread that runs no
// guest code; every guest thread must be waiting or reach a scheduling point.
void shutdown();

// Suspended (count 1) until resumed; replaces any other thread of that record.
Thread* createThread(uint32_t guestRecord, uint32_t entry, uint32_t arg, uint32_t stackTop,
                     int32_t priority);
// First record with that guest record (dead ones included), or null.
Thread* findThread(uint32_t guestRecord);
// Both return the suspend count from before the call.
int32_t resumeThread(Thread* thread);
int32_t suspendThread(Thread* thread);
void sleepThread(guest::Ctx& ctx, uint32_t queue);
void wakeupQueue(uint32_t queue);
[[noreturn]] void exitThread(uint32_t value);
void cancelThread(Thread* thread);
// Lets only threads of strictly higher priority run; never rotates equals.
void yield();
void setPriority(Thread* thread, int32_t priority);
void disableScheduler();
void enableScheduler();
int32_t schedulerDisableCount();
// A pair around a host operation that blocks outside the guest CPU.
void releaseCpu();
void reacquireCpu();

// Diagnostics: the scheduler dump, and the calling thread's guest back chain.
void dumpThreads();
// The dump for a crash report: no mutex (the crashed thread may hold it), no
// allocation; each line goes to `emit`. Covers up to 64 threads with a context.
void dumpThreadsUnlocked(void (*emit)(diag::FixedLine& line));
uint32_t captureGuestBacktrace(uint32_t* out, uint32_t count);
// "lr %08X:" and up to 24 return addresses of the back chain, or "?" on a
// thread that runs no guest code. The line form allocates nothing.
std::string formatGuestBacktrace();
void formatGuestBacktrace(diag::FixedLine& line);

}  // namespace sched
