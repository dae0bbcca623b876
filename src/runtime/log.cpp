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

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, 0 when
// it starts with a byte that begins none (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, or a cut-off sequence).
size_t utf8CharLength(std::string_view text) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string logExcerpt(std::string_view text, size_t limit) {
  std::string shown;
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8CharLength(text.substr(i));
    // A cut inside a character would leave half of it.
    if (i + std::max<size_t>(length, 1) > limit) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080-U+009F, in UTF-8 0xC2 0x80-0x9F) act on some
    // terminals as ESC sequences do (U+009B as CSI), as do their raw bytes,
    // which are no UTF-8: every byte outside a character is shown as "?".
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
      shown += '?';
      i += std::max<size_t>(length, 1);
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  if (text.size() > limit) shown += "...";
  return shown;
}
