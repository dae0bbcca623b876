#include "platform/thread_sampler.h"

#include <pthread.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// SIGPROF is otherwise unused here (no setitimer profiling in this program).
constexpr int kSampleSignal = SIGPROF;

// One request at a time, published through `state`: the low two bits say
// idle, requested, writing or done, the rest is the request's number. The
// handler claims a request before writing, so a sampler that gave up never
// reads a half-written sample and a late handler never writes into the next.
// 32 bits, so the sampler can sleep on it as a futex.
enum : uint32_t { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3 };
std::atomic<uint32_t> g_state{kIdle};
static_assert(sizeof(g_state) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
std::atomic<int> g_targetTid{0};
std::atomic<uintptr_t> g_stackLow{0}, g_stackHigh{0};
std::atomic<int> g_maxFrames{0};
NativeSample g_slot;  // written by the handler between claim and done
std::mutex g_samplerTurn;
std::once_flag g_installed;

uint32_t tagged(uint32_t request, uint32_t phase) { return request << 2 | phase; }

uint32_t* stateWord() { return reinterpret_cast<uint32_t*>(&g_state); }

void registers(void* context, uintptr_t* ip, uintptr_t* sp, uintptr_t* fp) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  *fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  *ip = uc->uc_mcontext.pc;
  *sp = uc->uc_mcontext.sp;
  *fp = uc->uc_mcontext.regs[29];
#else
  *ip = *sp = *fp = 0;
#endif
}

// Each frame holds the caller's frame pointer and then the return address;
// frames grow towards higher addresses. Only words inside the thread's own
// stack are read, so a frame built without a frame pointer ends the walk
// instead of faulting.
int walkFrames(uintptr_t fp, uintptr_t low, uintptr_t high, uint64_t* out, int room) {
  int count = 0;
  while (count < room && fp >= low && fp + 2 * sizeof(uintptr_t) <= high && fp % sizeof(uintptr_t) == 0) {
    const auto* frame = reinterpret_cast<const uintptr_t*>(fp);
    if (frame[1] == 0) break;
    out[count++] = frame[1];
    if (frame[0] <= fp) break;
    fp = frame[0];
  }
  return count;
}

void onSampleSignal(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  uint32_t state = g_state.load(std::memory_order_acquire);
  const uint32_t request = state >> 2;
  uintptr_t ip = 0, sp = 0, fp = 0;
  registers(context, &ip, &sp, &fp);
  const uintptr_t low = g_stackLow.load(std::memory_order_relaxed);
  const uintptr_t high = g_stackHigh.load(std::memory_order_relaxed);
  // A request for another thread (a reused thread id) or one already given
  // up is left alone; the stack check keeps the walk on the right stack.
  if ((state & 3) == kRequested && static_cast<int>(syscall(SYS_gettid)) == g_targetTid.load() &&
      sp >= low && sp < high &&
      g_state.compare_exchange_strong(state, tagged(request, kWriting), std::memory_order_acquire)) {
    const int room = g_maxFrames.load(std::memory_order_relaxed);
    g_slot.ip = ip;
    g_slot.frames[0] = ip;
    g_slot.frameCount = room > 0 ? 1 + walkFrames(fp, low, high, g_slot.frames + 1, room - 1) : 0;
    g_state.store(tagged(request, kDone), std::memory_order_release);
    syscall(SYS_futex, stateWord(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  errno = savedErrno;
}

void installHandler() {
  struct sigaction action {};
  action.sa_sigaction = onSampleSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(kSampleSignal, &action, nullptr);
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
  static uint32_t requests = 0;
  const uint32_t request = ++requests & 0x3FFFFFFF;
  g_targetTid.store(thread.tid);
  g_stackLow.store(thread.stackLow);
  g_stackHigh.store(thread.stackHigh);
  g_maxFrames.store(maxFrames < 0 ? 0 : maxFrames > kMaxSampleFrames ? kMaxSampleFrames : maxFrames);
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
    // Sleeps until the handler's wake, a change of state or a millisecond.
    const timespec step{0, 1'000'000};
    syscall(SYS_futex, stateWord(), FUTEX_WAIT_PRIVATE, state, &step, nullptr, 0);
  }
  *out = g_slot;
  g_state.store(kIdle, std::memory_order_release);
  return true;
}

}  // namespace platform
