#include <gtest/gtest.h>

#include "kestrel/gfx/window.h"

namespace {

namespace win = kestrel::window;

// Catches wrong rounding or a wrong branch in the render-scale fit.
TEST(WindowSize, FitRenderScaleTable) {
  const struct {
    float efbW, efbH, scale, aspect;
    uint32_t w, h;
  } cases[] = {
      {640, 480, 2, 1920.0f / 1080.0f, 1707, 960},
      {640, 480, 2, 1.0f, 1280, 1280},
      {640, 480, 1, 4.0f / 3.0f, 640, 480},
      {640, 480, 0, 1.5f, 640, 480},     // no scale: the EFB size
      {0, 480, 2, 1.5f, 1, 480},          // degenerate EFB
      {640, 480, 0.001f, 1.0f, 1, 1},     // never below 1
  };
  for (const auto& c : cases) {
    const auto r = win::fit_render_scale(c.efbW, c.efbH, c.scale, c.aspect);
    EXPECT_EQ(r.width, c.w) << c.scale << " " << c.aspect;
    EXPECT_EQ(r.height, c.h) << c.scale << " " << c.aspect;
  }
}

// Catches shrinking the wrong axis when keeping the EFB aspect.
TEST(WindowSize, FitAspectTable) {
  const struct {
    uint32_t w, h;
    float aspect;
    uint32_t rw, rh;
  } cases[] = {
      {1920, 1080, 4.0f / 3.0f, 1440, 1080},
      {1000, 1000, 4.0f / 3.0f, 1000, 750},
      {640, 480, 4.0f / 3.0f, 640, 480},
      {0, 480, 1.0f, 1, 480},
  };
  for (const auto& c : cases) {
    const auto r = win::fit_aspect(c.w, c.h, c.aspect);
    EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h;
  }
}

// Catches render sizes beyond the largest texture the device may create.
TEST(WindowSize, ClampToTextureSizeTable) {
  const struct {
    uint32_t w, h, max, rw, rh;
  } cases[] = {
      {2048, 1024, 1024, 1024, 512},
      {1000, 3000, 1024, 341, 1024},
      {800, 600, 1024, 800, 600},
      {5000, 5000, 0, 5000, 5000},
      {100000, 1, 1024, 1024, 1},
  };
  for (const auto& c : cases) {
    const auto r = win::clamp_to_texture_size(c.w, c.h, c.max);
    EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h;
  }
}

}  // namespace
