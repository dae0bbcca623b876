#include "runtime/crash.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/crash_platform.h"
#include "runtime/fixed_line.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace diag {

namespace {

constexpr std::size_t kCrashStackBytes = 65536;
constexpr int kMaxNativeFrames = 48;
// A report that blocks (on a lock the crashed code held) ends after this.
constexpr unsigned kReportTimeoutSeconds = 5;

// Kernel id of the thread writing the crash report; 0 while none is.
std::atomic<uint32_t> g_reporter{0};
// How the report ends the process: a signal number, or 0 for kCrashExitStatus.
std::atomic<int> g_endSignal{0};
// Stands in for the log's own start: boot installs the handlers before its
// first log line, so the report's times match the log's closely.
std::atomic<int64_t> g_startMs{0};

// Inside a crash report every line goes straight to standard error in the
// log's line format; the log itself may be what crashed, under its mutex.
void emit(LogLevel level, FixedLine& line, bool crashing) {
  if (!crashing) {
    logMessage(level, "%s", line.c_str());
    return;
  }
  FixedLine out;
  const int64_t ms = platform::monotonicMs() - g_startMs.load(std::memory_order_relaxed);
  out.text("[");
  FixedLine msText;
  msText.decimal(ms);
  for (std::size_t i = msText.length(); i < 7; ++i) out.text(" ");
  out.text(msText.c_str()).text(level == kLogFatal ? " FATAL] " : " error] ");
  out.text(line.c_str());
  // One write per line: other threads' output cannot land inside it.
  std::size_t size = 0;
  const char* text = out.withLineEnd(&size);
  platform::writeStderr(text, size);
}

// "symbol+offset module+offset" for one code address; "?" parts when unknown.
// A return address may lie just past its function (a call as the last
// instruction), so it is looked up one byte back; an exact address is not.
// Inside a crash report names stay mangled: demangling allocates.
void describeAddress(FixedLine& line, const void* address, bool returnAddress, bool crashing) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  platform::SymbolInfo info;
  if (!platform::lookupSymbol(reinterpret_cast<const void*>(returnAddress ? at - 1 : at), &info)) {
    line.text("? ?");
    return;
  }
  if (info.symbol) {
    char name[256];
    line.text(!crashing && platform::demangle(info.symbol, name, sizeof name) ? name : info.symbol);
    line.text("+").hex(at - info.symbolAddress);
  } else {
    line.text("?+0");
  }
  const char* slash = std::strrchr(info.module, '/');
  line.text(" ").text(slash ? slash + 1 : info.module).text("+").hex(at - info.moduleBase);
}

// The back trace starts at `first` (the faulting instruction) when it is on
// the stack, else at the frame below the caller of this function, so the
// report's own frames are left out. The frame count of the machinery differs
// between builds (a sanitizer wraps backtrace), hence the search.
__attribute__((noinline)) void writeNativeBacktrace(bool crashing, const void* first = nullptr) {
  void* const caller = __builtin_return_address(0);
  void* frames[kMaxNativeFrames + 16];
  const int count = platform::captureBacktrace(frames, kMaxNativeFrames + 16);
  int start = 0;
  for (int i = 0; i < count; ++i) {
    if (first && frames[i] == first) {
      start = i;
      break;
    }
    if (!first && frames[i] == caller) {
      start = i + 1;
      break;
    }
  }
  for (int i = start; i < count && i - start < kMaxNativeFrames; ++i) {
    FixedLine line;
    line.text("  #").decimal(i - start).text(" ").pointer(frames[i]).text(" ");
    describeAddress(line, frames[i], frames[i] != first, crashing);
    emit(kLogError, line, crashing);
  }
}

void writeGuestBacktrace() {
  FixedLine line;
  line.text("guest back trace: ");
  sched::formatGuestBacktrace(line);
  emit(kLogError, line, true);
}

void writeRing(const char* name, const TraceRing& ring) {
  FixedLine line;
  formatTraceRing(line, name, ring);
  emit(kLogError, line, true);
}

