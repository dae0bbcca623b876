#include "runtime/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "runtime/time_base.h"

namespace {

// Read without a lock on every call; written once by boot for "-v".
std::atomic<int32_t> g_minLevel{kLogInfo};
std::mutex g_logMutex;  // innermost lock of the runtime

constexpr const char* kLevelNames[] = {"debug", "info", "warn", "error", "FATAL"};

int64_t logEpochNs() {
  static const int64_t epoch = guest::steadyNowNs();
  return epoch;
}

const char* levelName(LogLevel level) {
  return level >= 0 && level <= kLogFatal ? kLevelNames[level] : "?";
}

}  // namespace

void setLogLevel(int32_t level) { g_minLevel.store(level, std::memory_order_relaxed); }

bool logEnabled(LogLevel level) { return level >= g_minLevel.load(std::memory_order_relaxed); }

void logMessage(LogLevel level, const char* fmt, ...) {
  if (!logEnabled(level)) return;
  const int64_t epoch = logEpochNs();
  const int64_t now = guest::steadyNowNs();
  char text[2048];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::lock_guard lock(g_logMutex);
  std::fprintf(stderr, "[%7lld %s] %s\n", static_cast<long long>((now - epoch) / 1000000),
               levelName(level), text);
  std::fflush(stderr);
}
