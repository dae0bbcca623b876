// The program's command line, read once for every mode and for the restart.
#include "runtime/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"

namespace {

ProgramArguments readWords(std::vector<std::string> words) {
  words.insert(words.begin(), "QuillonVesper");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return readProgramArguments(static_cast<int>(argv.size()), argv.data());
}

// Catches "--disc=<path>" dropped (the sample game played instead of the
// player's disc), a later disc not winning, a dangling "--disc" taken as a
// path, and an argument the program does not know passing without a word;
// the program's own switches and those tests pass must never be reported.
TEST(ProgramArguments, DiscFormsSwitchesAndUnknownArguments) {
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string disc;
    std::vector<std::string> problems;
  } cases[] = {
      {"pair", {"--disc", "a b.iso"}, "a b.iso", {}},
      {"equals", {"--disc=a=b.iso"}, "a=b.iso", {}},
      {"later wins", {"--disc=a.iso", "--disc", "b.iso", "-v"}, "b.iso", {}},
      {"pair takes any word", {"--disc", "-v"}, "-v", {}},
      {"dangling", {"--disc=a.iso", "--disc"}, "a.iso", {"--disc without a path"}},
      {"empty equals", {"--disc="}, "", {"--disc= without a path"}},
      {"modes", {"--prepare", "--precompile-shaders", "-v"}, "", {}},
      {"unknown", {"--fullscreen", "--DISC", "x.iso", "-V"}, "",
       {"unknown argument '--fullscreen'", "unknown argument '--DISC'", "unknown argument 'x.iso'",
        "unknown argument '-V'"}},
      {"control bytes", {"\x1b[2Jx"}, "", {"unknown argument '?[2Jx'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramArguments read = readWords(c.words);
    EXPECT_EQ(read.disc, c.disc);
    EXPECT_EQ(read.problems, c.problems);
  }
  const ProgramArguments modes = readWords({"-v", "--precompile-shaders"});
  EXPECT_TRUE(modes.verbose);
  EXPECT_TRUE(modes.precompileChild);
  EXPECT_FALSE(modes.prepare);
  EXPECT_TRUE(readWords({"--disc", "x", "--prepare"}).prepare);

  const std::string log = qvtest::captureLog([] { reportArgumentProblems(readWords({"--disc", "-x", "-y"})); });
  EXPECT_EQ(log.find("-x"), std::string::npos) << log;
  EXPECT_EQ(qvtest::countOf(log, "unknown argument '-y': ignored (the arguments are --disc <path> and -v)\n"), 1u)
      << log;
}

// Catches a restart that keeps the old disc in its "--disc=" form, or drops
// another argument with it.
TEST(ProgramArguments, RestartLeavesOutTheDisc) {
  EXPECT_EQ(argumentsWithoutDisc({"prog", "-v", "--disc", "a.iso", "--disc=b.iso", "two words", "--DISC=c", "--disc"}),
            (std::vector<std::string>{"prog", "-v", "two words", "--DISC=c"}));
}

}  // namespace
