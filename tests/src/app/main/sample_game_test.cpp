// The sample game as a player runs it, in the real program from its disc's
// entry point: a scripted pad moves the cube, rumbles and saves; the save on
// the memory card is whole, and the next run finds it; the audio the game
// played is what its command lists ask for; its HUD is drawn where and as
// it asks.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sample/game_layout.h"
#include "sample/os_layout.h"
#include "sample/save_layout.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

constexpr uint32_t kGciHeader = 64;
constexpr int32_t kStep = 150;  // the d-pad step of the sample's data table
constexpr uint32_t kListBytes = 160 * 4;
constexpr uint32_t kWavHeader = 44;

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct SaveState {
  uint32_t round;
  int32_t meshX, meshY;
};

fs::path saveFile(const fs::path& data) { return data / "USA" / "Card A" / "42-PSQU-psqt.sav.gci"; }

// The state at the head of the save, once the whole file is there.
std::optional<SaveState> readSave(const fs::path& data) {
  const std::vector<uint8_t> gci = qvtest::readBytes(saveFile(data));
  if (gci.size() != kGciHeader + sample::kSaveSize || be32(gci, kGciHeader) != sample::kSaveMagic) return {};
  return SaveState{be32(gci, kGciHeader + sample::kSaveRoundWord),
                   static_cast<int32_t>(be32(gci, kGciHeader + sample::kSaveMeshXWord)),
                   static_cast<int32_t>(be32(gci, kGciHeader + sample::kSaveMeshYWord))};
}

// A run with the test pad and its plan, until a save shows the cube at (x, y).
qvtest::SampleRun playUntilSaved(const fs::path& data, const std::string& plan, int32_t x, int32_t y,
                                 const fs::path& wav = {}) {
  // The test programs share one virtual display, so the game's window may
  // lose the focus to another test's: SDL still takes the pad's input then.
  std::vector<std::string> env{"PSQT_VPAD=xboxone", "PSQT_VPAD_PLAN=" + plan,
                               "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"};
  if (!wav.empty()) env.push_back("PSQT_WAV=" + wav.string());
  return qvtest::runSampleUntil(data, env, [&](const std::string&) {
    const std::optional<SaveState> save = readSave(data);
    return save && save->meshX == x && save->meshY == y;
  });
}

int runCardChecker(const fs::path& file) {
  const std::string command =
      "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/kestrel/card/card_check.py' '" + file.string() + "' >&2";
  return std::system(command.c_str());
}

// Whether the pad reported rumble with some strength.
bool rumbled(const std::string& log) {
  for (size_t at = log.find("vpad: rumble "); at != std::string::npos; at = log.find("vpad: rumble ", at + 1))
    if (log.compare(at, 17, "vpad: rumble 0 0\n") != 0) return true;
  return false;
}

// Each plan presses its buttons from its first frame and holds them, so the
// game sees every press in one read however slowly it comes up or the main
// loop runs; the cube moves before the save is asked for in that read.
// Catches a break anywhere from the pad to the card: a press that does not
// move the cube, a save button that does not save, a save that does not hold
// the game's state or does not pass the card checker, rumble that never
// reaches the pad, and a second run that does not find the first one's save.
TEST(SampleGame, PadMovesTheCubeRumblesAndSavesAcrossRuns) {
  qvtest::TempDir data;
  const qvtest::SampleRun first =
      playUntilSaved(data.path(), "0:down:right,0:down:south,0:down:north", kStep, 0);
  ASSERT_TRUE(first.reached) << first.run.output;
  EXPECT_TRUE(first.run.exitedWith(0)) << first.run.status << "\n" << first.run.output;
  EXPECT_TRUE(rumbled(first.run.output)) << first.run.output;
  const SaveState saved = *readSave(data.path());
  EXPECT_GE(saved.round, 1u);
  EXPECT_EQ(runCardChecker(saveFile(data.path())), 0);
  // Once up, the game reports its arena (the boot information's, less the
  // stacks of main and the worker), its three files and its table's step.
  unsigned bootLo = 1, bootHi = 0, lo = 0, hi = 0, files = 0, step = 0;
  const size_t report = first.run.output.find("call from ");
  ASSERT_NE(report, std::string::npos) << first.run.output;
  ASSERT_EQ(std::sscanf(first.run.output.c_str() + report, "call from %*x: r3 %*x r4 %x r5 %x r6 %*x r7 %*x [r3] %x %x %x %x",
                        &bootLo, &bootHi, &lo, &hi, &files, &step),
            6)
      << first.run.output.substr(report, 160);
  EXPECT_EQ(bootLo, 0u);  // the game's own default then
  EXPECT_EQ(lo, sample::kImageEnd);
  EXPECT_EQ(hi, (bootHi & ~31u) - sample::kMainStackSize - sample::kWorkerStackSize);
  EXPECT_GT(bootHi, 0x81700000u);  // near the top of MEM1, below the disc's file table
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(step, static_cast<unsigned>(kStep));

  const qvtest::SampleRun second = playUntilSaved(data.path(), "0:down:left,0:down:up,0:down:north", 0, kStep);
  ASSERT_TRUE(second.reached) << second.run.output;
  EXPECT_TRUE(second.run.exitedWith(0)) << second.run.status << "\n" << second.run.output;
  EXPECT_GT(readSave(data.path())->round, saved.round);
  EXPECT_EQ(runCardChecker(saveFile(data.path())), 0);
}

