#pragma once
// Where things are on the course, frame by frame: the camera swings to and
// fro around the cube's spot (and jumps round on each cut), the cube slides
// from side to side on its own while it turns, and eight posts stand still
// on the floor around it. Outside the course the camera stays put and the
// cube only turns. Shared with the tests, which place the cube as the game
// does.
#include <cmath>
#include <cstdint>

#include "graphics_layout.h"

namespace sample {

// A 3x4 placement, row-major; column 3 is the translation.
struct Placement {
  float m[3][4];
};

inline constexpr float kCameraSwing = 0.3f;  // radians either way
inline constexpr float kCameraRate = 0.05f;  // radians of the swing's phase per frame
inline constexpr float kCutTurn = 1.2f;      // radians the camera jumps round on a cut
inline constexpr float kCubeSlide = 1.5f;    // scene units either way
inline constexpr float kCubeSlideRate = 0.08f;
inline constexpr uint32_t kPosts = 8;
inline constexpr float kPostRing = 3, kPostFloor = -4.5f, kPostSize = 0.25f;
// Matrix rows: the cube's, then the posts' (the copy preview and HUD use row 3).
inline constexpr uint32_t kCubeRow = 0, kFirstPostRow = 6;

inline Placement compose(const Placement& a, const Placement& b) {  // b first
  Placement out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + (c == 3 ? a.m[r][3] : 0);
  return out;
}

// The cube: kCubeTurn radians a frame around Y, tilted kCubeTilt around X,
// pushed kCubeDepth away and moved by (x, y).
inline Placement cubeWorld(uint32_t frame, float x, float y) {
  const float angle = static_cast<float>(frame) * kCubeTurn;
  const float cy = std::cos(angle), sy = std::sin(angle), cx = std::cos(kCubeTilt), sx = std::sin(kCubeTilt);
  return {{{cy, 0, sy, x}, {sx * sy, cx, -sx * cy, y}, {-cx * sy, sx, cx * cy, -kCubeDepth}}};
}

inline float cubeSlide(uint32_t frame) { return kCubeSlide * std::sin(static_cast<float>(frame) * kCubeSlideRate); }

// The course's camera (world to view): turned around the cube's spot.
inline Placement courseCamera(uint32_t frame, uint32_t cuts) {
  const float angle = kCameraSwing * std::sin(static_cast<float>(frame) * kCameraRate) + kCutTurn * cuts;
  const float c = std::cos(angle), s = std::sin(angle);
  return {{{c, 0, s, s * kCubeDepth}, {0, 1, 0, 0}, {-s, 0, c, c * kCubeDepth - kCubeDepth}}};
}

inline Placement postWorld(uint32_t k) {
  const float phase = 6.2831853f * static_cast<float>(k) / kPosts + 0.2f;
  const float z = -kCubeDepth + kPostRing * std::sin(phase);
  return {{{kPostSize, 0, 0, kPostRing * std::cos(phase)}, {0, kPostSize, 0, kPostFloor}, {0, 0, kPostSize, z}}};
}

// The cube in view on a course frame.
inline Placement courseCube(uint32_t frame, uint32_t cuts, float x, float y) {
  return compose(courseCamera(frame, cuts), cubeWorld(frame, x + cubeSlide(frame), y));
}

}  // namespace sample
