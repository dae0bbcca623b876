// Presentation's numbers (letterbox, scissor, crop, post uniforms) and the
// surface status table on a real window.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrel/gfx/library.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/screenshot.h"
#include "tests/kestrel/gfx/gpu_fixture.h"

namespace {

namespace gpu = kestrel::gpu;
using kestrel_test::LogCapture;

std::vector<float> fields(const gpu::LetterboxRect& r) {
  return {r.x, r.y, r.width, r.height, r.minDepth, r.maxDepth};
}

// Catches rows the copy would reject (not a multiple of 256) and frame
// formats that are not read back as 4 bytes a pixel.
TEST(Screenshot, RowsAndFormatsFitTheCopy) {
  EXPECT_EQ(gpu::screenshot_bytes_per_row(1), 256u);
  EXPECT_EQ(gpu::screenshot_bytes_per_row(640), 2560u);
  EXPECT_EQ(gpu::screenshot_bytes_per_row(650), 2816u);
  for (WGPUTextureFormat f : {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb,
                              WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb})
    EXPECT_TRUE(gpu::screenshot_format_supported(f)) << f;
  for (WGPUTextureFormat f : {WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm})
    EXPECT_FALSE(gpu::screenshot_format_supported(f)) << f;
}

// Catches a frame stretched or off centre in the window, or a zero size that
// reaches a division.
TEST(Letterbox, FitsTheFrameCentredWithItsAspect) {
  struct Case {
    uint32_t W, H, w, h;
    std::vector<float> rect;
  } cases[] = {
      {1920, 1080, 640, 480, {240, 0, 1440, 1080, 0, 1}},
      {1280, 1024, 1920, 1080, {0, 152, 1280, 720, 0, 1}},
      {800, 480, 640, 480, {80, 0, 640, 480, 0, 1}},
      {640, 480, 640, 480, {0, 0, 640, 480, 0, 1}},
      {101, 100, 100, 100, {0, 0, 100, 100, 0, 1}},  // odd bar halves drop the remainder
      {0, 480, 640, 480, {0, 0, 0, 0, 0, 0}},
      {640, 480, 640, 0, {0, 0, 0, 0, 0, 0}},
      {1, 1000, 1000, 1, {0, 499, 1, 1, 0, 1}},  // a fit that rounds to 0 becomes 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fields(gpu::letterbox_rect(c.W, c.H, c.w, c.h)), c.rect) << c.W << "x" << c.H << " " << c.w << "x" << c.h;
  }
}

// Catches a scissor that cuts into a fractional rectangle or leaves the target.
TEST(Letterbox, ScissorCoversTheRectangleWithinTheTarget) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    gpu::LetterboxRect rect;
    uint32_t x, y, w, h;
  } cases[] = {
      {{240, 0, 1440, 1080, 0, 1}, 240, 0, 1440, 1080},
      {{10.5f, 0.25f, 20.2f, 30, 0, 1}, 10, 0, 21, 31},
      {{-5, -5, 3000, 3000, 0, 1}, 0, 0, 1920, 1080},
      {{inf, 0, 10, 10, 0, 1}, 0, 0, 0, 10},
  };
  for (const Case& c : cases) {
    const gpu::PixelRect s = gpu::letterbox_scissor(c.rect, 1920, 1080);
    EXPECT_EQ((std::vector<uint32_t>{s.x, s.y, s.width, s.height}), (std::vector<uint32_t>{c.x, c.y, c.w, c.h}));
  }
}

// Catches an empty or inverted crop reaching the shader (it would show nothing).
TEST(Crop, OnlyAnOrderedRectangleIsKept) {
  kestrel_set_crop_rect(0.1f, 0.2f, 0.9f, 0.8f);
  EXPECT_EQ(gpu::crop_rect().x1, 0.9f);
  kestrel_set_crop_rect(0.5f, 0.0f, 0.5f, 1.0f);
  gpu::CropRect c = gpu::crop_rect();
  EXPECT_EQ((std::vector<float>{c.x0, c.y0, c.x1, c.y1}), (std::vector<float>{0, 0, 1, 1}));
  kestrel_set_crop_rect(0.0f, std::nanf(""), 1.0f, 1.0f);
  c = gpu::crop_rect();
  EXPECT_EQ(c.y0, 0.0f);
}

