// The sample game's frames end to end on the guest side: its game loop under
// the real retrace thread draws through the write-gather pipe, the bridge
// hands each frame over, and this test plays the main loop (take, write into
// the command FIFO, drain, acknowledge, stop).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/settings.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "gx/frame_interpolation.h"
#include "gx/game_hooks.h"
#include "replay.h"
#include "runtime/hw.h"
#include "runtime/vi.h"
#include "sample/course_layout.h"
#include "sample/graphics_layout.h"
#include "sample/os_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/card_standins.h"
#include "tests/support/disc_images.h"
#include "tests/support/pad_standins.h"
#include "tests/support/temp_dir.h"

namespace {

// The CARD service is not linked here.
[[maybe_unused]] const bool g_cardStandIns = qvtest::registerCardStandIns() && qvtest::registerPadStandIns();

constexpr uint32_t kFrames = 24;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A fresh front end and bridge (earlier tests of this process may have left
// theirs) keeping the interpolation records, and the retrace running.
void startGxPath() {
  gxfifo::resetState();
  gxbridge::setSwitches({});
  settings() = Settings{};
  gxbridge::resetBridge();
  gxfifo::mapHardware();
  gxbridge::install();
  gxbridge::setInterpolating(true);
  hw::init();
  hw::startViRetrace();
}

// Catches sample frames that do not reach the main loop whole and in order
// (lost, doubled or out of step with the game's own frame numbers), frames
// the command processor cannot decode, content the bridge left in guest
// memory, and matrix and projection loads missing from the frame's metadata.
TEST(SampleFrames, EveryGameFrameArrivesOnceAndSelfContained) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    guest::store32(sample::kGameFrames, kFrames);
    startGxPath();
    qvtest::GameThread game(sample::kGameLoop);

    std::string problems;
    std::vector<uint32_t> tokens;
    FrameStream stream;
    FrameMeta meta;
    qvtest::FramePlayer player;
    std::string lastReplay;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (tokens.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
      if (!gxbridge::takeFrame(stream, &meta, 8)) continue;
      uint32_t token = 0;
      lastReplay = player.play(stream, [&](const kestrel::gx::GXState& g) {
        token = g.bpRegs[sample::kTokenRegister] & 0xFFFF;
      });
      tokens.push_back(token);
      const size_t n = tokens.size() - 1;
      if (token != n) problems += " frame " + std::to_string(n) + " carries token " + std::to_string(token);
      for (const char* part : {"draw 0x80 fmt=0 n=24", "draw 0x80 fmt=2 n=4", "draw 0x80 fmt=1 n=4", " t0:16x16f4:",
                               " t1:16x16f9:", ":copy", " p0:16:", " a9:256:", " a10:", " a13:",
                               "begin_offscreen 32 16", "end_offscreen", " t2:32x16f4:"})
        if (!has(lastReplay, part)) problems += " frame " + std::to_string(n) + " lacks '" + part + "'";
      // The cube's matrix (slot 0) and three projections: the offscreen object's, the cube's, the HUD's.
      const bool cubeMatrix = std::any_of(meta.matrixLoads.begin(), meta.matrixLoads.end(),
                                          [](const MatrixLoad& load) { return load.slot == 0; });
      if (n >= 1 && (!cubeMatrix || meta.projectionLoads.size() != 3))
        problems += " frame " + std::to_string(n) + " metadata: " + std::to_string(meta.matrixLoads.size()) +
                    " matrix loads, " + std::to_string(meta.projectionLoads.size()) + " projection loads";
      gxbridge::ackFrame();
    }
    gxbridge::stop();
    if (!qvtest::waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(10000)))
      return "STUCK after " + std::to_string(tokens.size()) + " frames";
    std::memset(guest::ram, 0, guest::kRamSize);  // the guest is done: the last frame must not need it
    if (player.play(stream) != lastReplay) problems += " the last frame changed without guest RAM";
    return std::to_string(tokens.size()) + " frames" + problems;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, std::to_string(kFrames) + " frames") << child.log;
}

// The transform state a stream leaves: position matrices and projection.
std::string transformState(qvtest::FramePlayer& player, const FrameStream& stream) {
  std::string bytes;
  player.play(stream, [&](const kestrel::gx::GXState& g) {
    bytes.assign(reinterpret_cast<const char*>(&g.pnMatrices[0]), sizeof g.pnMatrices);
    bytes.append(reinterpret_cast<const char*>(&g.projection[0][0]), sizeof g.projection);
    bytes.append(std::to_string(g.projectionType));
  });
  return bytes;
}

