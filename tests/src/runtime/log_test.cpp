#include "runtime/log.h"
#include "tests/support/capture_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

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

// Standard error on a pipe whose reader has gone (SIGPIPE ignored, as the
// program has it): a line is lost; once it is a file, the next line arrives
// whole. Exits 0 when so.
[[noreturn]] void logPastAGoneReader(const std::string& path) {
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (::pipe(ends) != 0) std::_Exit(2);
  ::close(ends[0]);
  ::dup2(ends[1], 2);
  logMessage(kLogInfo, "lost");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) std::_Exit(2);
  ::dup2(file, 2);
  logMessage(kLogInfo, "after");
  std::_Exit(std::regex_match(qvtest::readText(path), std::regex(R"(\[ *\d+ info\] after\n)")) ? 0 : 3);
}

// Catches a log that a failed write leaves stuck (its lock held, the
// stream's error state ending every later line) or that ends the process.
TEST(LogDeathTest, LineToAGoneReaderIsLostAndTheNextArrives) {
  qvtest::TempDir dir;
  EXPECT_EXIT(logPastAGoneReader((dir / "log.txt").string()), testing::ExitedWithCode(0), "");
}

// Catches outside text reaching the log whole: its length, the control bytes
// and C1 characters a terminal would act on (raw as well as in UTF-8), bytes
// that are no UTF-8 at all, and half a UTF-8 character where it is cut.
TEST(LogExcerpt, BoundedAndPrintable) {
  EXPECT_EQ(logExcerpt("short"), "short");
  EXPECT_EQ(logExcerpt("a\x1b[2Jb\n", 10), "a?[2Jb?");
  EXPECT_EQ(logExcerpt("a\xC2\x9B" "2J\xC2\x85" "b\xC2\xA0" "c"), "a?2J?b\xC2\xA0" "c");  // C1 as CSI, NEL; NBSP kept
  EXPECT_EQ(logExcerpt("a\x9B" "2J\x85" "b"), "a?2J?b");  // the same as raw 8-bit bytes
  EXPECT_EQ(logExcerpt("\xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF"),
            "\xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF");  // well-formed, to the last code point
  EXPECT_EQ(logExcerpt("\x80|\xBF|\xC0\xAF|\xC1\x9B|\xE0\x82\x9B|\xED\xA0\x80|\xF4\x90\x80\x80|\xF5|\xFE|\xFF"),
            "?|?|??|??|???|???|????|?|?|?");  // stray, overlong, surrogate, past U+10FFFF, never used
  EXPECT_EQ(logExcerpt("a\xE2\x82" "b\xF0\x9F\x98" "c\xC2"), "a??b???c?");  // cut-off sequences
  EXPECT_EQ(logExcerpt("abcdef", 4), "abcd...");
  EXPECT_EQ(logExcerpt("ab\xC3\xA9" "cd", 3), "ab...");  // not "ab\xC3"
  EXPECT_EQ(logExcerpt(std::string(70, '\x9B'), 4), "????...");  // stray bytes are no character to keep whole
  EXPECT_EQ(logExcerpt(std::string(5000, 'x')).size(), 63u);
}

}  // namespace
