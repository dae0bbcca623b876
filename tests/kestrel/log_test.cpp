#include "kestrel/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Delivered {
  uint32_t level;
  std::string module, text;
  uint32_t length;
};
std::vector<Delivered> g_delivered;

void record(uint32_t level, const char* module, const char* message, uint32_t length) {
  g_delivered.push_back({level, module, std::string(message), length});
}

struct ConfigGuard {
  kestrel::LogConfig saved = kestrel::log_config();
  ~ConfigGuard() { kestrel::log_config() = saved; }
};

constexpr kestrel::LogModule kWindow{"kestrel::window"};

// Catches a broken default printout (format, level names, brace escapes).
TEST(KestrelLog, DefaultSinkPrintsOneLine) {
  ConfigGuard guard;
  kestrel::log_config() = {1, nullptr};
  testing::internal::CaptureStderr();
  kWindow.log(2, "Failed to show window: {}", "x");
  kWindow.log(0, "dropped {}", 1);
  kWindow.log(7, "odd {{level}}");
  kestrel::log_sink(1, nullptr, "bare", 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[warning] [kestrel::window] Failed to show window: x\n"
            "[unknown] [kestrel::window] odd {level}\n"
            "[info] [] bare\n");
}

// Catches output leaking to stderr beside the callback, or a wrong length.
TEST(KestrelLog, CallbackTakesEverything) {
  ConfigGuard guard;
  g_delivered.clear();
  kestrel::log_config() = {0, record};
  testing::internal::CaptureStderr();
  kWindow.log(0, "n={}", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].module, "kestrel::window");
  EXPECT_EQ(g_delivered[0].text, "n=12");
  EXPECT_EQ(g_delivered[0].length, 4u);
}

// Catches a fatal message that returns when its text is gated away.
TEST(KestrelLogDeathTest, FatalAbortsEvenWhenSuppressed) {
  EXPECT_DEATH(
      {
        kestrel::log_config().logLevel = 9;
        kWindow.fatal("gone {}", 1);
      },
      "");
}

// Logs through the default sink to a standard error whose reader has gone
// (SIGPIPE ignored, as a host has it); exits 0 when that returns.
[[noreturn]] void logToAGoneReader() {
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (::pipe(ends) != 0) std::_Exit(2);
  ::close(ends[0]);
  ::dup2(ends[1], 2);
  kestrel::log_config() = {0, nullptr};
  kWindow.info("lost {}", 1);
  std::_Exit(0);
}

// Catches a line to a reader that has gone ending the process (fmt's print
// throws): the line alone is lost.
TEST(KestrelLogDeathTest, DefaultSinkOutlivesAGoneReader) {
  EXPECT_EXIT(logToAGoneReader(), testing::ExitedWithCode(0), "");
}

}  // namespace