// Catches audio lost, reordered or mixed wrong between the game's lists and
// the dump: every dumped block is the model's output for one of the game's
// lists, from the first list on, in order. A block the game was late to
// replace plays again (the audio DMA does not wait for ever), so the list may
// repeat or skip ahead; it never goes back.
TEST(SampleGame, AudioDumpFollowsTheModel) {
  qvtest::TempDir data;
  const fs::path wav = data / "game.wav";
  constexpr uint32_t kBlocks = 400;  // two seconds
  const qvtest::SampleRun run = qvtest::runSampleUntil(data.path(), {"PSQT_WAV=" + wav.string()}, [&](const std::string&) {
    std::error_code error;
    return fs::file_size(wav, error) >= kWavHeader + kBlocks * kListBytes && !error;
  });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;

  const fs::path model = data / "model.raw";
  const std::string command = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/src/hle/sample_audio_model.py' '" +
                              std::string(QV_SOURCE_DIR) + "/sample/disc/audio/tone.pcm' " +
                              std::to_string(kBlocks + 1) + " '" + model.string() + "' >&2";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> expected = qvtest::readBytes(model);
  const std::vector<uint8_t> dump = qvtest::readBytes(wav);
  ASSERT_GE(dump.size(), kWavHeader + kBlocks * kListBytes);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "RIFF");
  const auto list = [&](uint32_t n) { return expected.begin() + size_t{n} * kListBytes; };
  uint32_t current = 0;
  for (uint32_t block = 0; block < kBlocks; ++block) {
    const auto played = dump.begin() + kWavHeader + size_t{block} * kListBytes;
    while (current <= kBlocks && !std::equal(played, played + kListBytes, list(current))) ++current;
    ASSERT_LE(current, kBlocks) << "block " << block << " is none of the lists from the last one on";
  }
}

// Catches the HUD bar lost, misplaced or mixed wrong on its way from the
// game's command bytes to the picture. The expected colours are the game's
// own (graphics.cpp): a quad from (16, 16) to (624, 48) in the orthographic
// frame, colours 0x20C0FF at its top edge and 0x2060A0 at its bottom, both of
// alpha 0xC0, blended source-alpha over what lies under it. Each probe takes
// the colour of the vertical gradient at its pixel centre, blended over the
// background read above the bar, and holds within a few steps. Widescreen is
// off: with it on, the bridge turns the clear colour black for the pillarbox.
TEST(SampleGame, FrameShowsTheHudBarWhereTheGameDrawsIt) {
  qvtest::TempDir data, work;
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(), {"PSQT_SET=msaa=1;widescreen=off", "PSQT_SHOT=20"},
      [](const std::string& log) { return has(log, "saved build/shots/frame_20.png"); },
      [](pid_t pid) { kill(pid, SIGTERM); }, work.path().string());
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;
  const qvtest::Picture shot = qvtest::readPng(work / "build" / "shots" / "frame_20.png");
  ASSERT_EQ(shot.width, 640u);
  ASSERT_EQ(shot.height, 480u);
  const auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &shot.rgb[(size_t{y} * shot.width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };

  constexpr int kTolerance = 4;
  constexpr float kTop = 16, kBottom = 48, kAlpha = 0xC0 / 255.0f;
  constexpr std::array<int, 3> kTopColour{0x20, 0xC0, 0xFF}, kBottomColour{0x20, 0x60, 0xA0};
  const std::array<int, 3> background = pixel(320, 8);  // above the bar; the cube never reaches there
  // Where nothing is drawn the EFB keeps the game's clear colour.
  const auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
  };
  const auto show = [](const std::array<int, 3>& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
  };
  constexpr std::array<int, 3> kClearColour{0x20, 0x30, 0x60};
  EXPECT_TRUE(near(background, kClearColour, kTolerance)) << show(background) << " not " << show(kClearColour);
  const auto hud = [&](uint32_t y) {
    const float t = (static_cast<float>(y) + 0.5f - kTop) / (kBottom - kTop);
    std::array<int, 3> colour{};
    for (int c = 0; c < 3; ++c) {
      const float source = kTopColour[c] + t * static_cast<float>(kBottomColour[c] - kTopColour[c]);
      colour[c] = static_cast<int>(std::lround(source * kAlpha + static_cast<float>(background[c]) * (1 - kAlpha)));
    }
    return colour;
  };

  // Inside the bar, near its left end, middle and right end, at three heights.
  for (const auto& [x, y] : {std::pair{100u, 24u}, {320u, 32u}, {540u, 40u}})
    EXPECT_TRUE(near(pixel(x, y), hud(y), kTolerance))
        << x << "," << y << ": " << show(pixel(x, y)) << " not " << show(hud(y));
  // Just outside each edge the bar is not drawn.
  for (const auto& [x, y] : {std::pair{320u, 12u}, {320u, 52u}, {12u, 32u}, {628u, 32u}})
    EXPECT_FALSE(near(pixel(x, y), hud(std::clamp(y, 17u, 47u)), 8 * kTolerance))
        << x << "," << y << ": " << show(pixel(x, y));
}

}  // namespace
