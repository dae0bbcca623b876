// The sampling profiler in the real program: the sample's test build that
// spends most of every frame in one guest function, profiled for a short
// window; the report is read from the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "sample/game_layout.h"
#include "sample/graphics_layout.h"
#include "sample/layout.h"
#include "sample/os_layout.h"
#include "tests/src/app/main/sample_program.h"

namespace {

using qvtest::has;

struct FunctionLine {
  unsigned address = 0;
  double percent = 0;
  std::string name;  // empty when the line names none
};

// The "profile fn" lines in their order.
std::vector<FunctionLine> functionLines(const std::string& log) {
  std::vector<FunctionLine> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("profile fn ");
    if (at == std::string::npos) continue;
    FunctionLine fn;
    char name[128] = "";
    if (std::sscanf(line.c_str() + at, "profile fn %x %lf%% %127s", &fn.address, &fn.percent, name) < 2) continue;
    fn.name = name;
    lines.push_back(fn);
  }
  return lines;
}

// Catches a profile that names no guest function, names one wrongly, or
// misses where the time goes: the hot function comes first, by its symbol
// name, and the other sample functions in the table carry theirs.
TEST(ProfilerProgram, NamesTheSampleFunctionsWithTheHotOneFirst) {
  qvtest::TempDir data;
  const std::string module = "PSQT_MODULE=" + qvtest::kSampleDir + "/psqt_game_hot.so";
  // Until its first frame the main thread waits for the graphics, and the
  // profile would show where it waits: a first run fills the data folder's
  // shader caches and says how long the game takes to come up.
  const qvtest::SampleRun warm = qvtest::runSampleUntil(
      data.path(), {module}, [](const std::string& log) { return has(log, "first frame presented "); });
  ASSERT_TRUE(warm.reached) << warm.run.output;
  double upMs = 0;
  const size_t up = warm.run.output.find("first frame presented ");
  ASSERT_EQ(std::sscanf(warm.run.output.c_str() + up, "first frame presented %lf", &upMs), 1) << warm.run.output;
  // The second run's window opens well after the game is up again and after
  // the compiles of its first frames: on a loaded two-core machine those held
  // a draw call for seconds, longer than the window's share of the hot loop.
  const std::string window = std::to_string(static_cast<int>(2 * upMs / 1000) + 10) + ",4";
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(), {module, "PSQT_PROFILE=" + window},
      [](const std::string& log) { return has(log, "profile loop "); });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;
  const std::vector<FunctionLine> lines = functionLines(run.run.output);
  ASSERT_GE(lines.size(), 2u) << run.run.output;
  EXPECT_EQ(lines[0].address, sample::kHotLoop) << run.run.output;
  EXPECT_EQ(lines[0].name, "hotLoop") << run.run.output;
  // Functions the frame passes through, by the names the sample's symbol map gives.
  const struct {
    uint32_t address;
    const char* name;
  } known[] = {{sample::kRunGame, "runGame"},
               {sample::kDrawFrame, "drawFrame"},
               {sample::kDrawHudBar, "drawHudBar"},
               {sample::kVIWaitForRetrace, "VIWaitForRetrace"},
               {sample::kOSSendMessage, "OSSendMessage"}};
  int named = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    // The module's own text lies below its data; the overlays' above it.
    if (lines[i].address < sample::kTextBase || lines[i].address >= sample::kDataBase) continue;
    EXPECT_FALSE(lines[i].name.empty()) << std::hex << lines[i].address << "\n" << run.run.output;
    ++named;
    for (const auto& k : known) {
      if (lines[i].address == k.address) {
        EXPECT_EQ(lines[i].name, k.name) << run.run.output;
      }
    }
  }
  EXPECT_GE(named, 1) << run.run.output;
}

}  // namespace
