#include "ui/frame_shot_png.h"
#include "ui/frame_shots.h"

#include "kestrel/gfx/readback_store.h"
#include "kestrel/gfx/texture/copy_textures.h"
#include "tests/kestrel/gx/gx_api_fixture.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using ui::kShotHeight;
using ui::kShotWidth;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST(FrameShotList, ParsesItemsRangesAndSteps) {
  const struct {
    const char* text;
    std::set<uint64_t> frames;
  } cases[] = {
      {"120", {120}},
      {"10-20/5", {10, 15, 20}},
      {"1-3,7", {1, 2, 3, 7}},
      {"5-9/0", {5, 6, 7, 8, 9}},
      {"100-110/5,300", {100, 105, 110, 300}},
      {"9-5", {}},
      {"x,4,", {4}},
      {"", {}},
      {"5-,7-x,8-9/x", {5, 7, 8, 9}},
      {"9223372036854775800-9223372036854775807/7", {9223372036854775800ull, 9223372036854775807ull}},
  };
  for (const auto& c : cases) {
    std::optional<std::set<uint64_t>> frames;
    const std::string log = qvtest::captureLog([&] { frames = ui::parseFrameList("PSQT_SHOT", c.text); });
    EXPECT_EQ(frames, c.frames) << c.text;
    EXPECT_EQ(log, "") << c.text;
  }
  EXPECT_EQ(ui::parseFrameList("PSQT_SHOT", "1-100000")->size(), ui::kMaxListedFrames);
}

// Catches list numbers read as the C library reads them: "-1" became frame
// 2^64 - 1, and a range up to a number beyond 64 bits listed every frame
// until memory ran out. A list with a number the switch reader refuses, or
// with more frames than a run could save, is refused with one warning.
TEST(FrameShotList, RefusesNegativeHugeAndEndlessLists) {
  for (const char* text : {"-1", "3,-1", "0-99999999999999999999", "5--3", "1-9/-2", "18446744073709551615",
                           "0-100000", "0-60000,60001-100001"}) {
    std::optional<std::set<uint64_t>> frames;
    const std::string log = qvtest::captureLog([&] { frames = ui::parseFrameList("PSQT_SHOT", text); });
    EXPECT_EQ(frames, std::nullopt) << text;
    EXPECT_EQ(qvtest::countOf(log, "PSQT_SHOT: "), 1u) << text << "\n" << log;
  }
}

TEST(FrameShotList, NamesFinalAndInterpolatedShots) {
  EXPECT_EQ(ui::shotBaseName(12), "build/shots/frame_12");
  EXPECT_EQ(ui::shotBaseName(12 | (uint64_t{3} << 56)), "build/shots/frame_12_s2");
}

