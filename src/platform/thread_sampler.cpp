#include "platform/thread_sampler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/debug_info.h"

namespace platform {

namespace {

// SIGPROF is otherwise unused here (no setitimer profiling in this program).
constexpr int kSampleSignal = SIGPROF;
// The top of the stack a walk may read: deep enough for the frames asked of
// it, small enough to copy in a microsecond.
constexpr std::size_t kStackCopyBytes = 32 * 1024;
// The words just below the stack pointer that a function may still use (the
// x86-64 red zone); the unwind tables of an epilogue point into it.
#if defined(__x86_64__)
constexpr uintptr_t kBelowStackPointer = 128;
#else
constexpr uintptr_t kBelowStackPointer = 0;
#endif

// One request at a time, published through `state`: the low two bits say
// idle, requested, writing or done, the rest is the request's number. The
// handler claims a request before writing, so a sampler that gave up never
// reads a half-written sample and a late handler never writes into the next.
enum : uint32_t { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3 };
std::atomic<uint32_t> g_state{kIdle};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
std::atomic<int> g_targetTid{0};
std::atomic<uintptr_t> g_stackLow{0}, g_stackHigh{0};
std::atomic<int> g_maxFrames{0};
// Written by the handler between claim and done, read by the sampler until
// it sets the state idle again.
StackCapture g_capture;
alignas(16) unsigned char g_stackCopy[kStackCopyBytes];
std::mutex g_samplerTurn;
std::once_flag g_installed;
// The sampled thread's /proc entry for where it blocks; g_samplerTurn held.
int g_blockFile = -1;
int g_blockFileTid = 0;

uint32_t tagged(uint32_t request, uint32_t phase) { return request << 2 | phase; }

uintptr_t stackPointer(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return uc->uc_mcontext.sp;
#else
  return 0;
#endif
}

// The registers by DWARF number, as the unwind tables name them.
void captureRegisters(const void* context, StackCapture* out) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  static constexpr int kDwarfOrder[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                        REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                        REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int i = 0; i < 17; ++i) out->regs[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[kDwarfOrder[i]]);
  out->regCount = 17;
  out->pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) out->regs[i] = uc->uc_mcontext.regs[i];
  out->regs[31] = uc->uc_mcontext.sp;
  out->regCount = 32;
  out->pc = uc->uc_mcontext.pc;
#else
  out->regCount = 0;
  out->pc = 0;
#endif
}

// A plain copy: no call (the handler makes none), and none of the
// sanitizers' checks, since the words above the stack pointer include other
// frames' poisoned guard zones.
__attribute__((no_sanitize("address", "thread"))) void copyStack(unsigned char* to, const unsigned char* from,
                                                                  std::size_t bytes) {
#if defined(__x86_64__)
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
#else
  const volatile unsigned char* source = from;
  for (std::size_t i = 0; i < bytes; ++i) to[i] = source[i];
#endif
}

// Makes no system call: each would add to what the sampled thread pays, and
// a wake of the waiting sampler costs it as much as the signal itself.
void onSampleSignal(int, siginfo_t*, void* context) {
  uint32_t state = g_state.load(std::memory_order_acquire);
  const uint32_t request = state >> 2;
  const uintptr_t low = g_stackLow.load(std::memory_order_relaxed);
  const uintptr_t high = g_stackHigh.load(std::memory_order_relaxed);
  const uintptr_t sp = stackPointer(context);
  // A request already given up is left alone, and so is any thread but the
  // one asked for (a reused thread id): only it runs on that stack.
  if ((state & 3) != kRequested || sp < low || sp >= high ||
      !g_state.compare_exchange_strong(state, tagged(request, kWriting), std::memory_order_acquire))
    return;
  captureRegisters(context, &g_capture);
  g_capture.tid = g_targetTid.load(std::memory_order_relaxed);
  g_capture.stackBytes = 0;
  if (g_maxFrames.load(std::memory_order_relaxed) > 1) {
    const uintptr_t from = sp - std::min(kBelowStackPointer, sp - low);
    g_capture.stackAt = from;
    g_capture.stackBytes = std::min<std::size_t>(high - from, kStackCopyBytes);
    g_capture.stack = g_stackCopy;
    copyStack(g_stackCopy, reinterpret_cast<const unsigned char*>(from), g_capture.stackBytes);
  }
  g_state.store(tagged(request, kDone), std::memory_order_release);
}

