// The sample game as a player runs it, in the real program from its disc's
// entry point: a scripted pad moves the cube, rumbles and saves; the save on
// the memory card is whole, and the next run finds it; the audio the game
// played is what its command lists ask for; its frame shows the cube, the
// copy preview and the HUD as the game's own inputs make them, and matches
// the committed golden picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sample/game_layout.h"
#include "sample/graphics_layout.h"
#include "sample/os_layout.h"
#include "sample/save_layout.h"
#include "tests/src/app/main/sample_cube_model.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

constexpr uint32_t kGciHeader = 64;
constexpr int32_t kStep = 150;  // the d-pad step of the sample's data table
constexpr uint32_t kListBytes = 160 * 4;
constexpr uint32_t kWavHeader = 44;

using qvtest::be32;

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

// A run with the test pad and its plan, until a save shows the cube at (x, y)
// and `done(log)` holds.
template <typename Done>
qvtest::SampleRun playUntilSaved(const fs::path& data, const std::string& plan, int32_t x, int32_t y,
                                 const Done& done) {
  std::vector<std::string> env = qvtest::padPlanEnvironment(plan);
  env.push_back("PSQT_SET=msaa=1;window_width=640;window_height=480");  // nothing here looks at the image
  return qvtest::runSampleUntil(data, env, [&](const std::string& log) {
    const std::optional<SaveState> save = readSave(data);
    return save && save->meshX == x && save->meshY == y && done(log);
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
      playUntilSaved(data.path(), "0:down:right,0:down:south,0:down:north", kStep, 0, rumbled);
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

  const qvtest::SampleRun second = playUntilSaved(data.path(), "0:down:left,0:down:up,0:down:north", 0, kStep,
                                                  [](const std::string&) { return true; });
  ASSERT_TRUE(second.reached) << second.run.output;
  EXPECT_TRUE(second.run.exitedWith(0)) << second.run.status << "\n" << second.run.output;
  EXPECT_GT(readSave(data.path())->round, saved.round);
  EXPECT_EQ(runCardChecker(saveFile(data.path())), 0);
}

// Catches audio lost, reordered, mixed wrong, frozen or slowed between the
// game's lists and the dump: every dumped block is the model's output for one
// of the game's lists, from the first list on, in order, and the lists move
// on one per block. The audio DMA waits up to 100 ms for the game to take each
// interrupt, then plays the block it still names again: a repeat is allowed
// only for each 100 ms the dump took beyond its own length, as measured while
// it grew, and never for a quarter of the blocks (a game that takes no
// interrupt at all is frozen audio, however slowly it comes).
TEST(SampleGame, AudioDumpFollowsTheModel) {
  using Clock = std::chrono::steady_clock;
  qvtest::TempDir data;
  const fs::path wav = data / "game.wav";
  constexpr uint32_t kBlocks = 400;  // two seconds
  constexpr auto kDeliveryWait = std::chrono::milliseconds(100);
  // The watched stretch: the blocks on disk when the dump was first seen,
  // and when kBlocks more were; each time is taken on the far side of its
  // size read, so the stretch's blocks were written within it.
  std::optional<std::pair<uint32_t, Clock::time_point>> first, last;
  const std::vector<std::string> env = {"PSQT_WAV=" + wav.string(),
                                        "PSQT_SET=msaa=1;window_width=640;window_height=480"};
  const qvtest::SampleRun run = qvtest::runSampleUntil(data.path(), env, [&](const std::string&) {
    const Clock::time_point before = Clock::now();
    std::error_code error;
    const uintmax_t size = fs::file_size(wav, error);
    if (error || size < kWavHeader + kListBytes) return false;
    const auto blocks = static_cast<uint32_t>((size - kWavHeader) / kListBytes);
    if (!first) first.emplace(blocks, before);
    if (blocks < first->first + kBlocks) return false;
    last.emplace(blocks, Clock::now());
    return true;
  });
  ASSERT_TRUE(run.reached) << run.run.output;
  EXPECT_TRUE(run.run.exitedWith(0)) << run.run.status << "\n" << run.run.output;

  const uint32_t lists = last->first + 1;
  const fs::path model = data / "model.raw";
  const std::string command = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/src/hle/sample_audio_model.py' '" +
                              std::string(QV_SOURCE_DIR) + "/sample/disc/audio/tone.pcm' " +
                              std::to_string(lists) + " '" + model.string() + "' >&2";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> expected = qvtest::readBytes(model);
  const std::vector<uint8_t> dump = qvtest::readBytes(wav);
  ASSERT_GE(dump.size(), kWavHeader + size_t{last->first} * kListBytes);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "RIFF");
  const auto list = [&](uint32_t n) { return expected.begin() + size_t{n} * kListBytes; };
  std::vector<uint32_t> played(last->first);  // the list each block is
  uint32_t current = 0;
  for (uint32_t block = 0; block < played.size(); ++block) {
    const auto bytes = dump.begin() + kWavHeader + size_t{block} * kListBytes;
    while (current < lists && !std::equal(bytes, bytes + kListBytes, list(current))) ++current;
    ASSERT_LT(current, lists) << "block " << block << " is none of the lists from the last one on";
    played[block] = current;
  }
  const uint32_t from = first->first, to = from + kBlocks - 1;
  const int64_t replays = int64_t{kBlocks} - 1 - (played[to] - played[from]);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(last->second - first->second);
  const int64_t allowed = waited / kDeliveryWait;
  EXPECT_LE(replays, std::min<int64_t>(allowed, kBlocks / 4))
      << "blocks " << from << " to " << to << " play lists " << played[from] << " to " << played[to] << " in "
      << waited.count() << " ms";
}

// The frame checks below share one run of the game (a run costs a minute
// under the sanitizers), shot at its frame kShotFrame with multisampling and
// widescreen off (with it on, the bridge turns the clear colour black for the
// pillarbox) and at 480 lines, so the shot is the EFB pixel for pixel whatever
// the window's size. The picture is the same on every run: the cube's angle
// is the frame number the game draws (not the retraces it saw), the data
// folder is fresh (a save would move the cube) and no pad is plugged in.
constexpr uint32_t kShotFrame = 20;
using qvtest::Colour;
using qvtest::near;
using qvtest::rgb;
using qvtest::show;
using Shot = qvtest::ShotPixels;

// Catches the HUD bar lost, misplaced or mixed wrong on its way from the
// game's command bytes to the picture. The expected colours are the game's
// own (graphics.cpp): a quad from (16, 16) to (624, 48) in the orthographic
// frame, colours 0x20C0FF at its top edge and 0x2060A0 at its bottom, both of
// alpha 0xC0, blended source-alpha over what lies under it. Each probe takes
// the colour of the vertical gradient at its pixel centre, blended over the
// background read above the bar, and holds within a few steps.
void checkHudBar(const Shot& shot) {
  constexpr int kTolerance = 4;
  constexpr float kTop = 16, kBottom = 48, kAlpha = 0xC0 / 255.0f;
  constexpr Colour kTopColour{0x20, 0xC0, 0xFF}, kBottomColour{0x20, 0x60, 0xA0};
  const Colour background = shot.pixel(320, 8);  // above the bar; the cube never reaches there
  // Where nothing is drawn the EFB keeps the game's clear colour.
  EXPECT_TRUE(near(background, rgb(sample::kClearColour), kTolerance))
      << show(background) << " not " << show(rgb(sample::kClearColour));
  const auto hud = [&](uint32_t y) {
    const float t = (static_cast<float>(y) + 0.5f - kTop) / (kBottom - kTop);
    Colour colour{};
    for (int c = 0; c < 3; ++c) {
      const float source = kTopColour[c] + t * static_cast<float>(kBottomColour[c] - kTopColour[c]);
      colour[c] = static_cast<int>(std::lround(source * kAlpha + static_cast<float>(background[c]) * (1 - kAlpha)));
    }
    return colour;
  };

  // Inside the bar, near its left end, middle and right end, at three heights.
  for (const auto& [x, y] : {std::pair{100u, 24u}, {320u, 32u}, {540u, 40u}})
    EXPECT_TRUE(near(shot.pixel(x, y), hud(y), kTolerance))
        << x << "," << y << ": " << show(shot.pixel(x, y)) << " not " << show(hud(y));
  // Just outside each edge the bar is not drawn.
  for (const auto& [x, y] : {std::pair{320u, 12u}, {320u, 52u}, {12u, 32u}, {628u, 32u}})
    EXPECT_FALSE(near(shot.pixel(x, y), hud(std::clamp(y, 17u, 47u)), 8 * kTolerance))
        << x << "," << y << ": " << show(shot.pixel(x, y));
}

// Catches a preview quad that is missing, shows another part of the EFB, is
// flipped or shifted, or shows an earlier frame's copy: the game copies the
// middle of the EFB after the cube and before the HUD (which stays out of that
// rectangle) and shows it texel for pixel, so each preview pixel is the shot's
// own pixel at the copied place, quantised to RGB565 (within the 5-bit step,
// whether or not the copy keeps more). The copied rectangle holds both the
// cube and the clear colour, so a quad never drawn would not pass.
void checkPreview(const Shot& shot) {
  constexpr int kTolerance = 8;
  const auto rgb565 = [](const Colour& c) {
    return Colour{(c[0] & 0xF8) | c[0] >> 5, (c[1] & 0xFC) | c[1] >> 6, (c[2] & 0xF8) | c[2] >> 5};
  };
  uint32_t wrong = 0, cube = 0;
  std::string first;
  for (uint32_t y = 0; y < sample::kCopyHeight; ++y)
    for (uint32_t x = 0; x < sample::kCopyWidth; ++x) {
      const Colour source = rgb565(shot.pixel(sample::kCopyLeft + x, sample::kCopyTop + y));
      const Colour shown = shot.pixel(sample::kPreviewLeft + x, sample::kPreviewTop + y);
      cube += !near(source, rgb(sample::kClearColour), kTolerance);
      if (near(shown, source, kTolerance)) continue;
      if (wrong++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": " + show(shown) + " not " + show(source);
    }
  EXPECT_GT(cube, sample::kCopyWidth * sample::kCopyHeight / 2);
  EXPECT_EQ(wrong, 0u) << "first: " << first;
}

// Catches an offscreen object that is missing, drawn into the EFB instead of
// its own target, stretched by the window's aspect, or shown without the
// target's clear: the game draws a square into a target of its own through
// the host GX extension, copies the target and shows it texel for pixel. From
// the sample's size, depth and 90-degree projection at the target's aspect,
// the square covers the middle 1/(aspect x depth) of the target's width and
// 1/depth of its height, in its colour quantised to RGB565; the rest is the
// transparent black the target was cleared to.
void checkOffscreenObject(const Shot& shot) {
  constexpr int kTolerance = 8;
  constexpr double w = sample::kOffscreenWidth, h = sample::kOffscreenHeight, aspect = w / h;
  constexpr double halfX = w / 2 / (aspect * sample::kOffscreenDepth), halfY = h / 2 / sample::kOffscreenDepth;
  const uint32_t c = sample::kOffscreenColour >> 8;
  const Colour object{int(c >> 16 & 0xF8) | int(c >> 21 & 7), int(c >> 8 & 0xFC) | int(c >> 14 & 3),
                      int(c & 0xF8) | int(c >> 5 & 7)};
  uint32_t inside = 0, wrong = 0;
  std::string first;
  for (uint32_t y = 0; y < sample::kOffscreenHeight; ++y)
    for (uint32_t x = 0; x < sample::kOffscreenWidth; ++x) {
      const double dx = std::abs(x + 0.5 - w / 2), dy = std::abs(y + 0.5 - h / 2);
      const bool in = dx < halfX - 1 && dy < halfY - 1, out = dx > halfX + 1 || dy > halfY + 1;
      if (!in && !out) continue;  // the square's edge
      inside += in;
      const Colour want = in ? object : Colour{0, 0, 0};
      const Colour seen = shot.pixel(sample::kOffscreenLeft + x, sample::kOffscreenTop + y);
      if (near(seen, want, kTolerance)) continue;
      if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y) + ": " + show(seen) + " not " + show(want);
    }
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(wrong, 0u) << "first: " << first;
}

// Catches faults anywhere between the game's cube and its pixels: vertex
// arrays, matrices, lighting (the light's place, ambient, the diffuse clamp),
// texture coordinates, the checker's decoding and tiling, the palette's
// texture, TLUT load and format, and the two TEV stages (checker times the lit
// colour, then halfway to the palette texel). Probes sit at every checker
// cell's centre of each face the camera sees, and the expected colour is
// worked out from the game's own inputs: its transform, light and ambient, the
// disc's checker file and the game's palette.
void checkCube(const Shot& shot) {
  constexpr int kTolerance = 4;
  const qvtest::CubeModel cube(kShotFrame, qvtest::discChecker(), qvtest::gamePaletteTexture());
  ASSERT_TRUE(cube.texturesLoaded());
  uint32_t probes = 0;
  for (int face = 0; face < 6; ++face)
    for (int cell = 0; cell < 16; ++cell) {
      const auto probe = cube.probe(face, (cell % 4 + 0.5) / 4, (cell / 4 + 0.5) / 4);
      if (!probe) continue;
      ++probes;
      const Colour seen = shot.pixel(probe->x, probe->y);
      EXPECT_TRUE(near(seen, probe->expected, kTolerance))
          << "face " << face << " at " << probe->u << "," << probe->v << " (pixel " << probe->x << "," << probe->y
          << "): " << show(seen) << " not " << show(probe->expected) << " (" << probe->parts << ")";
    }
  EXPECT_EQ(probes, 3u * 16);  // three faces turned to the camera
}

// The committed picture of the frame, with its path.
fs::path goldenShot() { return fs::path(QV_SOURCE_DIR) / "tests" / "src" / "app" / "main" / "sample_frame_20.png"; }

bool writePng(const fs::path& path, const qvtest::Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) != 0;
}

