#pragma once
// The sample game's cube as its own inputs draw it, for pixel probes in frame
// shots: where a pixel's ray meets a face, what the lit channel and the two
// textures (the checker of stage 0, the palette texture of stage 1) give
// there, and the two TEV stages' result. The textures are the game's own or
// the images a texture pack puts in their place.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sample/graphics_layout.h"
#include "tests/src/app/main/sample_cube.h"
#include "tests/src/app/main/sample_program.h"
#include "tests/support/disc_images.h"

namespace qvtest {

using Colour = std::array<int, 3>;

inline std::string show(const Colour& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}
inline bool near(const Colour& a, const Colour& b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  return true;
}
inline Colour rgb(uint32_t word) {
  return {static_cast<int>(word >> 16 & 0xFF), static_cast<int>(word >> 8 & 0xFF), static_cast<int>(word & 0xFF)};
}

// A frame shot's pixels.
struct ShotPixels {
  Picture picture;
  Colour pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = &picture.rgb[(size_t{y} * picture.width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline int expand5(uint32_t x) { return static_cast<int>(x << 3 | x >> 2); }
inline int expand6(uint32_t x) { return static_cast<int>(x << 2 | x >> 4); }

// A texture as the cube samples it: bilinear, repeating.
struct CubeTexture {
  uint32_t width = 0, height = 0;
  std::function<Colour(uint32_t x, uint32_t y)> texel;
  bool loaded() const { return width != 0 && height != 0 && texel; }
};

// The disc's 16x16 RGB565 checker in 4x4 tiles (big-endian texels); none when
// the file is not there.
inline const std::vector<uint8_t>& discCheckerBytes() {
  static const std::vector<uint8_t> bytes =
      readBytes(std::filesystem::path(QV_SOURCE_DIR) / "sample" / "disc" / "textures" / "checker.rgb565");
  return bytes;
}
inline CubeTexture discChecker() {
  if (discCheckerBytes().size() != 512) return {};
  return {16, 16, [](uint32_t x, uint32_t y) {
            const std::vector<uint8_t>& checker = discCheckerBytes();
            const size_t at = ((y / 4) * 4 + x / 4) * 32 + ((y % 4) * 4 + x % 4) * 2;
            const uint32_t w = uint32_t{checker[at]} << 8 | checker[at + 1];
            return Colour{expand5(w >> 11), expand6(w >> 5 & 63), expand5(w & 31)};
          }};
}
// The game's 16x16 C8 texture through its palette of opaque RGB5A3 entries.
inline CubeTexture gamePaletteTexture() {
  return {16, 16, [](uint32_t x, uint32_t y) {
            const uint32_t w = sample::paletteEntry(sample::ciIndex(x, y));
            return Colour{expand5(w >> 10 & 31), expand5(w >> 5 & 31), expand5(w & 31)};
          }};
}
// Tightly packed RGBA8 rows, as a replacement image holds them.
inline CubeTexture rgbaTexture(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
  return {width, height, [width, rgba = std::move(rgba)](uint32_t x, uint32_t y) {
            const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
            return Colour{p[0], p[1], p[2]};
          }};
}

class CubeModel {
 public:
  using Vec = Vec3;

  CubeModel(uint32_t frame, CubeTexture checker, CubeTexture palette)
      : checker_(std::move(checker)), palette_(std::move(palette)) {
    const CubeTurn turn(frame);
    for (int i = 0; i < 8; ++i) {
      corners_[i] = turn(sample::kCubeCorner[i]);
      corners_[i][2] -= sample::kCubeDepth;
    }
    for (int f = 0; f < 6; ++f) normals_[f] = turn(sample::kCubeNormal[f]);
  }

  bool texturesLoaded() const { return checker_.loaded() && palette_.loaded(); }

  // A face's point at texture coordinate (u, v), its pixel, and the colour
  // expected there; nothing when the face looks away from the camera.
  struct Probe {
    uint32_t x, y;
    double u, v;
    Colour expected;
    std::string parts;  // the lit colour and both texels, for messages
  };
  std::optional<Probe> probe(int face, double u, double v) const {
    const Vec& p0 = corners_[sample::kCubeFace[face][0]];
    if (dot(normals_[face], p0) >= 0) return {};
    const Vec e1 = minus(corners_[sample::kCubeFace[face][1]], p0);
    const Vec e3 = minus(corners_[sample::kCubeFace[face][3]], p0);
    Vec point{};
    for (int i = 0; i < 3; ++i) point[i] = p0[i] + u * e1[i] + v * e3[i];
    Probe out{};
    const auto [x, y] = toViewport(point);
    out.x = static_cast<uint32_t>(std::floor(x));
    out.y = static_cast<uint32_t>(std::floor(y));
    // The texture coordinate at that pixel's centre: its ray met with the face's plane.
    const Vec ray = viewportRay(out.x + 0.5, out.y + 0.5);
    const double at = dot(normals_[face], p0) / dot(normals_[face], ray);
    const Vec hit = minus(Vec{at * ray[0], at * ray[1], at * ray[2]}, p0);
    out.u = dot(hit, e1) / dot(e1, e1);
    out.v = dot(hit, e3) / dot(e3, e3);
    const double lit = litColour(face, out.u, out.v);
    const auto tex = sampled(out.u, out.v, checker_);
    const auto pal = sampled(out.u, out.v, palette_);
    for (int c = 0; c < 3; ++c) out.expected[c] = static_cast<int>(std::lround((tex[c] * lit + pal[c]) / 2));
    out.parts = "lit " + std::to_string(lit) + ", checker " + show(rounded(tex)) + ", palette " + show(rounded(pal));
    return out;
  }

 private:
  static double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  static Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
  static Colour rounded(const std::array<double, 3>& c) {
    return {static_cast<int>(std::lround(c[0])), static_cast<int>(std::lround(c[1])),
            static_cast<int>(std::lround(c[2]))};
  }

  // The lit channel at a corner: ambient plus light 0's clamped diffuse term
  // (white light and material, no attenuation), clamped; the quad's two
  // triangles (0, 1, 2) and (2, 3, 0) interpolate it.
  double cornerLight(int face, int corner) const {
    const Vec& p = corners_[sample::kCubeFace[face][corner]];
    Vec toLight = minus(Vec{sample::kLightPosition[0], sample::kLightPosition[1], sample::kLightPosition[2]}, p);
    const double length = std::sqrt(dot(toLight, toLight));
    for (double& c : toLight) c /= length;
    const double ambient = (sample::kAmbient >> 24) / 255.0;
    return std::min(1.0, ambient + std::max(0.0, dot(normals_[face], toLight)));
  }
  double litColour(int face, double u, double v) const {
    const double l0 = cornerLight(face, 0), l2 = cornerLight(face, 2);
    if (u >= v) return (1 - u) * l0 + (u - v) * cornerLight(face, 1) + v * l2;
    return (1 - v) * l0 + u * l2 + (v - u) * cornerLight(face, 3);
  }

  static std::array<double, 3> sampled(double u, double v, const CubeTexture& texture) {
    const double s = u * texture.width - 0.5, t = v * texture.height - 0.5;
    const double x0 = std::floor(s), y0 = std::floor(t), fx = s - x0, fy = t - y0;
    const auto wrap = [](double at, uint32_t size) {
      const auto i = static_cast<int64_t>(at) % static_cast<int64_t>(size);
      return static_cast<uint32_t>(i < 0 ? i + size : i);
    };
    std::array<double, 3> out{};
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const Colour c = texture.texel(wrap(x0 + dx, texture.width), wrap(y0 + dy, texture.height));
        const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        for (int i = 0; i < 3; ++i) out[i] += w * c[i];
      }
    return out;
  }

  CubeTexture checker_, palette_;
  std::array<Vec, 8> corners_{};
  std::array<Vec, 6> normals_{};
};

}  // namespace qvtest
