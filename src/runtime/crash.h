#pragma once
// Crash handling: when the host process crashes (a fatal signal, abort,
// std::terminate) it prints a FATAL line, the native back trace, the guest
// back trace and trace ring of the crashing thread and every registered trace
// ring, then ends. std::terminate and abort end with status 3; a fatal signal
// ends the process the way the signal's default action does.
namespace diag {

inline constexpr int kCrashExitStatus = 3;

// Boot's first step. Installs the terminate handler, the abort and fatal-signal
// handlers, and an alternate stack for the calling thread so a stack overflow
// still leaves room for the report. Calling it again changes nothing.
void installCrashHandlers();
// Every other thread that runs guest code calls these at its start and end:
// an overflow of its own stack is reported too.
void installThreadCrashStack();
void releaseThreadCrashStack();
// Logs the calling thread's native call stack at error level. Any thread.
void printNativeBacktrace();

}  // namespace diag
