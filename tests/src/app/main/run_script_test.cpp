// The README's run command on a disc the player names, through the run
// script's own lines (its set-up and build skipped by QV_RUN_BUILT): catches
// a script that loses its folder when started through a link or when the
// shell exports CDPATH; a relative disc path, or one with blanks, that does
// not reach the program as the player meant it, and a disc named as
// --disc=<path> that the sample game replaces; a program in its build
// folder that cannot find the tool set that compiles the game code (it
// reported the setup files missing, whatever the disc); and a headless first
// start that ends without saying how to answer its question.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

TEST(RunScript, NamedDiscReachesTheGameCodeBuild) {
  qvtest::TempDir data, work;
  fs::create_directory(work / "my scripts");
  fs::create_directory(work / "my discs");
  fs::create_symlink(qvtest::sourceDir() + "/scripts/run.sh", work / "my scripts/run.sh");
  // Relative, so that start.sh's cd looks it up through CDPATH.
  fs::create_symlink(QV_BINARY_DIR, work / "my build");
  fs::copy_file(qvtest::kSampleDisc, work / "my discs/sample copy.gcm");
  // Nothing of the tests' own set-up: no module, tool set or disc from the
  // environment. Should the sample game start instead (its module taken for
  // the named disc), it ends after the benchmark's frames.
  const qvtest::ProgramRun run = qvtest::runProgram(
      {"/bin/bash", "my scripts/run.sh", "--disc=my discs/sample copy.gcm"},
      {"QV_RUN_BUILT=my build", "CDPATH=.", "BROOKMERE_DATA=" + data.path().string(), "PSQT_MESSAGE_BOX=stderr",
       "PSQT_NO_UPDATE_CHECK=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_KESTREL_BENCH=1", "PSQT_MODULE", "PSQT_TOOLSET",
       "PSQT_DISC", "PSQT_AUTO_BUILD"},
      qvtest::kProgramStall, work.path().string());
  // Asked whether to compile (the answer is No where boxes go to standard error).
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "Quillon Vesper - first start: Before the first game")) << run.output;
  EXPECT_TRUE(has(run.output, "Compile now? (answered No) Set PSQT_AUTO_BUILD=1")) << run.output;
  EXPECT_FALSE(has(run.output, "are missing")) << run.output;
  // The disc the player named, remembered as they meant it.
  const std::string settings = qvtest::readText((data / "settings.ini").string());
  EXPECT_TRUE(has(settings, "\ndisc = " + (work / "my discs/sample copy.gcm").string() + "   #")) << settings;
}

}  // namespace
