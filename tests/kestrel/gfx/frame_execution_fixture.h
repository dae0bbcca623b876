#pragma once
// Frames built with the host GX API, run end to end on lavapipe: the FIFO
// processor, the recorder, pipeline resolution and the render worker, with
// the EFB read back after the GPU ran the frame. Helpers draw flat and
// textured quads in EFB pixels under a 640 x 480 orthographic view.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "kestrel/gfx/draw_execution.h"
#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_recording.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_state.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"
#include "tests/support/gx_stream_builder.h"

namespace kestrel_test::frame {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
namespace gpu = kestrel::gpu;
using Rgba = std::array<int, 4>;

inline constexpr uint32_t W = 640, H = 480;

// GX enumerations the host API takes as numbers.
inline constexpr uint32_t kNull = 0xFF;
inline constexpr uint32_t kSrcReg = 0, kSrcVtx = 1;
inline constexpr uint32_t kDiffuseNone = 0, kDiffuseClamp = 2, kAttenuationNone = 2;
inline constexpr uint32_t kModulate = 0, kReplace = 3, kPassColor = 4;
inline constexpr uint32_t kTexGenMtx2x4 = 1, kTexGenTex0 = 4, kIdentity = 60, kPostIdentity = 125;
inline constexpr uint32_t kLequal = 3;
inline constexpr uint32_t kPixelRgba6Z24 = 1;
inline constexpr uint32_t kBlendNone = 0, kBlendBlend = 1, kOne = 1, kZero = 0, kSrcAlpha = 4, kInvSrcAlpha = 5;

inline constexpr GXColor kClear{20, 40, 60, 255};
// The normal `textured_square` gives its vertices when asked for normals.
inline constexpr float kNormal[3] = {0.0f, 0.6f, 0.8f};

struct Vertex {
  float x, y;
  float u, v;
};

class FrameExecutionGpu : public kestrel_test::TextureGpuFixture {
 protected:
  void SetUp() override {
    // One compile thread, so one held job holds every compile behind it.
    setenv("KESTREL_PIPELINE_THREADS", "1", 1);
    TextureGpuFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    make_render_targets(W, H);
    gx::g_gxState = gx::GXState{};
    gx::fifo::init();
    fifoStarted_ = true;
  }
  void TearDown() override {
    if (fifoStarted_) gx::fifo::shutdown();
    gx::reset_draw_caches();
    gx::g_gxState = gx::GXState{};
    TextureGpuFixture::TearDown();
    unsetenv("KESTREL_PIPELINE_THREADS");
  }

  // The library's frame calls without a window: begin, the GX work, drain,
  // finish, submit; then the pixels of the EFB once the GPU ran the frame.
  template <typename Work>
  std::vector<uint8_t> run_gx_frame(Work work) {
    EXPECT_TRUE(gfx::begin_frame());
    gx::fifo::start_frame();
    work();
    gx::fifo::drain();
    gx::fifo::finish_frame();
    gx::texture_cache_end_frame();
    end_frame();
    gfx::render_worker::flush();
    return device_->read_rgba8(gpu::frame_texture().texture, W, H);
  }

  static Rgba pixel(const std::vector<uint8_t>& efb, uint32_t x, uint32_t y) {
    const uint8_t* p = efb.data() + (size_t(y) * W + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // RGB (and alpha unless `alpha` is -1) within `tolerance` of `expected`.
  static testing::AssertionResult near(const std::vector<uint8_t>& efb, uint32_t x, uint32_t y,
                                       std::array<double, 4> expected, double tolerance = 2.5) {
    if (efb.size() != size_t(W) * H * 4) return testing::AssertionFailure() << "no EFB read back";
    const Rgba got = pixel(efb, x, y);
    for (int c = 0; c < 4; ++c) {
      if (expected[c] < 0 || std::abs(got[c] - expected[c]) <= tolerance) continue;
      return testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got[0] << " " << got[1] << " "
                                         << got[2] << " " << got[3] << ", expected " << expected[0] << " "
                                         << expected[1] << " " << expected[2] << " " << expected[3];
    }
    return testing::AssertionSuccess();
  }

  // The frame-wide state: pixel format with alpha, a 640 x 480 orthographic
  // view in EFB pixels at eye depth -0.5, depth test on, the clear values,
  // and vertex format 0 with every attribute the draws use (the descriptor
  // picks which are present).
  static void setup_view() {
    GXSetPixelFmt(kPixelRgba6Z24, 0);
    GXSetCopyClear(kClear, 0xFFFFFF);
    GXSetViewport(0, 0, float(W), float(H), 0, 1);
    GXSetScissor(0, 0, W, H);
    const float ortho[4][4] = {{2.0f / W, 0, 0, -1}, {0, -2.0f / H, 0, 1}, {0, 0, -1, -1}, {0, 0, 0, 1}};
    GXSetProjection(ortho, 1);
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    GXLoadPosMtxImm(identity, 0);
    GXLoadNrmMtxImm(identity, 0);
    GXSetCurrentMtx(0);
    GXSetCullMode(0);
    GXSetZMode(true, kLequal, true);
    GXSetColorUpdate(true);
    GXSetAlphaUpdate(true);
    GXSetBlendMode(kBlendNone, kOne, kZero, 0);
    GXSetDstAlpha(false, 0);
    GXSetVtxAttrFmt(0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
  }

  // Vertex colour straight through one TEV stage.
  static void setup_flat() {
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, false, kSrcReg, kSrcVtx, 0, kDiffuseNone, kAttenuationNone);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetTevOrder(0, kNull, kNull, GX_COLOR0A0);
    GXSetTevOp(0, kPassColor);
  }

  // Texture coordinate 0 from the vertex's TEX0.
  static void setup_texcoord() {
    GXSetNumTexGens(1);
    GXSetTexCoordGen2(0, kTexGenMtx2x4, kTexGenTex0, kIdentity, false, kPostIdentity);
  }

  static void write(const gxtest::StreamBuilder& b) { GXKestrelWriteCommands(b.bytes.data(), uint32_t(b.bytes.size())); }

  static void flat(uint8_t primitive, const std::vector<std::array<float, 2>>& points, GXColor c) {
    gxtest::StreamBuilder v;
    for (const auto& p : points) v.f32(p[0]).f32(p[1]).f32(-0.5f).u8(c.r).u8(c.g).u8(c.b).u8(c.a);
    gxtest::StreamBuilder b;
    write(b.draw(primitive, 0, uint16_t(points.size()), v.bytes));
  }
  static void flat_quad(float x0, float y0, float x1, float y1, GXColor c) {
    flat(gx::GX_DRAW_QUADS, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, c);
  }

  // Two triangles over [x0, x1) x [y0, y1) with texture coordinates 0 to 1
  // (position, optionally the fixed normal, TEX0).
  static void textured_square(float x0, float y0, float x1, float y1, bool normals) {
    const Vertex corners[6] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1},
                               {x1, y1, 1, 1}, {x0, y1, 0, 1}, {x0, y0, 0, 0}};
    gxtest::StreamBuilder v;
    for (const Vertex& c : corners) {
      v.f32(c.x).f32(c.y).f32(-0.5f);
      if (normals) v.f32(kNormal[0]).f32(kNormal[1]).f32(kNormal[2]);
      v.f32(c.u).f32(c.v);
    }
    gxtest::StreamBuilder b;
    write(b.draw(gx::GX_DRAW_TRIANGLES, 0, 6, v.bytes));
  }

  bool fifoStarted_ = false;
};

}  // namespace kestrel_test::frame
