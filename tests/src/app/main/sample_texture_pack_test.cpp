// Texture packs and texture dumps in the real program on the sample game: a
// pack with a PNG for the cube's checker and a DDS with mip levels for its
// palette texture shows both on the cube; dumping writes the game's textures
// under the names a pack uses; and a dumped file, edited and put in a pack,
// replaces exactly that texture on the next run.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kestrel/texture/replacement_key.h"
#include "sample/graphics_layout.h"
#include "tests/kestrel/gfx/texture/dds_fixture.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/src/app/main/sample_cube_model.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace {

namespace fs = std::filesystem;
using kestrel::texture::TextureKey;
using qvtest::Colour;
using qvtest::CubeModel;
using qvtest::CubeTexture;

// A replacement loads on a low-priority texture worker after the cube is
// first drawn and shows from the next frame end on, so on a busy machine its
// first frame is not known beforehand: the runs shoot a frame every second of
// game time and stop at the first that shows the replacement, within the
// program's time limit.
constexpr char kShotFrames[] = "60-3600/60";
constexpr char kSettings[] = "msaa=1;widescreen=off;resolution_scale=1";

// The keys of the game's two textures, from the bytes the game draws with:
// the disc's checker (RGB565) and the C8 stripes with the 16 palette entries
// their indices use, all as stored in guest memory.
TextureKey checkerKey() {
  const std::vector<uint8_t>& checker = qvtest::discCheckerBytes();
  return {XXH64(checker.data(), checker.size(), 0), 0, 16, 16, 4, 0};
}
TextureKey paletteTextureKey() {
  std::vector<uint8_t> indices(256), entries(32);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) indices[((y / 4) * 2 + x / 8) * 32 + (y % 4) * 8 + x % 8] = sample::ciIndex(x, y);
  for (uint32_t i = 0; i < 16; ++i) {
    entries[2 * i] = uint8_t(sample::paletteEntry(i) >> 8);
    entries[2 * i + 1] = uint8_t(sample::paletteEntry(i));
  }
  return {XXH64(indices.data(), indices.size(), 0), XXH64(entries.data(), entries.size(), 0), 16, 16, 9, 1};
}

std::string pngName(const TextureKey& key) {
  const std::string name = kestrel::texture::dump_file_name(key);
  return name.substr(0, name.size() - 4) + ".png";
}

// RGBA8 rows of a gradient: every channel linear in x and y, so that the
// levels of a box-filtered mip chain and bilinear sampling agree with it away
// from the wrapping edges.
std::vector<uint8_t> gradient(uint32_t size, const int (&channels)[3][3], uint32_t level = 0) {
  const uint32_t side = size >> level, scale = 1u << level;
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      // The centre of this texel in level 0's texels.
      const double cx = (x + 0.5) * scale - 0.5, cy = (y + 0.5) * scale - 0.5;
      for (const auto& c : channels) rgba.push_back(uint8_t(std::lround(c[0] + c[1] * cx + c[2] * cy)));
      rgba.push_back(255);
    }
  return rgba;
}

constexpr int kCheckerGradient[3][3] = {{240, 0, -12}, {20, 12, 0}, {200, -8, 2}};
// The palette texture's replacement is one colour on every level: the cube's
// most slanted face samples its smaller levels, whose texels wrap around.
constexpr int kPaletteColour[3][3] = {{40, 0, 0}, {200, 0, 0}, {120, 0, 0}};

std::vector<uint8_t> gradientPng(uint32_t size, const int (&channels)[3][3]) {
  kestrel::test::PngSpec spec;
  spec.width = spec.height = size;
  spec.pixels = gradient(size, channels);
  return kestrel::test::encode_png(spec);
}

std::vector<uint8_t> gradientDds(uint32_t size, uint32_t levels, const int (&channels)[3][3]) {
  std::vector<uint8_t> texels;
  for (uint32_t level = 0; level < levels; ++level) {
    const auto rgba = gradient(size, channels, level);
    texels.insert(texels.end(), rgba.begin(), rgba.end());
  }
  kestrel::test::DdsSpec spec = kestrel::test::dds_chain(size, size, levels);
  spec.dataBytes = texels.size();
  std::vector<uint8_t> dds = kestrel::test::make_dds(spec);
  std::memcpy(dds.data() + 128, texels.data(), texels.size());
  return dds;
}

