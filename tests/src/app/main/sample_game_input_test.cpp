// The sample game's input as a player sees it: a pad plan moves the cube, and
// the frame shot shows it where the game's own transform puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sample/graphics_layout.h"
#include "tests/src/app/main/sample_cube.h"
#include "tests/src/app/main/sample_program.h"

namespace {

// Where the cube's pixels lie in a shot; empty when none differ from the
// clear colour.
struct Box {
  int left = 0, right = -1, top = 0, bottom = -1;
  bool empty() const { return right < left; }
};

std::string show(const Box& b) {
  return "x " + std::to_string(b.left) + ".." + std::to_string(b.right) + ", y " + std::to_string(b.top) + ".." +
         std::to_string(b.bottom);
}

// The pixels that differ from the game's clear colour, below the HUD bar and
// outside the copy preview in the bottom-right corner (graphics.cpp).
Box cubeBox(const qvtest::Picture& shot) {
  constexpr std::array<int, 3> kClearColour{sample::kClearColour >> 16, (sample::kClearColour >> 8) & 0xFF,
                                            sample::kClearColour & 0xFF};
  constexpr int kTolerance = 8;
  constexpr uint32_t kBelowHud = 56, kPreviewLeft = sample::kPreviewLeft, kPreviewTop = sample::kPreviewTop;
  Box box{static_cast<int>(shot.width), -1, static_cast<int>(shot.height), -1};
  for (uint32_t y = kBelowHud; y < shot.height; ++y)
    for (uint32_t x = 0; x < shot.width; ++x) {
      if (x >= kPreviewLeft && y >= kPreviewTop) continue;
      const uint8_t* p = &shot.rgb[(size_t{y} * shot.width + x) * 3];
      bool clear = true;
      for (int c = 0; c < 3; ++c) clear = clear && std::abs(p[c] - kClearColour[c]) <= kTolerance;
      if (clear) continue;
      box = {std::min(box.left, static_cast<int>(x)), std::max(box.right, static_cast<int>(x)),
             std::min(box.top, static_cast<int>(y)), std::max(box.bottom, static_cast<int>(y))};
    }
  return box;
}

// The pixels the game's cube covers on frame `frame` when the pad has moved it
// by (dx, dy) in 1/256 units: its eight corners through the game's own model
// matrix (turning a step a frame around Y, tilted around X, pushed back),
// its 60-degree 4:3 projection and its 640 x 480 viewport; a pixel is covered
// when its centre is inside.
Box projectedCube(uint32_t frame, int32_t dx, int32_t dy) {
  const qvtest::CubeTurn turn(frame);
  const double offset[3] = {dx / 256.0, dy / 256.0, -double(sample::kCubeDepth)};
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const auto& corner : sample::kCubeCorner) {
    qvtest::Vec3 v = turn(corner);
    for (int i = 0; i < 3; ++i) v[i] += offset[i];
    const auto [x, y] = qvtest::toViewport(v);
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return {static_cast<int>(std::ceil(left - 0.5)), static_cast<int>(std::floor(right - 0.5)),
          static_cast<int>(std::ceil(top - 0.5)), static_cast<int>(std::floor(bottom - 0.5))};
}

// The d-pad step the game reports once it is up (its data table's).
int32_t reportedStep(const std::string& log) {
  const size_t report = log.find("call from ");
  unsigned step = 0;
  if (report == std::string::npos ||
      std::sscanf(log.c_str() + report, "call from %*x: r3 %*x r4 %*x r5 %*x r6 %*x r7 %*x [r3] %*x %*x %*x %x",
                  &step) != 1)
    return 0;
  return static_cast<int32_t>(step);
}

// Catches a pad press that never reaches the cube, moves it the wrong way or
// by the wrong amount, or a transform that puts the cube elsewhere than the
// game asks: the cube of a run without input and of a run holding right and
// up on the d-pad each covers the pixels the game's own transform gives for
// its offset. The plan holds both from the main loop's first frame and the
// game takes its frames one by one from the main loop, so the press is in
// the game's offset a few frames in, whatever the machine's speed; the shot's
// frame is the game's own frame count, so both cubes have turned alike. It is
// shot in the opening movie, before the course's camera and posts come up
// (the host may end the movie from frame 30 on).
TEST(SampleGameInput, DpadPlanMovesTheCubeInTheShot) {
  constexpr uint32_t kFrame = 24;
  constexpr int kTolerance = 2;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int32_t steps;  // d-pad steps right and up
  };
  const Case cases[] = {{"still", {}, 0}, {"right and up", qvtest::padPlanEnvironment("0:down:right,0:down:up"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qvtest::SampleShot result =
        qvtest::shootSampleFrame(kFrame, c.env, "msaa=1;widescreen=off;window_width=640;window_height=480");
    ASSERT_TRUE(result.run.reached) << result.run.run.output;
    EXPECT_TRUE(result.run.run.exitedWith(0)) << result.run.run.status << "\n" << result.run.run.output;
    ASSERT_EQ(result.shot.width, 640u);
    ASSERT_EQ(result.shot.height, 480u);
    const int32_t step = reportedStep(result.run.run.output);
    ASSERT_GT(step, 0) << result.run.run.output;
    const Box seen = cubeBox(result.shot);
    const Box expected = projectedCube(kFrame, c.steps * step, c.steps * step);
    ASSERT_FALSE(seen.empty());
    EXPECT_NEAR(seen.left, expected.left, kTolerance) << show(seen) << " not " << show(expected);
    EXPECT_NEAR(seen.right, expected.right, kTolerance) << show(seen) << " not " << show(expected);
    EXPECT_NEAR(seen.top, expected.top, kTolerance) << show(seen) << " not " << show(expected);
    EXPECT_NEAR(seen.bottom, expected.bottom, kTolerance) << show(seen) << " not " << show(expected);
  }
}

}  // namespace
