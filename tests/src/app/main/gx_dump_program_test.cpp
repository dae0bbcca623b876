// PSQT_GX_DUMP in the real program on the sample disc: the scheduled frames
// only, each as a whole stream file of the size the log reports and an image
// of guest memory taken at the same moment as the stream.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample/graphics_layout.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

constexpr uint32_t kMem1Size = 24u << 20;

using qvtest::be32;

// The frame number the game gives GXSetDrawSync just before its display copy:
// the last BP write of register 0x48 in the stream.
std::optional<uint32_t> drawSyncToken(const std::vector<uint8_t>& stream) {
  for (size_t i = stream.size(); i-- > 4;) {
    const size_t at = i - 4;
    if (stream[at] == 0x61 && stream[at + 1] == sample::kTokenRegister) return be32(stream, at + 1) & 0xFFFF;
  }
  return std::nullopt;
}

// Catches dumps of unscheduled frames, files cut short or reported with
// another size, and a RAM image not taken when the frame ended: the game's
// count of frames drawn, which it raises right after its display copy, must
// equal the frame number it put in that frame's stream.
TEST(GxDumpProgram, ScheduledFramesAreDumpedWhole) {
  qvtest::TempDir data, work;
  fs::create_directories(work / "build");  // dumps go to an existing "build" folder only
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(), {"PSQT_SET=msaa=1;widescreen=off;window_width=640;window_height=480", "PSQT_GX_DUMP=18,2,3",
                     "PSQT_SHOT=26"},
      [](const std::string& log) { return has(log, "saved build/shots/frame_26.png"); },
      [](pid_t pid) { kill(pid, SIGTERM); }, work.path().string());
  ASSERT_TRUE(run.reached) << run.run.output;
  std::vector<uint32_t> tokens;
  for (uint32_t frame = 16; frame <= 25; ++frame) {
    const std::string n = std::to_string(frame);
    const fs::path stream = work / "build" / ("gxframe_" + n + ".bin");
    const bool scheduled = frame == 18 || frame == 21;
    ASSERT_EQ(fs::exists(stream), scheduled) << frame;
    EXPECT_EQ(fs::exists(work / "build" / ("gxmem_" + n + ".bin")), scheduled) << frame;
    EXPECT_EQ(fs::exists(work / "build" / ("gxarrays_" + n + ".txt")), scheduled) << frame;
    if (!scheduled) continue;
    const std::vector<uint8_t> bytes = qvtest::readBytes(stream);
    EXPECT_TRUE(has(run.run.output, "wrote build/gxframe_" + n + ".bin (" + std::to_string(bytes.size()) + " bytes)"))
        << run.run.output;
    const std::vector<uint8_t> ram = qvtest::readBytes(work / "build" / ("gxmem_" + n + ".bin"));
    ASSERT_EQ(ram.size(), kMem1Size);
    const std::optional<uint32_t> token = drawSyncToken(bytes);
    ASSERT_TRUE(token) << frame;
    EXPECT_EQ(be32(ram, sample::kFramesDrawn & 0x01FFFFFF), *token) << frame;
    tokens.push_back(*token);
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1] - tokens[0], 3u);  // the game's frames are the bridge's
  for (const auto& entry : fs::directory_iterator(work / "build"))
    EXPECT_FALSE(has(entry.path().filename().string(), ".tmp-")) << entry.path();
}

}  // namespace