// A PNG reader independent of the writer: chunk CRCs and the IDAT stream are
// checked with zlib.
TEST(MinimalPng, IsAValidRgbPngHoldingTheRows) {
  std::vector<uint8_t> rgb(size_t{kShotWidth} * kShotHeight * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
  const std::vector<uint8_t> png = ui::minimalPngBytes(rgb);
  ASSERT_EQ(png.size(), 922218u);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

  std::vector<std::string> types;
  std::vector<uint8_t> idat, ihdr;
  for (size_t at = 8; at < png.size();) {
    const uint32_t len = be32(&png[at]);
    ASSERT_LE(at + 12 + len, png.size());
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    EXPECT_EQ(be32(&png[at + 8 + len]), crc32(0, &png[at + 4], len + 4)) << type;
    EXPECT_EQ(ui::pngCrc32(&png[at + 4], len + 4), crc32(0, &png[at + 4], len + 4));
    types.push_back(type);
    auto& dest = type == "IDAT" ? idat : ihdr;
    if (type != "IEND") dest.assign(png.begin() + at + 8, png.begin() + at + 8 + len);
    at += 12 + len;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(&ihdr[0]), kShotWidth);
  EXPECT_EQ(be32(&ihdr[4]), kShotHeight);
  EXPECT_EQ(std::vector<uint8_t>(ihdr.begin() + 8, ihdr.end()), (std::vector<uint8_t>{8, 2, 0, 0, 0}));
  EXPECT_EQ(idat.size(), 922161u);

  std::vector<uint8_t> raw(kShotHeight * (kShotWidth * 3 + 1) + 1);
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(rawSize, raw.size() - 1);
  for (uint32_t y = 0; y < kShotHeight; ++y) {
    const uint8_t* row = &raw[y * (kShotWidth * 3 + 1)];
    ASSERT_EQ(row[0], 0) << y;
    ASSERT_TRUE(std::equal(row + 1, row + 1 + kShotWidth * 3, rgb.begin() + y * kShotWidth * 3)) << y;
  }
}

TEST(MinimalPng, WritesWholeFilesOrReportsFailure) {
  qvtest::TempDir dir;
  const std::vector<uint8_t> rgb(size_t{kShotWidth} * kShotHeight * 3, 0x40);
  ASSERT_TRUE(ui::writeMinimalPng(dir / "a.png", rgb));
  EXPECT_EQ(std::filesystem::file_size(dir / "a.png"), 922218u);
  EXPECT_FALSE(ui::writeMinimalPng(dir / "a.png" / "b.png", rgb));  // a file, not a folder
  EXPECT_FALSE(ui::writeMinimalPng(dir / "c.png", std::span(rgb).first(100)));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.png"));
}

TEST(FrameShotTiles, UntilesColourAndAlpha) {
  // Tiled RGBA8: 4x4 tiles of 16 (A, R) pairs then 16 (G, B) pairs.
  auto pixel = [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), uint8_t(x + y), uint8_t(x ^ y)};  // r g b a
  };
  std::vector<uint8_t> tiled(size_t{kShotWidth} * kShotHeight * 4);
  for (uint32_t ty = 0; ty < kShotHeight / 4; ++ty)
    for (uint32_t tx = 0; tx < kShotWidth / 4; ++tx)
      for (uint32_t k = 0; k < 16; ++k) {
        uint8_t* b = &tiled[(size_t{ty} * (kShotWidth / 4) + tx) * 64];
        const auto p = pixel(4 * tx + k % 4, 4 * ty + k / 4);
        b[2 * k] = p[3];
        b[2 * k + 1] = p[0];
        b[32 + 2 * k] = p[1];
        b[33 + 2 * k] = p[2];
      }
  const ui::ShotPictures pictures = ui::untileShot(tiled);
  ASSERT_EQ(pictures.colour.size(), size_t{kShotWidth} * kShotHeight * 3);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {5u, 2u}, {639u, 479u}, {300u, 201u}}) {
    const auto p = pixel(x, y);
    const size_t at = (size_t{y} * kShotWidth + x) * 3;
    EXPECT_EQ(pictures.colour[at], p[0]);
    EXPECT_EQ(pictures.colour[at + 1], p[1]);
    EXPECT_EQ(pictures.colour[at + 2], p[2]);
    EXPECT_EQ(pictures.alpha[at], p[3]);
    EXPECT_EQ(pictures.alpha[at + 2], p[3]);
  }
  EXPECT_TRUE(ui::untileShot(std::span(tiled).first(64)).colour.empty());
}

// Shot requests as the main loop makes them, decoded by the command processor
// into the recording double.
class FrameShotRequests : public gxtest::GxApiTest {
 protected:
  void SetUp() override {
    GxApiTest::SetUp();
    kestrel::gfx::readback::reset_store();
    kestrel::gfx::readback::set_available(true);
  }
  void TearDown() override {
    kestrel::gfx::readback::set_available(false);
    kestrel::gfx::readback::reset_store();
    unsetenv("PSQT_SHOT");
    unsetenv("PSQT_SHOT_SUB");
    GxApiTest::TearDown();
  }
};

