// A frame dumped by the real program with PSQT_GX_DUMP, fed back through the
// command processor and renderer here with the dumped guest RAM, renders the
// picture the program's frame shot saved for that frame.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "tests/kestrel/gfx/frame_execution_fixture.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/gx_dump_replay.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

constexpr uint32_t kDumpedFrame = 20;

// Catches array loads paired with the wrong log line: a use of an array that
// emitted nothing (same base, same copy) lies between two loads of it, and
// a load the log disagrees with is refused rather than guessed.
TEST(GxDumpArrays, LoadsPairWithTheLinesThatEmittedThem) {
  const std::string log =
      "0 00100000 256 1\n1 00200000 512 2\n0 00100000 256 3\n0 00300000 256 4\n1 00200000 1024 5\n";
  qvtest::dumpreplay::ArrayMatcher arrays(log);
  EXPECT_EQ(arrays.base(0, 0xA000, 256), 0x00100000u);
  EXPECT_EQ(arrays.base(1, 0xB000, 512), 0x00200000u);
  EXPECT_EQ(arrays.base(0, 0xC000, 256), 0x00300000u);
  EXPECT_EQ(arrays.base(1, 0xA000, 1024), std::nullopt);  // that copy belongs to another base
  qvtest::dumpreplay::ArrayMatcher other(log);
  EXPECT_EQ(other.base(0, 0xA000, 128), std::nullopt);
  EXPECT_EQ(other.base(2, 0xA000, 256), std::nullopt);
}

class GxDumpReplay : public kestrel_test::frame::FrameExecutionGpu {};

// Catches a dump that does not hold the whole frame (a stream leaning on
// state or buffers of the dumping process, a RAM image taken at another
// moment than the stream) and a replay helper that points a load at the
// wrong bytes: the replayed EFB must be the frame shot's picture.
TEST_F(GxDumpReplay, DumpedFrameRendersItsFrameShot) {
  qvtest::TempDir data, work;
  fs::create_directories(work / "build");
  const std::string n = std::to_string(kDumpedFrame);
  // A 640 x 480 window renders the EFB at the size the shot's copy and this
  // replay have: the pictures then compare exactly.
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(),
      {"PSQT_SET=msaa=1;widescreen=off;window_width=640;window_height=480",
       "PSQT_GX_DUMP=0," + std::to_string(kDumpedFrame + 1), "PSQT_SHOT=" + n},
      [&](const std::string& log) { return has(log, "saved build/shots/frame_" + n + ".png"); },
      [](pid_t pid) { kill(pid, SIGTERM); }, work.path().string());
  ASSERT_TRUE(run.reached) << run.run.output;
  const qvtest::Picture shot = qvtest::readPng(work / "build" / "shots" / ("frame_" + n + ".png"));
  ASSERT_EQ(shot.width, kestrel_test::frame::W);
  ASSERT_EQ(shot.height, kestrel_test::frame::H);

  // A frame's stream holds only what changed since the frame before: the
  // frames before it are played first, from the state GXInit leaves, as the
  // program did.
  qvtest::GxDump dump;
  const auto play = [&] { GXKestrelWriteCommands(dump.stream.data(), static_cast<uint32_t>(dump.stream.size())); };
  for (uint32_t frame = 0; frame <= kDumpedFrame; ++frame) {
    dump = qvtest::loadGxDump(work / "build", frame);
    ASSERT_FALSE(dump.stream.empty()) << frame;
    ASSERT_EQ(dump.ram.size(), 24u << 20) << frame;
    ASSERT_EQ(qvtest::rebaseGxDump(dump.stream, dump.arrayLog, dump.ram), "") << frame;
    run_gx_frame([&] {
      if (frame == 0) GXInit(nullptr, 0);
      play();
    });
  }
  // The program's pipelines were all compiled by then; here the frame is
  // played once more when they are.
  ASSERT_TRUE(qvtest::waitUntil([] { return kestrel::gfx::pending_pipeline_count() == 0; }, std::chrono::seconds(120)));
  const std::vector<uint8_t> efb = run_gx_frame(play);
  ASSERT_EQ(efb.size(), size_t{shot.width} * shot.height * 4);
  uint32_t differing = 0, worst = 0;
  for (size_t i = 0; i < size_t{shot.width} * shot.height; ++i) {
    uint32_t d = 0;
    for (size_t c = 0; c < 3; ++c)
      d = std::max<uint32_t>(d, static_cast<uint32_t>(std::abs(int{efb[4 * i + c]} - int{shot.rgb[3 * i + c]})));
    worst = std::max(worst, d);
    if (d > 0) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "worst difference " << worst;
}

}  // namespace