void writeDumpLine(FixedLine& line) { emit(kLogError, line, true); }

// Ends the process as the crash being reported asks.
[[noreturn]] void endProcess() {
  const int signal = g_endSignal.load();
  if (signal != 0) platform::dieBySignal(signal);
  platform::exitNow(kCrashExitStatus);
}

// Returns only to the one thread that writes the report. Another thread that
// crashes meanwhile waits for the end; a crash inside the report ends the
// process at once.
void beginReport(int endSignal) {
  const uint32_t self = platform::currentThreadId();
  uint32_t expected = 0;
  if (g_reporter.compare_exchange_strong(expected, self)) {
    g_endSignal.store(endSignal);
    platform::armCrashTimeout(kReportTimeoutSeconds,
                              endSignal != 0 ? 128 + endSignal : kCrashExitStatus);
    return;
  }
  if (expected == self) {
    static const char kAgain[] = "crash inside the crash report\n";
    platform::writeStderr(kAgain, sizeof kAgain - 1);
    endProcess();
  }
  platform::waitForever();
}

// Everything after the FATAL line. Nothing here allocates or takes a lock of
// the program's (the heap may be damaged, the crashed code may hold a lock);
// the report timeout covers what the system's symbol lookup might wait on.
// It returns, and the caller ends the process: a sanitizer build does its own
// bookkeeping (which allocates) at a call that does not return.
void writeReportBody(bool dumpThreads, const void* faultAt = nullptr) {
  writeNativeBacktrace(true, faultAt);
  writeGuestBacktrace();
  writeRing("current", *currentTraceRing());
  forEachRegisteredRing(writeRing);
  if (dumpThreads) sched::dumpThreadsUnlocked(writeDumpLine);
}

void onTerminate() {
  beginReport(0);
  const char* reason = "no active exception";
  if (const std::exception_ptr active = std::current_exception()) {
    reason = "non-std exception";
    try {
      std::rethrow_exception(active);
    } catch (const std::exception& e) {
      FixedLine line;
      line.text("std::terminate (std::exception: ").text(e.what()).text(")");
      emit(kLogFatal, line, true);
      writeReportBody(false);
      endProcess();
    } catch (...) {
    }
  }
  FixedLine line;
  line.text("std::terminate (").text(reason).text(")");
  emit(kLogFatal, line, true);
  writeReportBody(false);
  endProcess();
}

void onAbortSignal() {
  beginReport(0);
  FixedLine line;
  line.text("abort()");
  emit(kLogFatal, line, true);
  writeReportBody(false);
  endProcess();
}

void onFatalSignal(const platform::FaultInfo& fault) {
  beginReport(fault.signal);
  FixedLine line;
  line.text("host signal ").text(platform::signalName(fault.signal)).text(" (");
  line.decimal(fault.signal).text(") at ").pointer(fault.instruction).text(" (");
  describeAddress(line, fault.instruction, false, true);
  line.text(")");
  const bool access = fault.signal == SIGSEGV || fault.signal == SIGBUS;
  line.text(access ? " accessing " : " info ");
  line.hex(access ? reinterpret_cast<uintptr_t>(fault.address) : static_cast<uint32_t>(fault.code));
  emit(kLogFatal, line, true);
  writeReportBody(true, fault.instruction);
  endProcess();
}

}  // namespace

void installCrashHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_startMs.store(platform::monotonicMs());
    std::set_terminate(onTerminate);
    platform::installFaultHandlers(onFatalSignal, onAbortSignal);
  });
  installThreadCrashStack();
}

void installThreadCrashStack() { platform::installCrashStack(kCrashStackBytes); }

void releaseThreadCrashStack() { platform::releaseCrashStack(); }

__attribute__((noinline)) void printNativeBacktrace() {
  writeNativeBacktrace(false);
  asm volatile("" ::: "memory");  // no tail call: the caller search needs this frame
}

}  // namespace diag
