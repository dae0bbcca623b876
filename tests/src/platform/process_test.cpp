#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Catches a build whose error output is lost, whose exit status is misread,
// or that hangs waiting on the caller's standard input.
TEST(Process, RunWithOutputMergesOutputAndReturnsTheStatus) {
  std::string output;
  std::string error;
  const int status = platform::runWithOutput(
      "/bin/sh", {"sh", "-c", "echo out; echo err >&2; cat; exit 7"}, "/",
      [&](const char* data, size_t size) { output.append(data, size); }, &error);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(output, "out\nerr\n");

  EXPECT_EQ(platform::runWithOutput("/nonexistent/tool", {"tool"}, "/", [](const char*, size_t) {}, &error), -1);
  EXPECT_FALSE(error.empty());
}

TEST(Process, StartedProcessIsWaitedForWithItsStatus) {
  std::string error;
  const int64_t pid = platform::startProcess("/bin/sh", {"sh", "-c", "exit 5"}, "/", &error);
  ASSERT_NE(pid, 0) << error;
  EXPECT_EQ(platform::waitForExit(pid), 5);
  const int64_t killed = platform::startProcess("/bin/sh", {"sh", "-c", "kill -9 $$"}, "/", &error);
  ASSERT_NE(killed, 0) << error;
  EXPECT_EQ(platform::waitForExit(killed), 1);
}

}  // namespace