// How many probes at every cell centre (a 4x4 grid) of each face turned to
// the camera miss the model's colour, with the first miss described.
struct ProbeCheck {
  uint32_t probes = 0, misses = 0;
  std::string firstMiss;
};
ProbeCheck probeCube(const qvtest::Picture& picture, const CubeModel& cube) {
  ProbeCheck check;
  if (picture.width != 640 || picture.height != 480) {
    check.firstMiss = "a shot of " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
    check.misses = 1;
    return check;
  }
  const qvtest::ShotPixels shot{picture};
  for (int face = 0; face < 6; ++face)
    for (int cell = 0; cell < 16; ++cell) {
      const auto probe = cube.probe(face, (cell % 4 + 0.5) / 4, (cell / 4 + 0.5) / 4);
      if (!probe) continue;
      ++check.probes;
      const Colour seen = shot.pixel(probe->x, probe->y);
      if (qvtest::near(seen, probe->expected, 4) || check.misses++ != 0) continue;
      check.firstMiss = "face " + std::to_string(face) + " at " + std::to_string(probe->u) + "," +
                        std::to_string(probe->v) + " (pixel " + std::to_string(probe->x) + "," +
                        std::to_string(probe->y) + "): " + qvtest::show(seen) + " not " +
                        qvtest::show(probe->expected) + " (" + probe->parts + ")";
    }
  return check;
}

// The frames shot so far, from the log's "saved" lines.
std::vector<uint32_t> savedFrames(const std::string& log) {
  static const std::regex saved(R"(saved build/shots/frame_(\d+)\.png)");
  std::vector<uint32_t> frames;
  for (std::sregex_iterator it(log.begin(), log.end(), saved), end; it != end; ++it)
    frames.push_back(uint32_t(std::stoul((*it)[1].str())));
  return frames;
}

struct PackRun {
  qvtest::SampleRun run;
  uint32_t frame = 0;  // the first shot whose cube matched the model; 0 for none
  ProbeCheck check;    // of that shot, or of the last one looked at
};

// Runs the game with `pack` under its data folder's "Textures" until a shot
// shows the cube as `model` of the shot's frame draws it.
PackRun runWithPack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& pack,
                    const std::function<CubeModel(uint32_t frame)>& model) {
  qvtest::TempDir data, work;
  for (const auto& [name, bytes] : pack) qvtest::writeBytes(data / "Textures" / "PSQU42" / name, bytes);
  PackRun result;
  size_t looked = 0;
  const auto matched = [&](const std::string& log) {
    const std::vector<uint32_t> frames = savedFrames(log);
    for (; looked < frames.size(); ++looked) {
      const fs::path shot = work / "build" / "shots" / ("frame_" + std::to_string(frames[looked]) + ".png");
      result.check = probeCube(qvtest::readPng(shot), model(frames[looked]));
      if (result.check.misses == 0 && result.check.probes != 0) {
        result.frame = frames[looked];
        return true;
      }
      fs::remove(shot);  // a long wait must not fill the disk
    }
    return false;
  };
  // X on the 120th pad read (the course has begun by then) takes the game off
  // the course, where the camera swings and the cube slides: from then on the
  // cube turns in place, as the model draws it.
  result.run = qvtest::runSampleUntil(
      data.path(),
      {std::string("PSQT_SET=") + kSettings, std::string("PSQT_SHOT=") + kShotFrames, "PSQT_INPUT=120:X*2",
       "PSQT_INPUT_CLOCK=reads"},
      matched, [](pid_t pid) { kill(pid, SIGTERM); }, work.path().string());
  return result;
}

