// Frame execution end to end on lavapipe: frames built with the host GX API
// run through the FIFO processor, the recorder, pipeline resolution and the
// render worker, and the EFB is read back at probe points whose values are
// computed here from the inputs (flat colours with known coverage, texel
// colours times the lighting formula, blending with a constant destination
// alpha, an EFB copy sampled by a later draw). Draws whose pipeline is still
// compiling are held back by a compile job the test holds, not by time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/draw_execution.h"
#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gfx/type_registry.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_recording.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_state.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"
#include "tests/support/gx_stream_builder.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
namespace gpu = kestrel::gpu;
using kestrel_test::LogCapture;
using Rgba = std::array<int, 4>;

constexpr uint32_t W = 640, H = 480;

// Catches scissors reaching past the pass (a fatal device error) or wrapping
// when they start beyond it.
TEST(PassCommands, ScissorsClampToThePass) {
  struct Case {
    gfx::ScissorCommand in, out;
  };
  const Case cases[] = {
      {{600, 400, 100, 100}, {600, 400, 40, 80}},
      {{700, 10, 50, 50}, {640, 10, 0, 50}},
      {{0, 0, 640, 480}, {0, 0, 640, 480}},
      {{10, 500, 0xFFFFFFFF, 5}, {10, 480, 630, 0}},
  };
  for (const Case& c : cases) {
    const gfx::ScissorCommand s = gfx::clamp_scissor(c.in, W, H);
    EXPECT_EQ((std::array<uint32_t, 4>{s.x, s.y, s.width, s.height}),
              (std::array<uint32_t, 4>{c.out.x, c.out.y, c.out.width, c.out.height}))
        << c.in.x << " " << c.in.y;
  }
}

// Catches a depth range that is not reversed, and viewports WebGPU would
// refuse (outside the target, inverted or NaN depths) passed through.
TEST(PassCommands, ViewportDepthIsReversedAndOutOfRangeValuesClamp) {
  struct Case {
    gfx::ViewportCommand in;
    gfx::ViewportRect out;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{0, 0, 640, 480, 0, 1}, {0, 0, 640, 480, 0, 1}},
      {{10, 20, 300, 200, 0.25f, 0.75f}, {10, 20, 300, 200, 0.25f, 0.75f}},
      {{0, 0, 640, 480, 0, 0.5f}, {0, 0, 640, 480, 0.5f, 1}},
      {{-20, 400, 700, 100, -1, 2}, {0, 400, 640, 80, 0, 1}},
      {{nan, 0, 640, nan, 0.75f, 0.25f}, {0, 0, 640, 0, 0.75f, 0.75f}},
  };
  for (const Case& c : cases) EXPECT_EQ(gfx::viewport_rect(c.in, W, H), c.out) << c.in.x << " " << c.in.near;
  const gfx::ViewportRect r = gfx::viewport_rect({0.1f, 0, 639.9f, 480, 0, 1}, W, H);
  EXPECT_LE(r.x + r.width, float(W));
}

// Catches a plain texture copy where formats, sizes or the EFB pixel format
// need the blit, or the blit where a copy does.
TEST(EfbCopyRoute, PlainCopyOnlyForMatchingFormatsAndSizes) {
  gfx::RenderPass pass;
  pass.colorAttachments[0].format = WGPUTextureFormat_RGBA8Unorm;
  pass.copyRect[2] = 64;
  pass.copyRect[3] = 32;
  gfx::TextureRef same;
  same.size = {64, 32, 1};
  same.format = WGPUTextureFormat_RGBA8Unorm;
  gfx::TextureRef smaller = same;
  smaller.size = {32, 16, 1};
  gfx::TextureRef otherFormat = same;
  otherFormat.format = WGPUTextureFormat_BGRA8Unorm;
  struct Case {
    uint32_t copyFormat, pixelFormat;
    const gfx::TextureRef& destination;
    bool conversion;
    gfx::CopyRoute route;
  };
  const Case cases[] = {
      {GX_TF_RGBA8, 1, same, false, gfx::CopyRoute::TextureCopy},
      {GX_TF_RGBA8, 0, same, false, gfx::CopyRoute::Blit},  // RGB8 EFB
      {GX_TF_RGBA8, 1, smaller, false, gfx::CopyRoute::Blit},
      {GX_TF_RGBA8, 1, otherFormat, false, gfx::CopyRoute::Blit},
      {0x16, 0, same, false, gfx::CopyRoute::TextureCopy},  // depth: the EFB pixel format does not matter
      {GX_TF_RGBA8, 1, same, true, gfx::CopyRoute::Convert},
  };
  for (const Case& c : cases) {
    pass.copyFormat = c.copyFormat;
    pass.pixelFormat = c.pixelFormat;
    EXPECT_EQ(gfx::efb_copy_route(pass, c.destination, c.conversion), c.route) << c.copyFormat << " " << c.pixelFormat;
  }
}

