#pragma once
// Module loggers of the kestrel library: a level gate, fmt brace formatting and
// one sink that hands the text to the host's callback or prints it.
// Thread-safe without a lock: each call formats into its own string.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace kestrel {

using LogCallback = void (*)(uint32_t level, const char* module, const char* message,
                             uint32_t length);

// The log fields of the library's configuration copy; set before the library
// starts its threads (the level may change later through kestrel_set_log_level).
struct LogConfig {
  int32_t logLevel = 0;
  LogCallback logCallback = nullptr;
};
LogConfig& log_config();

// "debug", "info", "warning", "error", "fatal"; any other level "unknown".
const char* log_level_name(int32_t level);

void log_sink(uint32_t level, const char* module, const char* message, uint32_t length);

struct LogModule {
  const char* name;

  template <typename... Args>
  void log(int32_t level, fmt::format_string<Args...> format, Args&&... args) const {
    if (level < log_config().logLevel) return;
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    log_sink(static_cast<uint32_t>(level), name, text.c_str(), static_cast<uint32_t>(text.size()));
  }

  template <typename... Args>
  [[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) const {
    log(4, format, std::forward<Args>(args)...);
    std::abort();
  }

  template <typename... Args>
  void debug(fmt::format_string<Args...> f, Args&&... a) const { log(0, f, std::forward<Args>(a)...); }
  template <typename... Args>
  void info(fmt::format_string<Args...> f, Args&&... a) const { log(1, f, std::forward<Args>(a)...); }
  template <typename... Args>
  void warn(fmt::format_string<Args...> f, Args&&... a) const { log(2, f, std::forward<Args>(a)...); }
  template <typename... Args>
  void error(fmt::format_string<Args...> f, Args&&... a) const { log(3, f, std::forward<Args>(a)...); }
};

}  // namespace kestrel

