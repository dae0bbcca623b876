// The build output parser: catches progress lines the launcher would misread
// (a percent printed twice, a count that never reaches 0.95, the link stage
// missed or taken from a look-alike header, progress beyond its stage or going
// back), carriage returns that leak into the log and lines cut short there.
#include "app/main/build_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_file.h"

namespace {

// Everything the parser wrote into `file`, as lines.
std::vector<std::string> writtenLines(qvtest::MemoryFile& file) {
  const std::string all = file.text();
  std::vector<std::string> result;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(all.substr(start, end - start));
  return result;
}

std::vector<std::string> progressLines(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines)
    if (line.rfind("progress ", 0) == 0) result.push_back(line);
  return result;
}

std::vector<std::string> parse(const std::vector<std::string>& input) {
  qvtest::MemoryFile out;
  BuildProgress state;
  state.out = out.file();
  for (const std::string& line : input) parseBuildLine(state, line);
  return writtenLines(out);
}

// Build output and the progress lines it must give, one case a row.
struct ProgressCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> progress;
};

void expectProgress(const std::vector<ProgressCase>& cases) {
  for (const ProgressCase& c : cases) EXPECT_EQ(progressLines(parse(c.input)), c.progress) << c.name;
}

TEST(BuildProgress, TwoHundredFilesGiveOneCountedLinePerPercent) {
  std::vector<std::string> input{"# Compiling 200 files"};
  for (int i = 0; i < 200; ++i) input.push_back("compiled file" + std::to_string(i) + ".cpp");
  const std::vector<std::string> progress = progressLines(parse(input));
  ASSERT_EQ(progress.size(), 1u + 101u);
  EXPECT_EQ(progress[0], "progress 0.10 Compiling the game code");
  EXPECT_EQ(progress[1], "progress 0.10 Compiling the game code (1 of 200)");
  EXPECT_EQ(progress.back(), "progress 0.95 Compiling the game code (200 of 200)");
}

TEST(BuildProgress, HeaderLinesFollowTheirRules) {
  expectProgress({
      {"headers climb to 0.08 only",
       {"# One", "# Two", "# Three", "# Four"},
       {"progress 0.04 One", "progress 0.06 Two", "progress 0.08 Three", "progress 0.08 Four"}},
      {"Linking alone is the link stage", {"# Linking"}, {"progress 0.97 Linking the game code"}},
      {"a look-alike header is only a stage", {"# Linking objects"}, {"progress 0.04 Linking objects"}},
      {"a malformed count is only a stage", {"# Compiling 5 filesets"}, {"progress 0.04 Compiling 5 filesets"}},
      {"compiled lines before the count move nothing", {"compiled a.cpp", "x", "#"}, {}},
  });
}

// A build that prints more than it announced, or stages out of order, keeps
// the progress inside the compile stage's end and never takes it back.
TEST(BuildProgress, ProgressStaysInItsStageAndNeverGoesBack) {
  expectProgress({
      {"more compiled lines than announced",
       {"# Compiling 2 files", "compiled a.cpp", "compiled b.cpp", "compiled c.cpp"},
       {"progress 0.10 Compiling the game code", "progress 0.53 Compiling the game code (1 of 2)",
        "progress 0.95 Compiling the game code (2 of 2)", "progress 0.95 Compiling the game code (3 of 2)"}},
      {"a compiled line after linking",
       {"# Compiling 2 files", "compiled a.cpp", "# Linking", "compiled b.cpp"},
       {"progress 0.10 Compiling the game code", "progress 0.53 Compiling the game code (1 of 2)",
        "progress 0.97 Linking the game code", "progress 0.97 Compiling the game code (2 of 2)"}},
      {"a second count after linking",
       {"# Linking", "# Compiling 3 files", "# Next"},
       {"progress 0.97 Linking the game code", "progress 0.97 Compiling the game code", "progress 0.97 Next"}},
  });
}

// A line holding a NUL byte reaches the log and the echo whole.
TEST(BuildProgress, LineWithANulByteIsKeptWhole) {
  qvtest::MemoryFile out, log;
  BuildProgress state;
  state.out = out.file();
  state.log = log.file();
  const std::string line = std::string("error: bad byte ") + '\0' + " here";
  parseBuildLine(state, line);
  EXPECT_EQ(writtenLines(log), std::vector<std::string>{line});
  EXPECT_EQ(writtenLines(out), std::vector<std::string>{line});
}

TEST(BuildProgress, LinesLoseOneCarriageReturnInTheEchoAndTheLog) {
  qvtest::MemoryFile out, log;
  BuildProgress state;
  state.out = out.file();
  state.log = log.file();
  BuildOutputLines lines(state);
  const std::string chunk = "# Compiling 2 fi";
  lines.add(chunk.data(), chunk.size());
  const std::string rest = "les\r\ncompiled a.cpp\r\n\r\nlast words";
  lines.add(rest.data(), rest.size());
  lines.finish();
  EXPECT_EQ(writtenLines(log), (std::vector<std::string>{"# Compiling 2 files", "compiled a.cpp", "", "last words"}));
  EXPECT_EQ(writtenLines(out), (std::vector<std::string>{"# Compiling 2 files", "progress 0.10 Compiling the game code",
                                                   "compiled a.cpp", "progress 0.53 Compiling the game code (1 of 2)",
                                                   "", "last words"}));
}

}  // namespace