// Catches shots of frames that are not listed, of interpolated presents past
// the seventh, keys that do not tell an interpolated present from the final
// one, and shots that read back another destination than they copied to:
// each shot is a 640 x 480 RGBA8 copy of the EFB and a readback of that copy.
TEST_F(FrameShotRequests, ListedFramesAndPresentsAreCopiedAndReadBack) {
  setenv("PSQT_SHOT", "3", 1);
  setenv("PSQT_SHOT_SUB", "1", 1);
  ui::parseShotFrames();
  ui::captureSubFrameShot(3, 0);
  ui::captureSubFrameShot(3, 6);
  ui::captureSubFrameShot(3, 7);  // past the last interpolated present
  ui::captureSubFrameShot(4, 0);  // not listed
  ui::captureFrameShot(4);
  ui::captureFrameShot(3);
  take_and_decode();

  std::vector<uint64_t> keys;
  std::set<uint64_t> destinations;
  size_t copies = 0;
  const std::regex readback(R"(copy_readback \d+ \d+ \((\d+) (0x[0-9a-f]+)\))");
  for (const std::string& event : recorder.events()) {
    if (event.starts_with("efb_copy")) {
      ++copies;
      EXPECT_NE(event.find("rect 0 0 640 480 clear 000"), std::string::npos) << event;
      EXPECT_NE(event.find("fmt 6"), std::string::npos) << event;
    }
    std::smatch m;
    if (!std::regex_search(event, m, readback)) continue;
    keys.push_back(std::stoull(m[1]));
    const uint64_t destination = std::stoull(m[2], nullptr, 16);
    destinations.insert(destination);
    EXPECT_NE(kestrel::gx::find_copy_destination(destination), nullptr) << event;
  }
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(keys, (std::vector<uint64_t>{3 | uint64_t{1} << 56, 3 | uint64_t{7} << 56, 3}));
  EXPECT_EQ(destinations.size(), 3u);
}

// Catches shots that share one readback handle (its store keeps only the
// newest result) and a shot that never arrives going unreported: each request
// names its own handle, and a shot still pending at the end is reported once.
TEST_F(FrameShotRequests, EachShotHasItsOwnHandleAndALostOneIsReportedOnce) {
  setenv("PSQT_SHOT", "3-5", 1);
  ui::parseShotFrames();
  for (uint64_t frame = 3; frame <= 5; ++frame) ui::captureFrameShot(frame);
  take_and_decode();
  std::set<std::string> handles;
  const std::regex readback(R"(copy_readback (\d+) )");
  for (const std::string& event : recorder.events()) {
    std::smatch m;
    if (std::regex_search(event, m, readback)) handles.insert(m[1]);
  }
  EXPECT_EQ(handles.size(), 3u);

  // Nothing is read back here: all three stay pending until the end.
  const std::string log = qvtest::captureLog([] {
    ui::collectFrameShots();
    ui::endFrameShots();
    ui::collectFrameShots();
    ui::endFrameShots();
  });
  for (const char* name : {"frame_3", "frame_4", "frame_5"}) {
    const std::string line = std::string("build/shots/") + name + ".png never arrived";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << name << "\n" << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << name << "\n" << log;
  }
}

// Catches a shot given up after a fixed time (a busy machine presents slowly,
// and a readback can take longer than any time chosen), or never given up
// while the renderer presents on without it: a shot is awaited through
// kPresentsAwaited presents and reported lost at the next, and only then.
TEST_F(FrameShotRequests, AShotIsAwaitedForPresentsNotForATime) {
  setenv("PSQT_SHOT", "3", 1);
  ui::parseShotFrames();
  ui::captureFrameShot(3);
  take_and_decode();
  const std::string waited = qvtest::captureLog([] {
    for (uint32_t i = 0; i < ui::kPresentsAwaited; ++i) ui::collectFrameShots();
  });
  EXPECT_EQ(waited.find("never arrived"), std::string::npos) << waited;
  const std::string lost = qvtest::captureLog([] { ui::collectFrameShots(); });
  EXPECT_EQ(qvtest::countOf(lost, "build/shots/frame_3.png never arrived"), 1u) << lost;
  const std::string ended = qvtest::captureLog([] {
    ui::collectFrameShots();
    ui::endFrameShots();
  });
  EXPECT_EQ(ended.find("never arrived"), std::string::npos) << ended;
}

}  // namespace
