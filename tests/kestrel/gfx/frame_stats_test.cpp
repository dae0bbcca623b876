// Frame-cycle bookkeeping without a device: running averages, the present
// rate, the type registries and the render-target layout hash.
#include <gtest/gtest.h>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/type_registry.h"

namespace {

using namespace kestrel::gfx;

// Off-by-one bounds or rounding the wrong way drift the averages.
TEST(FrameTimeAverage, IgnoresOutliersAndMovesAnEighthTowardTheSample) {
  std::atomic<int64_t> average{0};
  frame_time_average(average, 0);
  frame_time_average(average, 250'000'001);
  EXPECT_EQ(average.load(), 0);
  frame_time_average(average, 800);
  EXPECT_EQ(average.load(), 800);  // the first accepted sample is taken whole
  frame_time_average(average, 1600);
  EXPECT_EQ(average.load(), 900);
  average = 800;
  frame_time_average(average, 100);
  EXPECT_EQ(average.load(), 713);  // -700 / 8 rounds toward zero
  frame_time_average(average, 250'000'000);
  EXPECT_GT(average.load(), 713);
}

// The rate counts intervals, not presents, and forgets what is older than a second.
TEST(PresentRate, CountsIntervalsWithinTheLastSecond) {
  PresentRing ring;
  const int64_t s = 1'000'000'000;
  ring.note(10 * s);
  EXPECT_EQ(ring.rate(10 * s), 0.0f);
  ring.note(10 * s + s / 2);
  ring.note(11 * s);
  EXPECT_FLOAT_EQ(ring.rate(11 * s), 2.0f);
  EXPECT_EQ(ring.rate(13 * s), 0.0f);  // all older than a second
}

void draw_stub(const DrawContext&, WGPURenderPassEncoder, const void*, uint64_t, void*) {}
void task_stub(const EncoderTaskContext&, WGPUCommandEncoder, const void*, uint64_t, void*) {}

// A stale handle that still resolved would call a callback its owner withdrew.
TEST(TypeRegistry, HandlesCarryGenerationsAndStaleOnesFindNothing) {
  clear_type_registries();
  int user = 0;
  const uint64_t first = register_draw_type({"a", draw_stub, &user});
  EXPECT_EQ(first, 0x100000000u);
  ASSERT_TRUE(find_draw_type(first));
  EXPECT_EQ(find_draw_type(first)->userData, &user);
  unregister_draw_type(first);
  const uint64_t second = register_draw_type({nullptr, draw_stub, nullptr});
  EXPECT_EQ(second, 0x200000000u);
  EXPECT_FALSE(find_draw_type(first));
  EXPECT_TRUE(find_draw_type(second));
  EXPECT_EQ(register_draw_type({"null", nullptr, nullptr}), 0u);
  EXPECT_FALSE(find_draw_type(0));
  EXPECT_FALSE(find_draw_type(uint64_t(1) << 32 | 5));

  const uint64_t task = register_encoder_task_type({"t", task_stub, nullptr, nullptr});
  EXPECT_EQ(task, 0x100000000u);
  EXPECT_TRUE(find_encoder_task_type(task));
  EXPECT_EQ(register_encoder_task_type({"t", nullptr, nullptr, nullptr}), 0u);
  clear_type_registries();
  EXPECT_FALSE(find_encoder_task_type(task));
}

// Pipelines are keyed by this hash: sizes must not split them, formats must.
TEST(RenderTargetLayoutHash, IgnoresSizesButNotFormatsOrSamples) {
  RenderTargetLayout a;
  a.colorCount = 1;
  a.colorTargets[0] = {RenderTargetKind_Main, 0x12, 640, 480};
  a.depthFormat = 0x2A;
  a.sampleCount = 1;
  a.compute_hash();
  RenderTargetLayout b = a;
  b.colorTargets[0].width = 1280;
  b.colorTargets[0].height = 960;
  b.colorTargets[3].format = 0x17;  // beyond colorCount: not part of the key
  b.compute_hash();
  EXPECT_EQ(a.hash, b.hash);
  RenderTargetLayout c = a;
  c.sampleCount = 4;
  c.compute_hash();
  EXPECT_NE(a.hash, c.hash);
  RenderTargetLayout d = a;
  d.colorTargets[0].format = 0x17;
  d.compute_hash();
  EXPECT_NE(a.hash, d.hash);
}

// Pipelines compiled for the EFB must see the scene-normals target exactly when
// it exists, and the configured depth format and sample count.
TEST(EfbRenderTargetLayout, FollowsTheRenderTargetsAndGraphicsConfiguration) {
  namespace gpu = kestrel::gpu;
  const gpu::GraphicsConfig savedConfig = gpu::g_graphicsConfig;
  gpu::g_renderTexture.format = WGPUTextureFormat_RGBA8Unorm;
  gpu::g_renderTexture.size = {640, 480, 1};
  gpu::g_graphicsConfig.depthFormat = WGPUTextureFormat_Depth32Float;
  gpu::g_graphicsConfig.msaaSamples = 4;
  const RenderTargetLayout plain = efb_render_target_layout();
  EXPECT_EQ(plain.colorCount, 1u);
  EXPECT_EQ(plain.colorTargets[0].kind, RenderTargetKind_Main);
  EXPECT_EQ(plain.colorTargets[0].format, uint32_t(WGPUTextureFormat_RGBA8Unorm));
  EXPECT_EQ(plain.colorTargets[0].width, 640u);
  EXPECT_EQ(plain.colorTargets[1].kind, RenderTargetKind_Empty);
  EXPECT_EQ(plain.depthFormat, uint32_t(WGPUTextureFormat_Depth32Float));
  EXPECT_EQ(plain.sampleCount, 4u);
  RenderTargetLayout rehashed = plain;
  rehashed.compute_hash();
  EXPECT_EQ(plain.hash, rehashed.hash);

  gpu::g_sceneNormals.texture = reinterpret_cast<WGPUTexture>(uintptr_t{1});  // only its presence is read
  gpu::g_sceneNormals.format = WGPUTextureFormat_RGBA16Float;
  const RenderTargetLayout withNormals = efb_render_target_layout();
  gpu::g_sceneNormals.texture = nullptr;  // a stand-in: nothing to release
  gpu::g_sceneNormals = {};
  gpu::g_renderTexture = {};
  gpu::g_graphicsConfig = savedConfig;
  EXPECT_EQ(withNormals.colorCount, 2u);
  EXPECT_EQ(withNormals.colorTargets[1].kind, RenderTargetKind_AuxiliaryNormal);
  EXPECT_NE(withNormals.hash, plain.hash);
}

}  // namespace
