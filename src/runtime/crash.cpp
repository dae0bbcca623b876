#include "runtime/crash.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/crash_platform.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace diag {

namespace {

constexpr std::size_t kCrashStackBytes = 65536;
constexpr int kMaxNativeFrames = 48;
constexpr uint32_t kMaxGuestFrames = 25;  // lr and 24 return addresses
// A report that blocks (on a lock the crashed code held) ends after this.
constexpr unsigned kReportTimeoutSeconds = 5;

// Kernel id of the thread writing the crash report; 0 while none is.
std::atomic<uint32_t> g_reporter{0};
// How the report ends the process: a signal number, or 0 for kCrashExitStatus.
std::atomic<int> g_endSignal{0};
// Stands in for the log's own start: boot installs the handlers before its
// first log line, so the report's times match the log's closely.
std::atomic<int64_t> g_startMs{0};

// One line in a fixed buffer: a crash report formats without allocating.
class Line {
 public:
  Line& text(const char* s) {
    while (s && *s && length_ < kCapacity) buffer_[length_++] = *s++;
    return *this;
  }
  Line& hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 15];
      value >>= 4;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i) text("0");
    while (count > 0 && length_ < kCapacity) buffer_[length_++] = digits[--count];
    return *this;
  }
  Line& pointer(const void* address) {
    return text("0x").hex(reinterpret_cast<uintptr_t>(address), 12);
  }
  Line& decimal(int64_t value) {
    if (value < 0) {
      text("-");
      value = -value;
    }
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && length_ < kCapacity) buffer_[length_++] = digits[--count];
    return *this;
  }
  std::size_t length() const { return length_; }
  // The line as a string (the buffer keeps room for the terminator).
  const char* c_str() {
    buffer_[length_] = '\0';
    return buffer_;
  }

 private:
  static constexpr std::size_t kCapacity = 703;
  char buffer_[kCapacity + 1];
  std::size_t length_ = 0;
};

// Inside a crash report every line goes straight to standard error in the
// log's line format; the log itself may be what crashed, under its mutex.
void emit(LogLevel level, Line& line, bool crashing) {
  if (!crashing) {
    logMessage(level, "%s", line.c_str());
    return;
  }
  Line out;
  const int64_t ms = platform::monotonicMs() - g_startMs.load(std::memory_order_relaxed);
  out.text("[");
  Line msText;
  msText.decimal(ms);
  for (std::size_t i = msText.length(); i < 7; ++i) out.text(" ");
  out.text(msText.c_str()).text(level == kLogFatal ? " FATAL] " : " error] ");
  out.text(line.c_str());
  platform::writeStderr(out.c_str(), out.length());
  platform::writeStderr("\n", 1);  // apart, so a cut line still ends
}

// "symbol+offset module+offset" for one code address; "?" parts when unknown.
// A return address may lie just past its function (a call as the last
// instruction), so it is looked up one byte back; an exact address is not.
void describeAddress(Line& line, const void* address, bool returnAddress) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  platform::SymbolInfo info;
  if (!platform::lookupSymbol(reinterpret_cast<const void*>(returnAddress ? at - 1 : at), &info)) {
    line.text("? ?");
    return;
  }
  if (info.symbol) {
    char name[256];
    line.text(platform::demangle(info.symbol, name, sizeof name) ? name : info.symbol);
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
    Line line;
    line.text("  #").decimal(i - start).text(" ").pointer(frames[i]).text(" ");
    describeAddress(line, frames[i], frames[i] != first);
    emit(kLogError, line, crashing);
  }
}

void writeGuestBacktrace() {
  uint32_t frames[kMaxGuestFrames];
  const uint32_t count = sched::captureGuestBacktrace(frames, kMaxGuestFrames);
  Line line;
  line.text("guest back trace: ");
  if (count == 0) {
    line.text("?");
  } else {
    line.text("lr ").hex(frames[0], 8).text(":");
    for (uint32_t i = 1; i < count && line.length() < 500; ++i) line.text(" ").hex(frames[i], 8);
  }
  emit(kLogError, line, true);
}

// The ring layout and line limits of printCurrentTrace, without allocating.
void writeCurrentRing() {
  const TraceRing* ring = currentTraceRing();
  Line line;
  line.text("trace current (loop ").hex(ring->loopMarker, 8).text("; oldest first):");
  const uint32_t count = ring->count;
  for (uint32_t i = count > 64 ? count - 64 : 0; i < count && line.length() < 692; ++i)
    line.text(" ").hex(ring->entries[i % 64], 8);
  emit(kLogError, line, true);
}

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

// Everything after the FATAL line. The registry and scheduler dumps take
// their locks; the report timeout covers a lock that never comes free.
[[noreturn]] void finishReport(bool dumpThreads, const void* faultAt = nullptr) {
  writeNativeBacktrace(true, faultAt);
  writeGuestBacktrace();
  writeCurrentRing();
  printAllTraces();
  if (dumpThreads) sched::dumpThreads();
  endProcess();
}

void onTerminate() {
  beginReport(0);
  const char* reason = "no active exception";
  if (const std::exception_ptr active = std::current_exception()) {
    reason = "non-std exception";
    try {
      std::rethrow_exception(active);
    } catch (const std::exception& e) {
      Line line;
      line.text("std::terminate (std::exception: ").text(e.what()).text(")");
      emit(kLogFatal, line, true);
      finishReport(false);
    } catch (...) {
    }
  }
  Line line;
  line.text("std::terminate (").text(reason).text(")");
  emit(kLogFatal, line, true);
  finishReport(false);
}

void onAbortSignal() {
  beginReport(0);
  Line line;
  line.text("abort()");
  emit(kLogFatal, line, true);
  finishReport(false);
}

void onFatalSignal(const platform::FaultInfo& fault) {
  beginReport(fault.signal);
  Line line;
  line.text("host signal ").text(platform::signalName(fault.signal)).text(" (");
  line.decimal(fault.signal).text(") at ").pointer(fault.instruction).text(" (");
  describeAddress(line, fault.instruction, false);
  line.text(")");
  const bool access = fault.signal == SIGSEGV || fault.signal == SIGBUS;
  line.text(access ? " accessing " : " info ");
  line.hex(access ? reinterpret_cast<uintptr_t>(fault.address) : static_cast<uint32_t>(fault.code));
  emit(kLogFatal, line, true);
  finishReport(true, fault.instruction);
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