// Catches post uniforms packed outside their ranges or with flags that run
// (or skip) a correction the settings do not ask for.
TEST(PostUniforms, PackingClampsAndFlagsAsTheSettingsSay) {
  PostProcessSettings s;
  gpu::PostUniforms u = gpu::pack_post_uniforms(640, 480, s);
  EXPECT_EQ(u.flags, 0u);
  EXPECT_FALSE(gpu::final_pass_used(s));
  EXPECT_FLOAT_EQ(u.sharpPeak, -0.125f);
  EXPECT_FLOAT_EQ(u.invSize[0], 1.0f / 640);

  s.sharpness = 2.0f;
  s.gamma = 0.0f;
  u = gpu::pack_post_uniforms(0, 0, s);
  EXPECT_FLOAT_EQ(u.sharpPeak, -0.2f);
  EXPECT_FLOAT_EQ(u.invGamma, 20.0f);
  EXPECT_EQ(u.flags, uint32_t(gpu::PostFlag_Sharpen | gpu::PostFlag_Colour));
  EXPECT_EQ(u.invSize[0], 1.0f);  // a zero size does not divide by zero

  PostProcessSettings cvd;
  cvd.colorBlindMode = 4;
  EXPECT_TRUE(gpu::final_pass_used(cvd));  // the pass runs ...
  EXPECT_EQ(gpu::pack_post_uniforms(8, 8, cvd).flags, 0u);  // ... but corrects nothing
  cvd.colorBlindMode = 2;
  cvd.colorBlindStrength = 3.0f;
  u = gpu::pack_post_uniforms(8, 8, cvd);
  EXPECT_EQ(u.flags, uint32_t(gpu::PostFlag_ColourBlind));
  EXPECT_EQ(u.colorblindStrength, 1.0f);
  cvd.colorBlindStrength = 0.0f;
  EXPECT_FALSE(gpu::final_pass_used(cvd));

  PostProcessSettings nan;
  nan.saturation = std::nanf("");
  EXPECT_EQ(gpu::pack_post_uniforms(8, 8, nan).flags, uint32_t(gpu::PostFlag_Colour));
}

class SurfaceStatus : public kestrel_test::GpuFixture {};

// Catches a status row that is not handled as the table says: each must log
// its line and reconfigure, keep, release or drop the surface, never crash.
TEST_F(SurfaceStatus, EveryRowOfTheTableIsHandled) {
  struct Row {
    WGPUSurfaceGetCurrentTextureStatus status;
    const char* line;
    bool surfaceKept;
    bool reconfigure;
  } rows[] = {
      {WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal,
       "1 kestrel::gpu Surface texture is SuccessSuboptimal, reconfiguring swapchain", true, true},
      {WGPUSurfaceGetCurrentTextureStatus_Outdated, "1 kestrel::gpu Surface texture is Outdated, reconfiguring swapchain",
       true, true},
      {WGPUSurfaceGetCurrentTextureStatus_Timeout, "2 kestrel::gpu Surface texture acquisition timed out", true, false},
      {WGPUSurfaceGetCurrentTextureStatus_Lost, "2 kestrel::gpu Surface texture is Lost, releasing surface", false,
       false},
      {WGPUSurfaceGetCurrentTextureStatus_Error, "2 kestrel::gpu Surface texture is Error, dropping surface", false,
       false},
      {WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, "3 kestrel::gpu Failed to get surface texture: SuccessOptimal",
       true, false},
      {WGPUSurfaceGetCurrentTextureStatus(0), "3 kestrel::gpu Failed to get surface texture: ", true, false},
      {WGPUSurfaceGetCurrentTextureStatus(9), "3 kestrel::gpu Failed to get surface texture: ", true, false},
  };
  const uint32_t reconfigure = kestrel::user_event_base() + 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    if (gpu::g_surface == nullptr) {
      ASSERT_TRUE(gpu::reconfigure_surface(true));
    }
    SDL_FlushEvent(reconfigure);
    LogCapture::get().clear();
    gpu::handle_surface_status(row.status);
    EXPECT_TRUE(LogCapture::get().contains(row.line)) << LogCapture::get().dump();
    EXPECT_EQ(gpu::g_surface != nullptr, row.surfaceKept);
    EXPECT_EQ(SDL_HasEvent(reconfigure), row.reconfigure);
  }
}

}  // namespace
