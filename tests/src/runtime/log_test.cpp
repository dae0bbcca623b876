#include "runtime/log.h"
#include "tests/support/capture_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::captureLog;

struct LevelGuard {
  ~LevelGuard() { setLogLevel(kLogInfo); }
};

// Catches a wrong line layout or level name, and messages leaking past the gate.
TEST(Log, LineFormatAndLevelGate) {
  LevelGuard guard;
  struct Case {
    int32_t minLevel;
    LogLevel level;
    const char* name;  // nullptr: dropped
  } cases[] = {
      {1, kLogDebug, nullptr}, {1, kLogInfo, "info"},  {1, kLogWarn, "warn"},
      {1, kLogError, "error"}, {1, kLogFatal, "FATAL"}, {0, kLogDebug, "debug"},
      {3, kLogWarn, nullptr},
  };
  for (const Case& c : cases) {
    setLogLevel(c.minLevel);
    EXPECT_EQ(logEnabled(c.level), c.name != nullptr);
    const std::string out = captureLog([&] { logMessage(c.level, "value %d of %s", 42, "x"); });
    if (!c.name) {
      EXPECT_EQ(out, "");
      continue;
    }
    const std::regex line(R"(\[ *\d{1,} )" + std::string(c.name) + R"(\] value 42 of x\n)");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
    EXPECT_EQ(out.find(']'), 1 + 7 + 1 + std::string(c.name).size()) << out;  // "[%7lld name]"
  }
}

// Catches a missing cut (buffer overrun) or a lost newline on long messages.
TEST(Log, LongMessageIsCutTo2047Characters) {
  const std::string big(5000, 'a');
  const std::string out = captureLog([&] { logMessage(kLogInfo, "%s", big.c_str()); });
  const size_t start = out.find("] ") + 2;
  ASSERT_EQ(out.back(), '\n');
  EXPECT_EQ(out.size() - start - 1, 2047u);
}

// Catches lines of concurrent threads mixing characters.
TEST(Log, ConcurrentLinesNeverInterleave) {
  const std::string out = captureLog([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        const std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < 50; ++i) logMessage(kLogInfo, "%s", body.c_str());
      });
    for (auto& th : threads) th.join();
  });
  const std::regex line(R"(\[ *\d+ info\] ([a-h])\1{299})");
  size_t count = 0, pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(out.substr(pos, end - pos), line));
    pos = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 400u);
}

// Catches outside text reaching the log whole: its length, the control bytes
// and C1 characters a terminal would act on, and half a UTF-8 character where
// it is cut.
TEST(LogExcerpt, BoundedAndPrintable) {
  EXPECT_EQ(logExcerpt("short"), "short");
  EXPECT_EQ(logExcerpt("a\x1b[2Jb\n", 10), "a?[2Jb?");
  EXPECT_EQ(logExcerpt("a\xC2\x9B" "2J\xC2\x85" "b\xC2\xA0" "c"), "a?2J?b\xC2\xA0" "c");  // C1 as CSI, NEL; NBSP kept
  EXPECT_EQ(logExcerpt("abcdef", 4), "abcd...");
  EXPECT_EQ(logExcerpt("ab\xC3\xA9" "cd", 3), "ab...");  // not "ab\xC3"
  EXPECT_EQ(logExcerpt(std::string(5000, 'x')).size(), 63u);
}

}  // namespace