// Catches any change in what the frame shows, against the committed golden
// picture: each channel within a small step, and a small share of pixels
// further off for rasterisation edges (CI runs lavapipe on another CPU). After
// a change that is meant to alter the picture, run the test once with
// QV_UPDATE_GOLDEN=1 set, for example
//   QV_UPDATE_GOLDEN=1 ctest -R FrameShowsWhatTheGameDraws
// in the build folder with the environment of scripts/test.sh: it writes the
// new picture over the golden file and fails, so that the run is not taken
// for a check; look at the picture, then commit it.
void checkGolden(const Shot& shot) {
  static_assert(kShotFrame == 20, "the golden file is of frame 20");
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(writePng(goldenShot(), shot.picture)) << goldenShot();
    FAIL() << "wrote " << goldenShot() << "; unset QV_UPDATE_GOLDEN to compare against it";
  }
  const qvtest::Picture golden = qvtest::readPng(goldenShot());
  ASSERT_EQ(golden.width, shot.picture.width) << goldenShot();
  ASSERT_EQ(golden.height, shot.picture.height);
  constexpr int kTolerance = 6;
  constexpr double kShareOff = 0.005;
  size_t off = 0;
  int worst = 0;
  for (size_t i = 0; i < golden.rgb.size(); i += 3) {
    int difference = 0;
    for (size_t c = 0; c < 3; ++c)
      difference = std::max(difference, std::abs(golden.rgb[i + c] - shot.picture.rgb[i + c]));
    worst = std::max(worst, difference);
    off += difference > kTolerance;
  }
  EXPECT_LE(off, static_cast<size_t>(kShareOff * golden.width * golden.height)) << "worst step " << worst;
}

TEST(SampleGame, FrameShowsWhatTheGameDraws) {
  const qvtest::SampleShot result = qvtest::shootSampleFrame(
      kShotFrame, {}, "msaa=1;widescreen=off;resolution_scale=1;window_width=640;window_height=480");
  ASSERT_TRUE(result.run.reached) << result.run.run.output;
  EXPECT_TRUE(result.run.run.exitedWith(0)) << result.run.run.status << "\n" << result.run.run.output;
  const Shot shot{result.shot};
  ASSERT_EQ(shot.picture.width, 640u);
  ASSERT_EQ(shot.picture.height, 480u);
  const std::pair<const char*, void (*)(const Shot&)> checks[] = {
      {"HUD bar", checkHudBar},
      {"copy preview", checkPreview},
      {"offscreen object", checkOffscreenObject},
      {"cube", checkCube},
      {"golden picture", checkGolden}};
  for (const auto& [what, check] : checks) {
    SCOPED_TRACE(what);
    check(shot);
  }
}

}  // namespace
