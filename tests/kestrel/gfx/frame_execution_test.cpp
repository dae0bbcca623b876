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
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/type_registry.h"
#include "tests/kestrel/gfx/frame_execution_fixture.h"
#include "tests/kestrel/gfx/pipeline/compile_gate.h"
#include "tests/support/wait_until.h"

namespace {

using namespace kestrel_test::frame;
using kestrel_test::LogCapture;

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

constexpr GXColor kAmbient{40, 40, 40, 255};
constexpr GXColor kMaterial{200, 200, 200, 255};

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

// What one light straight above gives a face with kNormal, per GX lighting:
// material * clamp(ambient + light colour * max(N.L, 0)).
double lit_channel() {
  const double diffuse = kNormal[2];  // L is (0, 0, 1) up to 1e-6
  return kMaterial.r / 255.0 * std::min(1.0, kAmbient.r / 255.0 + diffuse);
}

// The probe frame: a clear, a textured lit square, a line and a point, a
// draw with a constant destination alpha (a prepass pair on this device), and
// an EFB copy with a partial clear whose copy a later draw samples; every
// probe value comes from the inputs.
class FrameExecutionProbe : public FrameExecutionGpu {
 protected:
  // Runs the frame twice (the clear colour reaches the first pass from the
  // next frame on), `beforeEach` ahead of each, and checks the second.
  template <typename Before>
  void run_and_check(Before beforeEach) {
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
    beforeEach();
    run_gx_frame(scene);
    beforeEach();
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
};

// Catches draws, clears, copies or state that frame execution drops or
// encodes wrongly.
TEST_F(FrameExecutionProbe, GxFrameMatchesTheInputsAtProbePoints) {
  run_and_check([] {});
}

// Catches a frame that reads bytes of the shared buffers it did not copy in
// itself: they are left uncleared where the device lets them be mapped, so
// they hold what earlier frames (or the system) left there. Marker bytes
// (NaN floats, out-of-range indices) fill their start before each frame; the
// probes must not change.
TEST_F(FrameExecutionProbe, FramesReadOnlySharedBufferBytesTheyWrote) {
  const gfx::SharedResources& shared = *gfx::shared_resources();
  if (device_->has_feature(WGPUFeatureName_BufferMapExtendedUsages)) {
    EXPECT_FALSE(shared.cleared);
  }
  const std::vector<uint8_t> marker(1 << 20, 0xFF);
  run_and_check([&] {
    for (const gfx::BufferRef* buffer :
         {&shared.vertexBuffer, &shared.uniformBuffer, &shared.indexBuffer, &shared.storageBuffer}) {
      wgpuQueueWriteBuffer(device_->queue(), buffer->get(), 0, marker.data(), marker.size());
    }
  });
}

// Catches a draw that waits for, or fails on, a pipeline still compiling, and
// one that never appears once it compiled: frame 1 is recorded while the
// compile thread is held; frame 2 after the pipeline exists.
TEST_F(FrameExecutionGpu, DrawsSkipWhileCompilingAndAppearOnceCompiled) {
  kestrel_test::CompileGate held;  // occupies the one compile thread until opened
  gfx::detail::ensure_pipeline(0x5EED, held.compile(), gfx::PipelinePriority::Queued);
  ASSERT_TRUE(held.wait_started());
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

  held.open();
  ASSERT_TRUE(qvtest::waitUntil([] { return gfx::pending_pipeline_count() == 0; }, std::chrono::seconds(120)));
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

// The program's default 4x multisampled EFB.
class FrameExecutionMsaa : public FrameExecutionGpu {
 protected:
  void SetUp() override {
    gpu::g_graphicsConfig.msaaSamples = 4;
    FrameExecutionGpu::SetUp();
  }
};

// Catches a depth copy from a multisampled EFB ending the render worker, or
// copying anything but the depth: a quad at depth 0.5 beside the cleared far
// plane is copied as Z24X8 and drawn from the copy elsewhere.
TEST_F(FrameExecutionMsaa, DepthCopyReadsTheMultisampledDepth) {
  static uint8_t copyTarget[64 * 64 * 4];
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    setup_flat();
    flat_quad(100, 100, 132, 164, {250, 130, 10, 255});
    GXSetTexCopySrc(100, 100, 64, 64);
    GXSetTexCopyDst(64, 64, GX_TF_Z24X8, false);
    GXCopyTex(copyTarget, false);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXTexObj copy{};
    GXInitTexObj(&copy, copyTarget, 64, 64, GX_TF_Z24X8, 0, 0, false);
    GXInitTexObjFilter(&copy, 0, 0);
    GXLoadTexObj(&copy, 0);
    setup_texcoord();
    GXSetTevOrder(0, 0, 0, GX_COLOR0A0);
    GXSetTevOp(0, kReplace);
    GXSetZMode(false, kLequal, false);
    textured_square(300, 300, 364, 364, false);
  };
  run_gx_frame(scene);
  const std::vector<uint8_t> efb = run_gx_frame(scene);
  ASSERT_FALSE(HasFailure()) << LogCapture::get().dump();
  // Z24X8 copies give the depth's high, middle and low bytes as R, G, B.
  EXPECT_TRUE(near(efb, 316, 332, {128, -1, -1, -1}, 1.5));    // the quad: 0x800000 give or take one
  EXPECT_TRUE(near(efb, 348, 332, {255, 255, 255, -1}, 0.5));  // the clear: 0xFFFFFF
  EXPECT_TRUE(near(efb, 116, 132, {250, 130, 10, -1}));
}

}  // namespace

namespace {

// Catches a reserved vertex format costing more than its own draws: an
// indexed position of component type 5 once made WGSL Dawn rejects (and the
// uncaptured error, or the invalid pipeline, lost the frame), and a direct
// one ended the process in vertex sizing. Both are skipped; the draws before
// and after them, which the stream must still reach in step, are drawn.
TEST_F(FrameExecutionGpu, ReservedVertexFormatsCostOnlyTheirOwnDraws) {
  static const float positions[3][3] = {{300, 100, -0.5f}, {400, 100, -0.5f}, {350, 200, -0.5f}};
  constexpr uint32_t kReserved = 5;
  const auto reserved = [](uint32_t format, uint32_t positionType) {
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, positionType);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxAttrFmt(format, GX_VA_POS, GX_POS_XYZ, kReserved, 0);
    GXSetVtxAttrFmt(format, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    gxtest::StreamBuilder v;
    for (uint8_t i = 0; i < 3; ++i) {
      if (positionType == GX_INDEX8) {
        v.u8(i);
      } else {
        for (float p : positions[i]) v.f32(p);
      }
      v.u8(255).u8(255).u8(255).u8(255);
    }
    gxtest::StreamBuilder b;
    write(b.draw(gx::GX_DRAW_TRIANGLES, uint8_t(format), 3, v.bytes));
  };
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    GXSetArray(GX_VA_POS, positions, sizeof positions, 12, false);
    setup_flat();
    flat_quad(100, 100, 200, 200, {250, 130, 10, 255});
    reserved(1, GX_INDEX8);
    reserved(2, GX_DIRECT);
    setup_flat();
    flat_quad(450, 100, 550, 200, {10, 200, 90, 255});
  };
  for (int frame = 0; frame < 2; ++frame) {  // the failed pipeline is not retried into a lost frame
    const std::vector<uint8_t> efb = run_gx_frame(scene);
    EXPECT_TRUE(near(efb, 150, 150, {250, 130, 10, -1})) << frame;
    EXPECT_TRUE(near(efb, 500, 150, {10, 200, 90, -1})) << frame;
    EXPECT_EQ(pixel(efb, 350, 150), pixel(efb, 250, 150)) << frame;  // nothing drawn there
  }
  EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
  EXPECT_TRUE(LogCapture::get().contains("component type 5 is reserved")) << LogCapture::get().dump();
  EXPECT_TRUE(LogCapture::get().contains("a direct attribute has a reserved component type"))
      << LogCapture::get().dump();
}

}  // namespace