// GX enumerations the host API takes as numbers.
constexpr uint32_t kNull = 0xFF;
constexpr uint32_t kSrcReg = 0, kSrcVtx = 1;
constexpr uint32_t kDiffuseNone = 0, kDiffuseClamp = 2, kAttenuationNone = 2;
constexpr uint32_t kModulate = 0, kReplace = 3, kPassColor = 4;
constexpr uint32_t kTexGenMtx2x4 = 1, kTexGenTex0 = 4, kIdentity = 60, kPostIdentity = 125;
constexpr uint32_t kLequal = 3;
constexpr uint32_t kPixelRgba6Z24 = 1;
constexpr uint32_t kBlendNone = 0, kBlendBlend = 1, kOne = 1, kZero = 0, kSrcAlpha = 4, kInvSrcAlpha = 5;

constexpr GXColor kClear{20, 40, 60, 255};
constexpr GXColor kAmbient{40, 40, 40, 255};
constexpr GXColor kMaterial{200, 200, 200, 255};
constexpr float kNormal[3] = {0.0f, 0.6f, 0.8f};

// One 4x4 RGBA8 tile: texel (x, y) in GX order (AR pairs, then GB pairs).
Rgba texel(uint32_t x, uint32_t y) { return {int(40 + 50 * x), int(30 + 60 * y), int(220 - 40 * x), 255}; }
std::vector<uint8_t> tiled_texture() {
  std::vector<uint8_t> bytes(64);
  for (uint32_t i = 0; i < 16; ++i) {
    const Rgba t = texel(i % 4, i / 4);
    bytes[2 * i] = uint8_t(t[3]);
    bytes[2 * i + 1] = uint8_t(t[0]);
    bytes[32 + 2 * i] = uint8_t(t[1]);
    bytes[32 + 2 * i + 1] = uint8_t(t[2]);
  }
  return bytes;
}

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
    return device_->read_rgba8(gpu::g_renderTexture.texture, W, H);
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

// What one light straight above gives a face with kNormal, per GX lighting:
// material * clamp(ambient + light colour * max(N.L, 0)).
double lit_channel() {
  const double diffuse = kNormal[2];  // L is (0, 0, 1) up to 1e-6
  return kMaterial.r / 255.0 * std::min(1.0, kAmbient.r / 255.0 + diffuse);
}

