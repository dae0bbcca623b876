// The README's run command on a disc the player names, as the run script
// starts the program after its build: catches a program in its build folder
// that cannot find the tool set that compiles the game code (it reported the
// setup files missing, whatever the disc), and a disc path the player gives
// relative to their own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

using qvtest::has;

TEST(RunScript, NamedDiscReachesTheGameCodeBuild) {
  qvtest::TempDir data;
  const std::filesystem::path disc(qvtest::kSampleDisc);
  // Nothing of the tests' own set-up: no module, tool set or disc from the environment.
  const qvtest::ProgramRun run = qvtest::runProgram(
      {"/bin/bash", qvtest::sourceDir() + "/scripts/start.sh", QV_BINARY_DIR, "--disc", disc.filename().string()},
      {"BROOKMERE_DATA=" + data.path().string(), "PSQT_MESSAGE_BOX=stderr", "PSQT_NO_UPDATE_CHECK=1",
       "SDL_AUDIO_DRIVER=dummy", "PSQT_MODULE", "PSQT_TOOLSET", "PSQT_DISC", "PSQT_AUTO_BUILD"},
      qvtest::kProgramStall, disc.parent_path().string());
  // Asked whether to compile (the answer is No where boxes go to standard error).
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_TRUE(has(run.output, "Quillon Vesper - first start: Before the first game")) << run.output;
  EXPECT_TRUE(has(run.output, "Compile now? (answered No)")) << run.output;
  EXPECT_FALSE(has(run.output, "are missing")) << run.output;
}

}  // namespace