namespace {

// A solid RGBA8 level of `tiles` 4x4 tiles (AR pairs, then GB pairs).
void solid_level(std::vector<uint8_t>& out, uint32_t tiles, Rgba c) {
  for (uint32_t t = 0; t < tiles; ++t) {
    for (uint32_t i = 0; i < 16; ++i) out.insert(out.end(), {uint8_t(c[3]), uint8_t(c[0])});
    for (uint32_t i = 0; i < 16; ++i) out.insert(out.end(), {uint8_t(c[1]), uint8_t(c[2])});
  }
}

// Catches a change of LOD bias alone not reaching the shader: the bind group
// stays the same (the bias is not in the sampler), so the uniform block that
// carries it was kept, and the same texture drawn at bias 0 and then +2
// showed level 0 both times. Each level is one colour; the squares are drawn
// one texel per pixel (LOD 0).
TEST_F(FrameExecutionGpu, LodBiasAloneReachesTheNextDraw) {
  constexpr Rgba kLevels[3] = {{250, 20, 20, 255}, {20, 250, 20, 255}, {20, 20, 250, 255}};
  std::vector<uint8_t> texels;
  for (const Rgba& c : kLevels) solid_level(texels, 1, c);  // 4x4, 2x2 and 1x1 each fill one tile
  const auto scene = [&] {
    GXInit(nullptr, 0);
    GXKestrelSetPipelineWait(1);
    setup_view();
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetNumChans(0);
    setup_texcoord();
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0, 0, kNull);
    GXSetTevOp(0, kReplace);
    GXTexObj texture{};
    GXInitTexObj(&texture, texels.data(), 4, 4, GX_TF_RGBA8, 0, 0, true);
    GXInitTexObjLOD(&texture, 2, 0, 0.0f, 2.0f, 0.0f, false, false, 0);  // nearest texel of the nearest level
    GXLoadTexObj(&texture, 0);
    textured_square(100, 100, 104, 104, false);
    GXInitTexObjLODBias(&texture, 2.0f);
    GXLoadTexObj(&texture, 0);
    textured_square(200, 100, 204, 104, false);
  };
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<uint8_t> efb = run_gx_frame(scene);
    EXPECT_TRUE(near(efb, 102, 102, {250, 20, 20, -1})) << frame;
    EXPECT_TRUE(near(efb, 202, 102, {20, 20, 250, -1})) << frame;
  }
}

}  // namespace
