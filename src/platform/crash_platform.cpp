/*
 * Catches fatal signals, hands them to the report callbacks and, if those return, ends the process
 * by the same signal so that its parent sees the real cause. installFaultHandlers sets this up for
 * the whole process, while installCrashStack works for the calling thread only and has to run on
 * each thread whose stack overflow is to be reported. During a report, armCrashTimeout sets a
 * limit on how long it may block, and the remaining functions supply its output, clock, stack
 * capture and symbol names.
 */
#include "platform/crash_platform.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<FaultHandler> g_onFault{nullptr};
std::atomic<AbortHandler> g_onAbort{nullptr};
volatile sig_atomic_t g_timeoutStatus = 1;
// The alternate stack this thread mapped (not one a sanitizer set up).
thread_local void* t_crashStack = nullptr;
thread_local std::size_t t_crashStackBytes = 0;

const void* instructionPointer(void* context) {
#if defined(__x86_64__)
  if (context)
    return reinterpret_cast<const void*>(
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context)
    return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return nullptr;
}

void onFaultSignal(int signal, siginfo_t* info, void* context) {
  const FaultInfo fault{signal, info ? info->si_code : 0, info ? info->si_addr : nullptr,
                        instructionPointer(context)};
  if (const FaultHandler handler = g_onFault.load()) handler(fault);
  // Returning from the handler instead would run the faulting instruction again and raise the same
  // signal.
  dieBySignal(signal);
}

void onAbortSignal(int, siginfo_t*, void*) {
  if (const AbortHandler handler = g_onAbort.load()) handler();
  dieBySignal(SIGABRT);
}

// The last resort of a blocked report calls the kernel directly: nothing on
// the way (a sanitizer's bookkeeping before a call that does not return takes
// locks the blocked thread may hold) can keep the process alive.
void onTimeout(int) { syscall(SYS_exit_group, static_cast<int>(g_timeoutStatus)); }

void setHandler(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A plain handler (or SIG_DFL) for the signal, unblocked on this thread.
void setPlainHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

bool installCrashStack(std::size_t bytes) {
  bytes = std::max<std::size_t>(bytes, SIGSTKSZ);
  stack_t current{};
  // A large enough stack that is already in place, whoever set it up, is used as it is. It is not
  // recorded in t_crashStack, so releaseCrashStack leaves a foreign one alone.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= bytes)
    return true;
  // Kept until the thread ends: it may crash at any time until then.
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = bytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, bytes);
    return false;
  }
  t_crashStack = memory;
  t_crashStackBytes = bytes;
  return true;
}

void releaseCrashStack() {
  if (!t_crashStack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  // Unmaps only once the kernel has let go of the stack. sigaltstack fails while the thread is
  // running on it, and the memory then stays mapped.
  if (sigaltstack(&off, nullptr) == 0) munmap(t_crashStack, t_crashStackBytes);
  t_crashStack = nullptr;
}

void installFaultHandlers(FaultHandler onFault, AbortHandler onAbort) {
  // The first backtrace() loads the unwinder library; do it now, not mid-crash.
  void* warmUp[2];
  backtrace(warmUp, 2);
  // The callbacks are stored before the handlers are registered; a signal arriving in between
  // would otherwise find null and end the process without a report.
  g_onFault.store(onFault);
  g_onAbort.store(onAbort);
  for (const int signal : kFaultSignals) setHandler(signal, onFaultSignal);
  setHandler(SIGABRT, onAbortSignal);
}

void armCrashTimeout(unsigned seconds, int status) {
  // Set before the alarm can fire, since onTimeout takes its exit status from here. With 0
  // seconds, alarm schedules nothing and cancels a pending alarm.
  g_timeoutStatus = status;
  setPlainHandler(SIGALRM, onTimeout);
  alarm(seconds);
}

void writeStderr(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    // Gives up on other errors, as there is nowhere left to report them; a short write goes on
    // with the rest.
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void exitNow(int status) { _exit(status); }

void waitForever() {
  for (;;) pause();
}

void dieBySignal(int signal) {
  // Without the default action restored and the signal unblocked, raise would enter our own
  // handler again or leave the signal pending.
  setPlainHandler(signal, SIG_DFL);
  raise(signal);
  // Uses the shell's convention for a death by signal: SIGSEGV, 11, gives 139.
  _exit(128 + signal);  // only when the default action did not end the process
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

int captureBacktrace(void** frames, int max) { return max > 0 ? backtrace(frames, max) : 0; }

bool lookupSymbol(const void* address, SymbolInfo* info) {
  Dl_info dl{};
  if (!dladdr(address, &dl) || !dl.dli_fname) return false;
  info->module = dl.dli_fname;
  info->moduleBase = reinterpret_cast<uintptr_t>(dl.dli_fbase);
  // May be null although the lookup succeeds, when the module is known but no symbol matches. The
  // strings belong to the loader and are not copied.
  info->symbol = dl.dli_sname;
  info->symbolAddress = reinterpret_cast<uintptr_t>(dl.dli_saddr);
  return true;
}

bool demangle(const char* mangled, char* out, std::size_t outSize) {
  // The prefix test matters because __cxa_demangle also accepts bare type codes: a C function
  // named "i" would come out as "int".
  if (!mangled || outSize == 0 || std::strncmp(mangled, "_Z", 2) != 0) return false;
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || !text) return false;
  // Leaves room for the terminator: an outSize of 8 keeps at most 7 characters.
  const std::size_t length = std::min(std::strlen(text), outSize - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  std::free(text);
  return true;
}

}  // namespace platform
