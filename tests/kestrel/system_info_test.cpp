/*
 * Runs the system report for two made-up GPUs with a capturing log callback installed, then checks
 * the captured lines by position. The callback appends to a global vector, which is cleared before
 * the report runs.
 */
#include "kestrel/system_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/log.h"

namespace {

std::vector<std::string> g_lines;
void recordLine(uint32_t level, const char* module, const char* message, uint32_t length) {
  g_lines.push_back(std::to_string(level) + " " + module + " " + std::string(message, length));
}

// Catches report lines out of order, at the wrong level or module, or with
// missing values on this machine.
TEST(KestrelSystemInfo, ReportOrderAndContent) {
  const kestrel::LogConfig saved = kestrel::log_config();
  kestrel::log_config() = {0, recordLine};
  g_lines.clear();
  const kestrel::system_info::GpuSummary gpus[] = {{"llvmpipe"}, {"second"}};
  kestrel::system_info::log_system_info(gpus);
  // Restored before the first ASSERT, which would leave the test early and keep the callback
  // installed.
  kestrel::log_config() = saved;

  ASSERT_EQ(g_lines.size(), 6u);
  const std::string prefix = "1 kestrel::system_info ";
  const char* starts[] = {"CPU model: ", "Memory: ", "Architecture: x86_64", "OS: Linux ",
                          "Detected GPU: llvmpipe", "Detected GPU: second"};
  for (size_t i = 0; i < 6; ++i) {
    // rfind from position 0 can match only at the start, so this compares prefixes; the rest of a
    // line varies by machine.
    EXPECT_EQ(g_lines[i].rfind(prefix + starts[i], 0), 0u) << g_lines[i];
  }
  EXPECT_EQ(g_lines[1].find("Unknown"), std::string::npos);
  EXPECT_NE(g_lines[1].find(" MiB"), std::string::npos);
}

}  // namespace