// Catches replacements that never reach the cube, reach the wrong texture
// map, or are sampled upside down or at another scale: the checker becomes a
// PNG and the palette texture a DDS with its whole mip chain, and the probes
// expect their colours. The checker keeps the game's 16x16, so that the cube
// magnifies it on every face.
TEST(SampleTexturePack, ReplacementsShowOnTheCube) {
  ASSERT_EQ(qvtest::discCheckerBytes().size(), 512u);
  const PackRun result = runWithPack(
      {{pngName(checkerKey()), gradientPng(16, kCheckerGradient)},
       {kestrel::texture::dump_file_name(paletteTextureKey()), gradientDds(16, 5, kPaletteColour)}},
      [](uint32_t frame) {
        return CubeModel(frame, qvtest::rgbaTexture(16, 16, gradient(16, kCheckerGradient)),
                         qvtest::rgbaTexture(16, 16, gradient(16, kPaletteColour)));
      });
  ASSERT_TRUE(result.run.reached) << "last shot: " << result.check.misses << " of " << result.check.probes
                                  << " probes missed, first " << result.check.firstMiss << "\n"
                                  << result.run.run.output;
  EXPECT_EQ(result.check.probes, 3u * 16);  // three faces turned to the camera
  EXPECT_TRUE(result.run.run.exitedWith(0)) << result.run.run.status << "\n" << result.run.run.output;
}

// Catches dumps missing, named other than a pack names them, or holding
// other pixels than the game draws with (the palette texture expanded
// through its palette); then catches a dump that does not replace its own
// texture when put in a pack, or replaces another one: the checker's dump,
// with red and blue swapped by the test as an image editor would, changes
// the checker on the cube and leaves the palette texture as the game has it.
TEST(SampleTexturePack, DumpsRoundTripThroughAPack) {
  ASSERT_EQ(qvtest::discCheckerBytes().size(), 512u);
  qvtest::TempDir data;
  const fs::path dumps = data / "texture_dumps";
  const fs::path checkerDump = dumps / kestrel::texture::dump_file_name(checkerKey());
  const fs::path paletteDump = dumps / kestrel::texture::dump_file_name(paletteTextureKey());
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(), {std::string("PSQT_SET=") + kSettings + ";dump_textures=on"},
      [&](const std::string&) { return fs::exists(checkerDump) && fs::exists(paletteDump); });
  ASSERT_TRUE(run.reached) << run.run.output;

  const auto pixelsOf = [](const fs::path& path) {
    const std::vector<uint8_t> dds = qvtest::readBytes(path);
    EXPECT_EQ(dds.size(), 128u + 16 * 16 * 4) << path;
    return dds.size() == 128 + 16 * 16 * 4 ? std::vector<uint8_t>(dds.begin() + 128, dds.end())
                                           : std::vector<uint8_t>(16 * 16 * 4);
  };
  const std::vector<uint8_t> checker = pixelsOf(checkerDump), palette = pixelsOf(paletteDump);
  const CubeTexture disc = qvtest::discChecker(), stripes = qvtest::gamePaletteTexture();
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const size_t at = (size_t{y} * 16 + x) * 4;
      EXPECT_EQ((Colour{checker[at], checker[at + 1], checker[at + 2]}), disc.texel(x, y)) << x << "," << y;
      EXPECT_EQ((Colour{palette[at], palette[at + 1], palette[at + 2]}), stripes.texel(x, y)) << x << "," << y;
    }

  std::vector<uint8_t> edited = qvtest::readBytes(checkerDump);
  ASSERT_EQ(edited.size(), 128u + 16 * 16 * 4);
  for (size_t at = 128; at < edited.size(); at += 4) std::swap(edited[at], edited[at + 2]);
  std::vector<uint8_t> swapped(edited.begin() + 128, edited.end());
  const PackRun result = runWithPack({{checkerDump.filename().string(), edited}}, [&](uint32_t frame) {
    return CubeModel(frame, qvtest::rgbaTexture(16, 16, swapped), stripes);
  });
  ASSERT_TRUE(result.run.reached) << "last shot: " << result.check.misses << " of " << result.check.probes
                                  << " probes missed, first " << result.check.firstMiss << "\n"
                                  << result.run.run.output;
  EXPECT_EQ(result.check.probes, 3u * 16);
}

}  // namespace
