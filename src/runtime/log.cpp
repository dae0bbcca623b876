#include "runtime/log.h"

#include <algorithm>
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

std::string logExcerpt(std::string_view text, size_t limit) {
  size_t length = std::min(text.size(), limit);
  // A cut inside a UTF-8 sequence would leave half a character.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080-U+009F) act on some terminals as ESC sequences do
    // (U+009B as CSI); in UTF-8 they are 0xC2 and 0x80-0x9F.
    const bool c1 = byte == 0xC2 && i + 1 < length && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) ++i;
    shown += byte < 0x20 || byte == 0x7F || c1 ? '?' : text[i];
  }
  if (text.size() > limit) shown += "...";
  return shown;
}
