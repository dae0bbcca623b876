// Frame interpolation in the real program on the sample's course, with 2 and 4
// presents per game frame: the in-between presents show the cube part of the
// way between two game frames, the game frame itself is shown as it is
// without interpolation, and a camera cut is shown as it comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sample/course_scene.h"
#include "sample/graphics_layout.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qvtest::has;

// Shot frames: well after the opening movie, whether or not Start cuts it short.
constexpr uint32_t kMovingFrame = 150;

// Placements in double: rows of a 3x4 matrix, column 3 the translation.
using Matrix = std::array<std::array<double, 4>, 3>;

Matrix fromPlacement(const sample::Placement& p) {
  Matrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = p.m[r][c];
  return m;
}
Matrix times(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + (c == 3 ? a[r][3] : 0);
  return out;
}
// Of a rigid placement: the transposed rotation.
Matrix inverseRigid(const Matrix& m) {
  Matrix out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = m[c][r];
    out[r][3] = -(m[0][r] * m[0][3] + m[1][r] * m[1][3] + m[2][r] * m[2][3]);
  }
  return out;
}
// A fraction g of a rigid motion: g of its turn about the same axis, g of its
// step.
Matrix partOf(const Matrix& d, double g) {
  const double angle = std::acos(std::clamp((d[0][0] + d[1][1] + d[2][2] - 1) / 2, -1.0, 1.0));
  std::array<double, 3> axis{d[2][1] - d[1][2], d[0][2] - d[2][0], d[1][0] - d[0][1]};
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  Matrix out{};
  const double a = g * angle, c = std::cos(a), s = std::sin(a), k = 1 - c;
  if (length < 1e-12) {
    out = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  } else {
    const double x = axis[0] / length, y = axis[1] / length, z = axis[2] / length;
    out = {{{c + x * x * k, x * y * k - z * s, x * z * k + y * s, 0},
            {y * x * k + z * s, c + y * y * k, y * z * k - x * s, 0},
            {z * x * k - y * s, z * y * k + x * s, c + z * z * k, 0}}};
  }
  for (int r = 0; r < 3; ++r) out[r][3] = g * d[r][3];
  return out;
}

struct CubeBounds {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
};
std::string showBounds(const CubeBounds& b) {
  return "x " + std::to_string(b.left) + ".." + std::to_string(b.right) + ", y " + std::to_string(b.top) + ".." +
         std::to_string(b.bottom);
}

// The pixels whose centres the cube's corners, placed by `view`, cover in
// the 60-degree 4:3 projection and the 640 x 480 viewport.
CubeBounds projected(const Matrix& view) {
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const auto& corner : sample::kCubeCorner) {
    double p[3];
    for (int r = 0; r < 3; ++r)
      p[r] = view[r][0] * corner[0] + view[r][1] * corner[1] + view[r][2] * corner[2] + view[r][3];
    const double x = 320 + 320 * 1.7320508 * 0.75 * p[0] / -p[2], y = 240 - 240 * 1.7320508 * p[1] / -p[2];
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return {static_cast<int>(std::ceil(left - 0.5)), static_cast<int>(std::floor(right - 0.5)),
          static_cast<int>(std::ceil(top - 0.5)), static_cast<int>(std::floor(bottom - 0.5))};
}

// The cube as the game places it on course frame `frame` after `cuts` cuts
// (no pad input).
Matrix cubeView(uint32_t frame, uint32_t cuts) { return fromPlacement(sample::courseCube(frame, cuts, 0, 0)); }
Matrix cameraOf(uint32_t frame, uint32_t cuts) { return fromPlacement(sample::courseCamera(frame, cuts)); }

// An in-between present of `frame` at alpha: the new placement taken back
// towards the previous one by 1 - alpha of the motion between them; with
// objects that is the cube's own motion, without it the camera's (which the
// still posts show).
Matrix inBetween(uint32_t frame, uint32_t cuts, double alpha, bool objects) {
  const Matrix current = cubeView(frame, cuts);
  const Matrix motion = objects ? times(cubeView(frame - 1, cuts), inverseRigid(current))
                                : times(cameraOf(frame - 1, cuts), inverseRigid(cameraOf(frame, cuts)));
  return times(partOf(motion, 1 - alpha), current);
}

