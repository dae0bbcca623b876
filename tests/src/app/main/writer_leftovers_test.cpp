// What writes cut off by a kill (a crash, a power cut) leave beside the files
// they write, as the real program meets it at its next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/src/app/main/sample_program.h"

namespace {

using qvtest::has;

// Catches the writer's temporary files staying for good beside the files it
// writes: one start removes each kind, in each folder the program writes at
// start (the data folder and Screenshots), and nothing of another form.
TEST(WriterLeftoversAtStart, OneStartRemovesEachKind) {
  const struct Kind {
    const char* what;
    const char* file;
    bool removed;
  } kinds[] = {
      {"settings", "settings.ini.tmp-4101", true},
      {"keyboard bindings", "keyboard_bindings.dat.tmp-4102", true},
      {"controller mapping", "Xbox One Controller_045E_02EA.controller.tmp-4103", true},
      {"controller ports", "controller_ports.dat.tmp-4104", true},
      {"damaged bindings kept aside", "keyboard_bindings.dat.corrupt.2.tmp-4105", true},
      {"window places", "imgui.ini.tmp-4106", true},
      {"shader cache stamp", "shader_cache.stamp.tmp-4110", true},
      {"screenshot", "Screenshots/QuillonVesper_2025-01-02_03-04-05.png.tmp-4107", true},
      {"a number the writer never makes", "settings.ini.tmp-04108", false},
      {"a file the program does not write", "notes.txt.tmp-4109", false},
      {"a picture of the player's", "Screenshots/holiday.png", false},
  };
  qvtest::TempDir data;
  for (const Kind& kind : kinds) {
    std::filesystem::create_directories((data / kind.file).parent_path());
    qvtest::writeText(data / kind.file, "partial");
  }
  const qvtest::SampleRun sample = qvtest::runSampleUntil(
      data.path(), {}, [](const std::string& log) { return has(log, "first frame presented"); }, SIGTERM);
  ASSERT_TRUE(sample.reached) << sample.run.output;
  EXPECT_TRUE(sample.run.exitedWith(0)) << sample.run.status << "\n" << sample.run.output;
  for (const Kind& kind : kinds) EXPECT_EQ(!std::filesystem::exists(data / kind.file), kind.removed) << kind.what;
  EXPECT_FALSE(has(sample.run.output, "could not be removed")) << sample.run.output;
}

}  // namespace
