#pragma once
// The sample game's cube placed as its own transform places it: the model
// rotation of a frame, and the 60-degree 4:3 projection into its 640 x 480
// viewport with its inverse.
#include <array>
#include <cmath>
#include <cstdint>

#include "sample/graphics_layout.h"

namespace qvtest {

using Vec3 = std::array<double, 3>;

// The rotation on frame `frame`: kCubeTurn radians a frame around Y, then
// tilted kCubeTilt around X.
class CubeTurn {
 public:
  explicit CubeTurn(uint32_t frame) {
    const double a = frame * static_cast<double>(sample::kCubeTurn), t = sample::kCubeTilt;
    const double cy = std::cos(a), sy = std::sin(a), cx = std::cos(t), sx = std::sin(t);
    const double r[3][3] = {{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r_[i][j] = r[i][j];
  }
  template <typename T>
  Vec3 operator()(const T (&v)[3]) const {
    Vec3 out{};
    for (int i = 0; i < 3; ++i) out[i] = r_[i][0] * v[0] + r_[i][1] * v[1] + r_[i][2] * v[2];
    return out;
  }

 private:
  double r_[3][3];
};

// The cotangent of half the game's 60-degree field of view.
inline constexpr double kCubeCot = 1.7320508;

// Where a point in camera space lands in the viewport, in pixels (unrounded).
inline std::array<double, 2> toViewport(const Vec3& p) {
  return {320 + 320 * kCubeCot * 0.75 * p[0] / -p[2], 240 - 240 * kCubeCot * p[1] / -p[2]};
}

// The camera-space ray (z = -1) through viewport point (x, y).
inline Vec3 viewportRay(double x, double y) {
  return {(x - 320) / (320 * kCubeCot * 0.75), (240 - y) / (240 * kCubeCot), -1};
}

}  // namespace qvtest