// Catches draws, clears, copies or state that frame execution drops or
// encodes wrongly: the frame holds a clear, a textured lit square, a line and
// a point, a draw with a constant destination alpha (a prepass pair on this
// device), and an EFB copy with a partial clear whose copy a later draw
// samples; every probe value comes from the inputs.
TEST_F(FrameExecutionGpu, GxFrameMatchesTheInputsAtProbePoints) {
  static uint8_t copyTarget[64 * 64 * 4];
  const std::vector<uint8_t> texels = tiled_texture();
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);  // every draw waits for its pipeline
    setup_view();

    // Textured and lit, format 1: position, normal, TEX0.
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0, true, kSrcReg, kSrcReg, 1, kDiffuseClamp, kAttenuationNone);
    GXSetChanCtrl(GX_ALPHA0, false, kSrcReg, kSrcReg, 0, kDiffuseNone, kAttenuationNone);
    GXSetChanAmbColor(GX_COLOR0A0, kAmbient);
    GXSetChanMatColor(GX_COLOR0A0, kMaterial);
    GXLightObj light{};
    GXInitLightPos(&light, 128, 128, 1e6f);
    GXInitLightColor(&light, {255, 255, 255, 255});
    GXInitLightAttn(&light, 1, 0, 0, 1, 0, 0);
    GXLoadLightObjImm(&light, 1);
    GXTexObj texture{};
    GXInitTexObj(&texture, texels.data(), 4, 4, GX_TF_RGBA8, 0, 0, false);
    GXInitTexObjFilter(&texture, 0, 0);
    GXLoadTexObj(&texture, 0);
    setup_texcoord();
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0, 0, GX_COLOR0A0);
    GXSetTevOp(0, kModulate);
    textured_square(64, 64, 192, 192, true);

    // A line 8 pixels wide and a point 8 pixels across.
    setup_flat();
    GXSetLineWidth(48, 0);
    GXSetPointSize(48, 0);
    flat(gx::GX_DRAW_LINES, {{300, 100}, {400, 100}}, {0, 255, 0, 255});
    flat(gx::GX_DRAW_POINTS, {{500, 100}}, {0, 0, 255, 255});

    // Half-transparent red over the clear colour, writing alpha 128.
    GXSetDstAlpha(true, 128);
    GXSetBlendMode(kBlendBlend, kSrcAlpha, kInvSrcAlpha, 0);
    flat_quad(300, 200, 364, 264, {255, 0, 0, 128});
    GXSetDstAlpha(false, 0);
    GXSetBlendMode(kBlendNone, kOne, kZero, 0);

    // Yellow copied out and cleared, then drawn from the copy.
    flat_quad(400, 300, 464, 364, {255, 255, 0, 255});
    GXSetTexCopySrc(400, 300, 64, 64);
    GXSetTexCopyDst(64, 64, GX_TF_RGBA8, false);
    GXCopyTex(copyTarget, true);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXTexObj copy{};
    GXInitTexObj(&copy, copyTarget, 64, 64, GX_TF_RGBA8, 0, 0, false);
    GXInitTexObjFilter(&copy, 0, 0);
    GXLoadTexObj(&copy, 1);
    setup_texcoord();
    GXSetTevOrder(0, 0, 1, GX_COLOR0A0);
    GXSetTevOp(0, kReplace);
    textured_square(500, 300, 564, 364, false);
  };
  run_gx_frame(scene);  // the clear colour reaches the first pass from the next frame on
  const std::vector<uint8_t> efb = run_gx_frame(scene);
  ASSERT_FALSE(HasFailure()) << LogCapture::get().dump();

  const double c[4] = {kClear.r * 1.0, kClear.g * 1.0, kClear.b * 1.0, kClear.a * 1.0};
  EXPECT_TRUE(near(efb, 10, 10, {c[0], c[1], c[2], -1}));
  EXPECT_TRUE(near(efb, 630, 470, {c[0], c[1], c[2], -1}));

  const double lit = lit_channel();
  for (uint32_t ty = 0; ty < 4; ++ty) {
    for (uint32_t tx = 0; tx < 4; ++tx) {
      const Rgba t = texel(tx, ty);
      EXPECT_TRUE(near(efb, 64 + 32 * tx + 16, 64 + 32 * ty + 16, {t[0] * lit, t[1] * lit, t[2] * lit, -1}))
          << "texel " << tx << " " << ty;
    }
  }
  EXPECT_TRUE(near(efb, 350, 100, {0, 255, 0, -1}));
  EXPECT_TRUE(near(efb, 350, 97, {0, 255, 0, -1}));
  EXPECT_TRUE(near(efb, 350, 110, {c[0], c[1], c[2], -1}));
  EXPECT_TRUE(near(efb, 500, 100, {0, 0, 255, -1}));
  EXPECT_TRUE(near(efb, 510, 100, {c[0], c[1], c[2], -1}));

  const double a = 128 / 255.0;
  EXPECT_TRUE(near(efb, 332, 232, {255 * a + c[0] * (1 - a), c[1] * (1 - a), c[2] * (1 - a), 128}, 3.5));

  EXPECT_TRUE(near(efb, 432, 332, {c[0], c[1], c[2], -1}));  // cleared after the copy
  EXPECT_TRUE(near(efb, 532, 332, {255, 255, 0, -1}));       // drawn from the copy
  EXPECT_FALSE(LogCapture::get().contains("not generated")) << LogCapture::get().dump();
  EXPECT_FALSE(LogCapture::get().contains("not created")) << LogCapture::get().dump();
}