// The cube's pixels near where it is expected: those that differ from the
// clear colour, below the HUD bar and outside the copy preview.
CubeBounds seenCube(const qvtest::Picture& shot, const CubeBounds& near) {
  constexpr int kMargin = 16, kTolerance = 8;
  const int clear[3] = {sample::kClearColour >> 16, (sample::kClearColour >> 8) & 0xFF, sample::kClearColour & 0xFF};
  CubeBounds box;
  for (int y = std::max(56, near.top - kMargin); y <= std::min(479, near.bottom + kMargin); ++y)
    for (int x = std::max(0, near.left - kMargin); x <= std::min(639, near.right + kMargin); ++x) {
      if (x >= static_cast<int>(sample::kPreviewLeft) && y >= static_cast<int>(sample::kPreviewTop)) continue;
      const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
      bool isClear = true;
      for (int c = 0; c < 3; ++c) isClear = isClear && std::abs(p[c] - clear[c]) <= kTolerance;
      if (isClear) continue;
      box = {std::min(box.left, x), std::max(box.right, x), std::min(box.top, y), std::max(box.bottom, y)};
    }
  return box;
}

// The shot shows the cube where `view` puts it. Edges that reach the copy
// preview's corner are not judged: the preview covers them.
void expectCube(const qvtest::Picture& shot, const Matrix& view, const std::string& what) {
  SCOPED_TRACE(what);
  constexpr int kTolerance = 2;
  ASSERT_EQ(shot.width, 640u);
  ASSERT_EQ(shot.height, 480u);
  const CubeBounds want = projected(view), seen = seenCube(shot, want);
  const bool clearOfPreview = want.right < static_cast<int>(sample::kPreviewLeft) - 4 ||
                              want.bottom < static_cast<int>(sample::kPreviewTop) - 4;
  EXPECT_NEAR(seen.left, want.left, kTolerance) << showBounds(seen) << " not " << showBounds(want);
  EXPECT_NEAR(seen.top, want.top, kTolerance) << showBounds(seen) << " not " << showBounds(want);
  if (!clearOfPreview) return;
  EXPECT_NEAR(seen.right, want.right, kTolerance) << showBounds(seen) << " not " << showBounds(want);
  EXPECT_NEAR(seen.bottom, want.bottom, kTolerance) << showBounds(seen) << " not " << showBounds(want);
}

struct ShotRun {
  qvtest::SampleRun run;
  qvtest::TempDir work;
  qvtest::Picture shot(const std::string& name) const { return qvtest::readPng(work / "build" / "shots" / name); }
};

// A run of the sample game with `env` (frame shots of the game image at 480
// lines, no multisampling, widescreen off) until `until(log)` holds.
void runUntil(ShotRun& r, std::vector<std::string> env, const std::function<bool(const std::string&)>& until) {
  qvtest::TempDir data;
  env.insert(env.end(), {"PSQT_SET=msaa=1;widescreen=off;window_width=640;window_height=480", "PSQT_INTERP_GUARD=0", "PSQT_SHOT_SUB=1"});
  r.run = qvtest::runSampleUntil(
      data.path(), env, until, [](pid_t pid) { kill(pid, SIGTERM); }, r.work.path().string());
}

std::string shotName(uint32_t frame, int sub = -1) {
  return "frame_" + std::to_string(frame) + (sub >= 0 ? "_s" + std::to_string(sub) : "") + ".png";
}
std::string saved(const std::string& name) { return "saved build/shots/" + name; }
bool allSaved(const std::string& log, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return has(log, saved(name)); });
}

