// The sample game in a wide window, in the real program: once its course is
// loaded the cube keeps its shape (the game image is squeezed by 4:3 over the
// view, so the stretched picture shows it true), the HUD bar keeps its 4:3
// proportions at the window's left edge, and hide_hud takes it away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>

#include "sample/course_layout.h"
#include "sample/course_scene.h"
#include "sample/graphics_layout.h"
#include "tests/src/app/main/own_display.h"
#include "tests/src/app/main/sample_cube.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/src/app/main/window_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

namespace {

// Well after the opening movie, whether or not Start cuts it short.
constexpr uint32_t kFrame = 150;

struct WideBox {
  int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
};

bool lit(const qvtest::Picture& p, uint32_t x, uint32_t y) {
  const uint8_t* c = &p.rgb[(size_t{y} * p.width + x) * 3];
  return c[0] > 24 || c[1] > 24 || c[2] > 24;  // the wide clear colour is black
}

// Drawn pixels inside [x0, x1) x [y0, y1).
WideBox litBox(const qvtest::Picture& p, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  WideBox b;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      if (!lit(p, x, y)) continue;
      b.x0 = std::min(b.x0, static_cast<int>(x));
      b.x1 = std::max(b.x1, static_cast<int>(x));
      b.y0 = std::min(b.y0, static_cast<int>(y));
      b.y1 = std::max(b.y1, static_cast<int>(y));
    }
  return b;
}

// The cube's corners through the game's transform on the course (its camera
// and the cube's own slide) and a projection whose horizontal scale is the
// 4:3 one times `squeeze`.
WideBox projectedCubeBox(double squeeze, uint32_t frame = kFrame) {
  const sample::Placement view = sample::courseCube(frame, 0, 0, 0);
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const auto& corner : sample::kCubeCorner) {
    qvtest::Vec3 p{};
    for (int r = 0; r < 3; ++r)
      p[r] = view.m[r][0] * corner[0] + view.m[r][1] * corner[1] + view.m[r][2] * corner[2] + view.m[r][3];
    const double x = 320 + 320 * qvtest::kCubeCot * 0.75 * squeeze * p[0] / -p[2];
    const double y = 240 - 240 * qvtest::kCubeCot * p[1] / -p[2];
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  return {static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y0)),
          static_cast<int>(std::lround(y1))};
}

struct WideCase {
  const char* name;
  const char* window;
  double squeeze;  // 4:3 over the view
  bool hidden;
  int barLeft, barRight;  // game-image pixels: x' = 320 + squeeze (x - 320) - 320 (1 - squeeze)
};

class SampleWidescreen : public testing::TestWithParam<WideCase> {};

