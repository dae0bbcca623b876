#pragma once
// The port's log: one line per message on standard error,
// "[%7lld %s] %s\n" (milliseconds since the first printed message, level name).
// Thread-safe: any thread may log; lines never interleave.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using LogLevel = int32_t;
inline constexpr LogLevel kLogDebug = 0;
inline constexpr LogLevel kLogInfo = 1;
inline constexpr LogLevel kLogWarn = 2;
inline constexpr LogLevel kLogError = 3;
inline constexpr LogLevel kLogFatal = 4;

void setLogLevel(int32_t level);
bool logEnabled(LogLevel level);
// A FATAL line is always followed by the end of the process: its caller ends
// it (abort, the fatal trap); a condition the program survives is an error.
void logMessage(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Outside text (a settings line, a switch value) as a log line may show it:
// at most `limit` bytes, enough to recognise it, "..." when cut, control
// characters (C0, DEL and C1) and each byte that is not part of well-formed
// UTF-8 as "?".
std::string logExcerpt(std::string_view text, size_t limit = 60);