// A compile job the test holds: it occupies the one compile thread until released.
struct HeldCompile {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;

  gfx::CompiledPipeline run() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return {};
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

bool wait_until_compiled() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (gfx::pending_pipeline_count() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Catches a draw that waits for, or fails on, a pipeline still compiling, and
// one that never appears once it compiled: frame 1 is recorded while the
// compile thread is held; frame 2 after the pipeline exists.
TEST_F(FrameExecutionGpu, DrawsSkipWhileCompilingAndAppearOnceCompiled) {
  HeldCompile held;
  gfx::detail::ensure_pipeline(0x5EED, [&held] { return held.run(); }, gfx::PipelinePriority::Queued);
  ASSERT_TRUE(held.wait_entered());
  const auto scene = [] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(0);  // never wait
    setup_view();
    setup_flat();
    flat_quad(100, 100, 200, 200, {250, 130, 10, 255});
  };
  std::vector<uint8_t> efb = run_gx_frame(scene);
  ASSERT_EQ(efb.size(), size_t(W) * H * 4);
  EXPECT_EQ(pixel(efb, 150, 150), pixel(efb, 250, 150));  // the quad is not drawn
  EXPECT_GE(gfx::pending_pipeline_count(), 2u);      // the held job and the quad's

  held.release();
  ASSERT_TRUE(wait_until_compiled());
  efb = run_gx_frame(scene);
  EXPECT_TRUE(near(efb, 150, 150, {250, 130, 10, -1}));
  EXPECT_TRUE(near(efb, 250, 150, {kClear.r * 1.0, kClear.g * 1.0, kClear.b * 1.0, -1}));
}

// What the custom draw of the test saw; written on the render worker, read
// after a flush.
struct SeenContext {
  std::atomic<int> calls{0};
  gfx::RenderTargetLayout layout;
  bool buffers = false;
};

// Catches a custom draw called without its pass's layout or buffers, and GX
// draws after it that inherit the viewport and scissor it set.
TEST_F(FrameExecutionGpu, CustomDrawSeesThePassAndLeavesItsStateBehind) {
  SeenContext seen;
  const gfx::DrawTypeDescriptor type{
      "squeeze", [](const gfx::DrawContext& context, WGPURenderPassEncoder pass, const void*, uint64_t, void* user) {
        auto& s = *static_cast<SeenContext*>(user);
        s.layout = context.layout;
        s.buffers = context.vertexBuffer && context.indexBuffer && context.uniformBuffer && context.storageBuffer &&
                    context.device && context.queue;
        wgpuRenderPassEncoderSetViewport(pass, 0, 0, 1, 1, 0, 1);
        wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, 1, 1);
        ++s.calls;
      },
      &seen};
  const uint64_t handle = gfx::register_draw_type(type);
  ASSERT_NE(handle, 0u);
  const auto scene = [handle] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    setup_flat();
    flat_quad(100, 100, 200, 200, {250, 130, 10, 255});
    EXPECT_TRUE(gfx::push_custom_draw(handle, nullptr, 0));
    flat_quad(300, 100, 400, 200, {10, 250, 130, 255});
  };
  run_gx_frame(scene);
  const std::vector<uint8_t> efb = run_gx_frame(scene);
  gfx::unregister_draw_type(handle);
  EXPECT_EQ(seen.calls.load(), 2);
  EXPECT_TRUE(seen.buffers);
  EXPECT_EQ(seen.layout.colorCount, 1u);
  EXPECT_EQ(seen.layout.colorTargets[0].format, uint32_t(WGPUTextureFormat_RGBA8Unorm));
  EXPECT_EQ(seen.layout.depthFormat, uint32_t(gpu::g_graphicsConfig.depthFormat));
  EXPECT_TRUE(near(efb, 150, 150, {250, 130, 10, -1}));
  EXPECT_TRUE(near(efb, 350, 150, {10, 250, 130, -1}));
  EXPECT_TRUE(near(efb, 395, 195, {10, 250, 130, -1}));
}

}  // namespace