// Catches a scene that is not narrowed (or narrowed twice, by the wide camera
// and the bridge), a HUD bar stretched with the window or left in the middle
// instead of at the left edge, and a hidden HUD still drawn.
TEST_P(SampleWidescreen, CubeAndHudKeepTheirShape) {
  const WideCase& c = GetParam();
  const std::string settings = std::string("msaa=1;resolution_scale=1;crop_overscan=off;hud=edges;") + c.window +
                               (c.hidden ? ";hide_hud=on" : "");
  const qvtest::SampleShot result = qvtest::shootSampleFrame(kFrame, {}, settings);
  ASSERT_TRUE(result.run.reached) << result.run.run.output;
  // The host held Start through the opening movie, and the course came up.
  EXPECT_TRUE(qvtest::has(result.run.run.output, "skip intro: Start pressed in the opening movie (movie frame 29)"));
  ASSERT_TRUE(qvtest::has(result.run.run.output, "code module CLV")) << result.run.run.output;
  const qvtest::Picture& shot = result.shot;
  ASSERT_EQ(shot.width, 640u);
  ASSERT_EQ(shot.height, 480u);

  // The cube: below the bar, left of the copy preview, looked for near where
  // it should be (the course's posts stand lower on the screen).
  const WideBox want = projectedCubeBox(c.squeeze);
  const WideBox seen = litBox(shot, std::max(0, want.x0 - 16), std::min(440, want.x1 + 16), std::max(64, want.y0 - 16),
                              std::min(480, want.y1 + 16));
  constexpr int kEdge = 2;
  EXPECT_NEAR(seen.x0, want.x0, kEdge);
  EXPECT_NEAR(seen.x1, want.x1, kEdge);
  EXPECT_NEAR(seen.y0, want.y0, kEdge);
  EXPECT_NEAR(seen.y1, want.y1, kEdge);

  const WideBox bar = litBox(shot, 0, 640, 0, 60);
  if (c.hidden) {
    EXPECT_EQ(bar.x1, -1) << "bar drawn from " << bar.x0 << " to " << bar.x1;
    return;
  }
  EXPECT_NEAR(bar.x0, c.barLeft, kEdge);
  EXPECT_NEAR(bar.x1, c.barRight, kEdge);
  EXPECT_NEAR(bar.y0, 16, 1);
  EXPECT_NEAR(bar.y1, 47, 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, SampleWidescreen,
                         testing::Values(WideCase{"Wide", "window_width=1280;window_height=720", 0.75, false, 12, 467},
                                         WideCase{"WideHidden", "window_width=1280;window_height=720", 0.75, true, 0, 0},
                                         WideCase{"FourThree", "window_width=960;window_height=720", 1, false, 16, 623}),
                         [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// Catches a wide window that shows the picture out of shape: the program runs
// alone on its own 1280 x 720 virtual screen, in a window that fills it, and
// the screen is captured once the shot frame is on it. The game image is
// stretched to the window, so the cube appears as the 4:3 game draws it, only
// larger (720 / 480 on both axes), and the bar keeps 4:3 proportions with its
// left end as far from the window's edge as it is drawn from the 4:3 edge.
TEST(SampleWidescreenWindow, WideWindowShowsTheGameInShape) {
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  constexpr double kScale = 720.0 / 480;
  qvtest::TempDir data, work;
  const qvtest::OwnDisplay display = qvtest::startOwnDisplay((work / "xvfb.txt").string(), "1280x720x24");
  ASSERT_FALSE(display.name.empty()) << qvtest::readText(work / "xvfb.txt");
  const std::string shot = "saved build/shots/frame_" + std::to_string(kFrame) + ".png";
  qvtest::Picture screen;
  const qvtest::SampleRun run = qvtest::runSampleUntil(
      data.path(),
      {"DISPLAY=" + display.name, "SDL_VIDEO_DRIVER=x11",
       "PSQT_SET=msaa=1;resolution_scale=1;crop_overscan=off;hud=edges;window_width=1280;window_height=720",
       "PSQT_SHOT=" + std::to_string(kFrame)},
      [&](const std::string& log) { return qvtest::has(log, shot); },
      [&](pid_t pid) {
        screen = qvtest::captureScreen(display.name, work.path());
        kill(pid, SIGTERM);
      },
      work.path().string());
  qvtest::stopOwnDisplay(display);
  const std::string& log = run.run.output;
  ASSERT_TRUE(run.reached) << log;
  ASSERT_TRUE(qvtest::has(log, "code module CLV")) << log;
  ASSERT_EQ(screen.rgb.size(), size_t{kWidth} * kHeight * 3);

  // The screen shows whichever frame was presented when it was captured, a
  // little after the shot: the cube must match the game's own cube on one of
  // the frames since. Its corners are thin tips: scaled up and filtered, a few
  // window pixels of them fall below the lit threshold. Drawn out of shape,
  // its ends would be tens of pixels off.
  // The course's posts stand on the floor, below game line 400 on every frame
  // (the cube never reaches it).
  const WideBox seen = litBox(screen, 0, 880, 96, static_cast<uint32_t>(400 * kScale));
  constexpr int kCorner = 6, kEdge = 3;
  double best = 1e9;
  uint32_t bestFrame = 0;
  for (uint32_t frame = kFrame; frame < kFrame + 1200; ++frame) {
    const WideBox game = projectedCubeBox(0.75, frame);
    const double off = std::max({std::abs(seen.x0 - game.x0 * 2.0), std::abs(seen.x1 - game.x1 * 2.0),
                                 std::abs(seen.y0 - game.y0 * kScale), std::abs(seen.y1 - game.y1 * kScale)});
    if (off < best) {
      best = off;
      bestFrame = frame;
    }
  }
  EXPECT_LE(best, kCorner) << "closest: frame " << bestFrame << "; seen x " << seen.x0 << ".." << seen.x1 << " y "
                           << seen.y0 << ".." << seen.y1;
  const WideBox bar = litBox(screen, 0, kWidth, 0, 90);
  EXPECT_NEAR(bar.x0, 16 * kScale, kEdge);                // the 4:3 gap to the edge, at the window's height
  EXPECT_NEAR(bar.x1 - bar.x0 + 1, 608 * kScale, kEdge);  // 4:3 proportions
  EXPECT_NEAR(bar.y0, 16 * kScale, kEdge);
  EXPECT_NEAR(bar.y1 + 1, 48 * kScale, kEdge);
}

}  // namespace