// Catches in-between presents that do not move the scene part of the way
// (with 4 presents, a quarter, half and three quarters), that move it by the
// wrong motion (objects by their own, or everything by the camera's when
// objects are off), and a game frame shown otherwise than it is without
// interpolation (its rewritten words not put back, or the restore tail
// missing so that the transform state leaks into what follows).
TEST(SampleInterpolation, InBetweenPresentsShowTheCubePartOfTheWay) {
  struct Case {
    const char* name;
    int presents;
    bool objects;
  };
  ShotRun plain;
  runUntil(plain, {"PSQT_INTERP=0", "PSQT_SHOT=" + std::to_string(kMovingFrame)},
           [](const std::string& log) { return has(log, saved(shotName(kMovingFrame))); });
  ASSERT_TRUE(plain.run.reached) << plain.run.run.output;
  const qvtest::Picture truth = plain.shot(shotName(kMovingFrame));
  ASSERT_FALSE(truth.rgb.empty());
  expectCube(truth, cubeView(kMovingFrame, 0), "without interpolation");

  for (const Case& c : {Case{"2 presents, objects", 2, true}, Case{"4 presents, camera only", 4, false}}) {
    SCOPED_TRACE(c.name);
    ShotRun r;
    std::vector<std::string> names;
    for (uint32_t frame : {kMovingFrame, kMovingFrame + 1})
      for (int i = -1; i + 1 < c.presents; ++i) names.push_back(shotName(frame, i));
    runUntil(r,
             {"PSQT_INTERP=" + std::to_string(c.presents), "PSQT_INTERP_OBJECTS=" + std::to_string(c.objects ? 1 : 0),
              "PSQT_SHOT=" + std::to_string(kMovingFrame) + "-" + std::to_string(kMovingFrame + 1)},
             [&](const std::string& log) { return allSaved(log, names); });
    ASSERT_TRUE(r.run.reached) << r.run.run.output;
    for (uint32_t frame : {kMovingFrame, kMovingFrame + 1}) {
      for (int i = 0; i + 1 < c.presents; ++i) {
        const double alpha = double(i + 1) / c.presents;
        const qvtest::Picture shot = r.shot(shotName(frame, i));
        ASSERT_FALSE(shot.rgb.empty()) << shotName(frame, i) << " not saved\n" << r.run.run.output;
        expectCube(shot, inBetween(frame, 0, alpha, c.objects), shotName(frame, i));
      }
    }
    const qvtest::Picture shown = r.shot(shotName(kMovingFrame));
    ASSERT_EQ(shown.rgb.size(), truth.rgb.size());
    EXPECT_TRUE(shown.rgb == truth.rgb) << "frame " << kMovingFrame << " differs from the run without interpolation";
    expectCube(r.shot(shotName(kMovingFrame + 1)), cubeView(kMovingFrame + 1, 0), shotName(kMovingFrame + 1));
  }
}

// Catches a camera cut blended with the frame before it: Z on the pad (the
// scripted input, counted in the game's pad reads, so it lands on the course
// whatever the machine's speed) cuts the course's camera round; that frame
// is reported as a cut and presented once (no in-between present), showing
// the cube where the new camera sees it, while the frames either side of it
// are interpolated as usual.
TEST(SampleInterpolation, CutIsShownWithoutInBetween) {
  ShotRun r;
  std::optional<uint32_t> cut;
  const auto cutFrame = [](const std::string& log) -> std::optional<uint32_t> {
    const size_t at = log.find(": cut: camera jump");
    if (at == std::string::npos) return {};
    const size_t start = log.rfind("interp frame ", at);
    unsigned frame = 0;
    if (start == std::string::npos || std::sscanf(log.c_str() + start, "interp frame %u", &frame) != 1) return {};
    return frame;
  };
  constexpr uint32_t kFirstShot = 110, kLastShot = 140;  // the press comes on the 120th read
  runUntil(r,
           {"PSQT_INPUT=120:Z*2", "PSQT_INPUT_CLOCK=reads", "PSQT_INTERP=2", "PSQT_INTERP_STATS=1",
            "PSQT_SHOT=" + std::to_string(kFirstShot) + "-" + std::to_string(kLastShot)},
           [&](const std::string& log) {
             cut = cutFrame(log);
             return cut && allSaved(log, {shotName(*cut - 1, 0), shotName(*cut - 1), shotName(*cut),
                                          shotName(*cut + 1, 0), shotName(*cut + 1)});
           });
  ASSERT_TRUE(r.run.reached) << r.run.run.output;
  const std::string& log = r.run.run.output;
  const uint32_t n = *cut;
  ASSERT_GT(n, kFirstShot) << log;
  ASSERT_LT(n, kLastShot) << log;
  EXPECT_FALSE(fs::exists(r.work / "build" / "shots" / shotName(n, 0))) << "the cut frame was interpolated";
  EXPECT_FALSE(has(log, saved(shotName(n, 0))));
  expectCube(r.shot(shotName(n)), cubeView(n, 1), "the cut frame");
  expectCube(r.shot(shotName(n - 1)), cubeView(n - 1, 0), "before the cut");
  expectCube(r.shot(shotName(n - 1, 0)), inBetween(n - 1, 0, 0.5, true), "halfway to the frame before the cut");
  expectCube(r.shot(shotName(n + 1, 0)), inBetween(n + 1, 1, 0.5, true), "halfway to the frame after the cut");
}

}  // namespace
