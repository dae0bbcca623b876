#include "kestrel/log.h"

#include <cstdio>
#include <string>

#include <fmt/core.h>

namespace kestrel {

LogConfig& log_config() {
  static LogConfig config;
  return config;
}

const char* log_level_name(int32_t level) {
  static constexpr const char* kNames[] = {"debug", "info", "warning", "error", "fatal"};
  return level >= 0 && level <= 4 ? kNames[level] : "unknown";
}

void log_sink(uint32_t level, const char* module, const char* message, uint32_t length) {
  if (!module) module = "";
  if (const LogCallback callback = log_config().logCallback) {
    callback(level, module, message, length);
    return;
  }
  // A write that fails (the stream's reader has gone) loses this line alone;
  // fmt::print would throw.
  const std::string line = fmt::format("[{}] [{}] {}\n", log_level_name(static_cast<int32_t>(level)), module,
                                       fmt::string_view(message, length));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kestrel
