#pragma once
// Collects kestrel log lines for one test and restores the logger after.
// Lines may come from any thread; read them once those threads are done, or
// look for one with has_line_with while they run.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/log.h"

namespace kestrel::test {

struct LoggedLine {
  uint32_t level;
  std::string module, text;
};

class LogCapture {
 public:
  LogCapture() : saved_(log_config()) {
    lines().clear();
    log_config() = {0, &record};
  }
  ~LogCapture() { log_config() = saved_; }
  const std::vector<LoggedLine>& logged() const { return lines(); }
  // The texts of the warnings and errors among the lines.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const LoggedLine& l : lines())
      if (l.level >= 2) texts.push_back(l.text);
    return texts;
  }
  // Whether a line holding `text` has come.
  bool has_line_with(std::string_view text) const {
    std::lock_guard lock(mutex());
    return std::any_of(lines().begin(), lines().end(),
                       [&](const LoggedLine& l) { return l.text.find(text) != std::string::npos; });
  }

 private:
  static std::vector<LoggedLine>& lines() {
    static std::vector<LoggedLine> all;
    return all;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(uint32_t level, const char* module, const char* message, uint32_t length) {
    std::lock_guard lock(mutex());
    lines().push_back({level, module, std::string(message, length)});
  }
  LogConfig saved_;
};

}  // namespace kestrel::test