void installHandler() {
  struct sigaction action {};
  action.sa_sigaction = onSampleSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(kSampleSignal, &action, nullptr);
}

// /proc's line for a task's system call: "running" while it runs, else the
// call's number (-1 in a fault), its six arguments (none in a fault), then
// the stack and instruction pointers.
bool parseBlockedThread(const char* text, uintptr_t* sp, uintptr_t* pc) {
  unsigned long long fields[9];
  int count = 0;
  for (const char* at = text; count < 9;) {
    char* end = nullptr;
    fields[count] = std::strtoull(at, &end, 0);
    if (end == at) break;
    ++count;
    at = end;
  }
  if (count != 3 && count != 9) return false;  // "running", or not this layout
  *sp = static_cast<uintptr_t>(fields[count - 2]);
  *pc = static_cast<uintptr_t>(fields[count - 1]);
  return true;
}

// The instruction a thread blocked in the kernel waits at, read without
// waking it; false while it runs (or is about to). g_samplerTurn held.
bool blockedInstruction(const SampledThread& thread, uint64_t* ip) {
  if (g_blockFileTid != thread.tid) {
    if (g_blockFile >= 0) close(g_blockFile);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", thread.tid);
    g_blockFile = open(path, O_RDONLY | O_CLOEXEC);
    g_blockFileTid = thread.tid;
  }
  char text[256];
  const ssize_t length = g_blockFile >= 0 ? pread(g_blockFile, text, sizeof text - 1, 0) : -1;
  if (length <= 0) return false;
  text[length] = '\0';
  uintptr_t sp = 0, pc = 0;
  // The stack check: the entry of a thread id reused by another thread.
  if (!parseBlockedThread(text, &sp, &pc) || pc == 0 || sp < thread.stackLow || sp >= thread.stackHigh) return false;
  *ip = pc;
  return true;
}

}  // namespace

SampledThread currentSampledThread() {
  SampledThread thread;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return thread;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
    thread.valid = true;
    thread.tid = static_cast<int>(syscall(SYS_gettid));
    thread.stackLow = reinterpret_cast<uintptr_t>(base);
    thread.stackHigh = thread.stackLow + size;
  }
  pthread_attr_destroy(&attr);
  return thread;
}

bool sampleThread(const SampledThread& thread, int maxFrames, NativeSample* out) {
  *out = NativeSample{};
  if (!thread.valid || thread.tid == static_cast<int>(syscall(SYS_gettid))) return false;
  std::call_once(g_installed, installHandler);
  std::lock_guard turn(g_samplerTurn);
  const int room = std::clamp(maxFrames, 0, kMaxSampleFrames);
  // Waking a blocked thread would cost it far more than the handler does.
  if (room <= 1 && blockedInstruction(thread, &out->ip)) {
    StackCapture blocked;
    blocked.pc = out->ip;
    out->frameCount = walkCapturedStack(blocked, out->frames, room);
    return true;
  }
  static uint32_t requests = 0;
  const uint32_t request = ++requests & 0x3FFFFFFF;
  g_targetTid.store(thread.tid);
  g_stackLow.store(thread.stackLow);
  g_stackHigh.store(thread.stackHigh);
  g_maxFrames.store(room);
  g_state.store(tagged(request, kRequested), std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), thread.tid, kSampleSignal) != 0) {
    g_state.store(kIdle);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (;;) {
    uint32_t state = g_state.load(std::memory_order_acquire);
    if (state == tagged(request, kDone)) break;
    const auto now = std::chrono::steady_clock::now();
    if (state == tagged(request, kRequested) && now >= deadline && g_state.compare_exchange_strong(state, kIdle))
      return false;  // the handler, should it still run, finds nothing to do
    // The handler wakes no one: look again shortly.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // The copy stays ours until the state is idle again: no handler writes it.
  out->ip = g_capture.pc;
  out->frameCount = walkCapturedStack(g_capture, out->frames, room);
  g_state.store(kIdle, std::memory_order_release);
  return true;
}

}  // namespace platform
