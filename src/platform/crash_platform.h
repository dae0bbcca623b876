#pragma once
// What a crash report needs from the system: fatal-signal handlers on an
// alternate stack, raw writes to standard error, native stack capture and
// symbol lookup, and the ways a crashed process ends. Everything here except
// the installers and demangle may be called from a signal handler.
#include <cstddef>
#include <cstdint>

namespace platform {

// A fatal signal as the handler sees it.
struct FaultInfo {
  int signal;
  int code;                 // si_code
  const void* address;      // si_addr: the data address for SIGSEGV and SIGBUS
  const void* instruction;  // the interrupted instruction pointer, or null
};

using FaultHandler = void (*)(const FaultInfo& fault);
using AbortHandler = void (*)();

// Gives the calling thread an alternate signal stack of at least `bytes`, so
// a stack overflow still leaves room for the report. Idempotent per thread.
bool installCrashStack(std::size_t bytes);
// Before a thread that installed one ends: takes the stack back.
void releaseCrashStack();
// SIGSEGV, SIGBUS, SIGILL and SIGFPE go to onFault on the alternate stack,
// SIGABRT to onAbort. Handlers run with the signal unblocked (a crash inside
// the report reaches the handler again rather than hanging). Also warms up the
// unwinder so the first capture inside a handler does not load libraries.
void installFaultHandlers(FaultHandler onFault, AbortHandler onAbort);
// If the report has not ended the process after `seconds`, it ends with
// `status` (a report that blocks on a lock the crashed code held).
void armCrashTimeout(unsigned seconds, int status);

// All of `length` bytes to standard error with write(2), retried on EINTR.
void writeStderr(const char* text, std::size_t length);
// The kernel's id of the calling thread.
uint32_t currentThreadId();
// Milliseconds of the monotonic clock.
int64_t monotonicMs();

// Ends the process at once: no destructors, no atexit, no stdio flush.
[[noreturn]] void exitNow(int status);
// Blocks the calling thread until the process ends.
[[noreturn]] void waitForever();
// Ends the process the way the signal's default action does.
[[noreturn]] void dieBySignal(int signal);
// "SIGSEGV" and so on, "signal" for others.
const char* signalName(int signal);

// Up to `max` return addresses of the calling thread, innermost first.
int captureBacktrace(void** frames, int max);

struct SymbolInfo {
  const char* module = nullptr;  // file of the module holding the address
  uintptr_t moduleBase = 0;
  const char* symbol = nullptr;  // mangled name, null when none is exported
  uintptr_t symbolAddress = 0;
};
// False when no loaded module contains the address.
bool lookupSymbol(const void* address, SymbolInfo* info);
// The demangled form of a C++ name into `out` (cut to fit); false when the
// name is not a mangled C++ name. Uses abi::__cxa_demangle, which allocates.
bool demangle(const char* mangled, char* out, std::size_t outSize);

}  // namespace platform