// Catches a restore tail that leaves the GX transform state other than the
// true frame's, on the sample's course frames as the bridge records them
// (its cube, posts, copy preview and HUD, their loads sharing matrix rows,
// orthographic loads after the perspective ones): each frame interpolated
// halfway and followed by its restore tail ends, decoded by the command
// processor, in the state the frame as it came ends in. The course is
// entered as the game enters it: its overlay put in place and announced.
TEST(SampleFrames, InterpolatedCourseFramesEndInTheTrueTransformState) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    guest::store32(sample::kGameFrames, kFrames);
    for (uint32_t i = 0; i < sample::kCourseHeadWords.size(); ++i)
      guest::store32(sample::kCourseLink + 4 * i, sample::kCourseHeadWords[i]);
    guest::Ctx ctx{};
    qvtest::call(ctx, "OverlayLoaded", {sample::kCourseLink, sample::kCourseId});
    if (!isCourseOverlayLoaded()) return std::string("the course overlay did not load");
    guest::store32(sample::kCourseState, 1);
    startGxPath();
    qvtest::GameThread game(sample::kGameLoop);

    std::string problems;
    FrameStream stream;
    FrameMeta previous, current;
    qvtest::FramePlayer player;
    uint32_t taken = 0, prepared = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (taken < kFrames && std::chrono::steady_clock::now() < deadline) {
      if (!gxbridge::takeFrame(stream, &current, 8)) continue;
      const std::string frame = " frame " + std::to_string(taken);
      if (taken >= 1 && current.eligible != 1) problems += frame + " is not eligible";
      if (countInterpolationMismatches(stream, current) != 0) problems += frame + " has loads out of place";
      if (taken >= 2) {
        if (analyzeInterpolation(previous, current, true, nullptr)) {
          ++prepared;
          const std::string truth = transformState(player, stream);
          FrameStream interpolated = stream;
          applyInterpolation(interpolated, current, 0.5f);
          if (transformState(player, interpolated) == truth) problems += frame + " was not moved";
          interpolated.insert(interpolated.end(), current.restoreTail.begin(), current.restoreTail.end());
          if (transformState(player, interpolated) != truth) problems += frame + " ends in another state";
        } else {
          problems += frame + " was not prepared";
        }
      }
      previous.swap(current);
      ++taken;
      gxbridge::ackFrame();
    }
    gxbridge::stop();
    if (!qvtest::waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(10000)))
      return "STUCK after " + std::to_string(taken) + " frames";
    return std::to_string(prepared) + " prepared" + problems;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, std::to_string(kFrames - 2) + " prepared") << child.log;
}

}  // namespace

namespace {

using qvtest::readBytes;

// Catches dumps of the wrong frames, a dumped stream that is not byte for byte
// what the main loop took, and a RAM image that is not guest memory as it was
// when the frame ended: the sample's game loop runs under the real retrace
// thread with the frames held in lockstep, so guest memory stands still until
// the test acknowledges the frame.
TEST(SampleFrames, ScheduledDumpsHoldTheHandedOffStreamAndGuestMemory) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    constexpr uint32_t kDumpedFrames = 8;
    guest::store32(sample::kGameFrames, kDumpedFrames);
    gxfifo::resetState();
    gxbridge::Switches switches;
    switches.dump = "3,2,2";  // frames 3 and 5
    switches.lockstep = true;
    gxbridge::setSwitches(switches);
    settings() = Settings{};
    gxbridge::resetBridge();
    const qvtest::TempDir folder;
    gxbridge::bridge().dumpFolder = folder.path().string();
    gxfifo::mapHardware();
    gxbridge::install();
    hw::init();
    hw::startViRetrace();
    qvtest::GameThread game(sample::kGameLoop);

    std::string problems;
    uint32_t taken = 0;
    FrameStream stream;
    // Each dump writes and syncs 24 MiB of guest memory: generous on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (taken < kDumpedFrames && std::chrono::steady_clock::now() < deadline) {
      if (!gxbridge::takeFrame(stream, nullptr, 8)) continue;
      const std::string n = std::to_string(taken);
      const std::filesystem::path file = folder.path() / ("gxframe_" + n + ".bin");
      const bool scheduled = taken == 3 || taken == 5;
      if (std::filesystem::exists(file) != scheduled) problems += " frame " + n + " dumped: " + (scheduled ? "no" : "yes");
      if (scheduled) {
        if (readBytes(file) != stream) problems += " frame " + n + " stream differs";
        const std::vector<uint8_t> ram = readBytes(folder.path() / ("gxmem_" + n + ".bin"));
        if (ram.size() != guest::kMem1Size || !std::equal(ram.begin(), ram.end(), guest::ram))
          problems += " frame " + n + " RAM differs";
        if (!std::filesystem::exists(folder.path() / ("gxarrays_" + n + ".txt"))) problems += " frame " + n + " no arrays";
      }
      ++taken;
      gxbridge::ackFrame();
    }
    gxbridge::stop();
    if (!qvtest::waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(10000)))
      return "STUCK after " + std::to_string(taken) + " frames";
    return std::to_string(taken) + " frames" + problems;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "8 frames") << child.log;
}

}  // namespace
