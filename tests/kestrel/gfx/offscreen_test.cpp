// Offscreen passes on a real device (lavapipe): the EFB pass set aside and
// restored, the loading "EFB" pass after a copy, the target cache's sharing,
// budget and age rules, and the host entry points create_pass and resolve_pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "kestrel/gfx/offscreen.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/gx_state.h"
#include "tests/kestrel/gfx/recording_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;
namespace gx = kestrel::gx;
using gfx::CommandType_SetScissor;
using gfx::CommandType_SetViewport;
using gfx::OffscreenTargetCache;
using gfx::OffscreenTargetKey;
using gfx::RenderPass;

constexpr uint64_t kMiB = 1 << 20;

class OffscreenTest : public kestrel_test::RecordingFixture {
 protected:
  static uint32_t current() { return gfx::detail::recording().currentPassIndex; }
  static void draw(uint8_t tag) {
    uint8_t record[120] = {tag};
    gfx::push_gx_draw(record, sizeof(record));
  }
};

// The scissor the EFB pass had before an offscreen pass, and what a pass
// must restore after it: the command and the recording state.
constexpr uint32_t kEfbScissor[4] = {3, 4, 20, 10};
void expectEfbScissor(const gfx::Command& command) {
  ASSERT_EQ(command.type, CommandType_SetScissor);
  const gfx::ScissorCommand& s = command.payload.scissor;
  EXPECT_EQ((std::array<uint32_t, 4>{s.x, s.y, s.width, s.height}), std::to_array(kEfbScissor));
  const uint32_t* state = gfx::detail::recording().scissorState;
  EXPECT_TRUE(std::equal(state, state + 4, kEfbScissor));
}

// Catches an EFB pass split by an offscreen pass (or lost, or reordered):
// it must come back whole, after the offscreen pass, with its commands and
// clears, and continue under the viewport and scissor it had.
TEST_F(OffscreenTest, SetAsideEfbPassIsRestoredIntactAfterTheOffscreenPass) {
  ASSERT_TRUE(gfx::begin_frame());
  const float viewport[6] = {1, 2, 30, 20, 0, 1};
  gfx::record_viewport(viewport);
  gfx::record_scissor(kEfbScissor);
  draw(1);
  const size_t efbCommands = pass(0).commands.size();
  pass(0).colorAttachments[0].clearColor = {0.5f, 0.25f, 0, 1};

  gfx::begin_offscreen(32, 16);
  ASSERT_EQ(packet().passes.size(), 1u);
  EXPECT_EQ(pass(0).label, "Offscreen");
  EXPECT_EQ(current(), 0u);
  EXPECT_TRUE(gfx::is_offscreen_active());
  EXPECT_EQ(pass(0).colorAttachments[0].size.width, 32u);
  EXPECT_EQ(pass(0).colorAttachments[0].size.height, 16u);
  EXPECT_TRUE(pass(0).clearDepth);
  EXPECT_TRUE(packet().ops.empty());  // the EFB pass was not posted
  draw(2);

  gfx::end_offscreen();
  EXPECT_FALSE(gfx::is_offscreen_active());
  ASSERT_EQ(packet().passes.size(), 2u);
  EXPECT_TRUE(pass(0).sealed);
  EXPECT_TRUE(pass(0).skip);  // nothing observes it
  const RenderPass& efb = pass(1);
  EXPECT_EQ(current(), 1u);
  EXPECT_EQ(efb.label, "EFB");
  EXPECT_FALSE(efb.sealed);
  EXPECT_TRUE(efb.colorAttachments[0].clear);
  EXPECT_TRUE(efb.clearDepth);
  EXPECT_EQ(efb.colorAttachments[0].clearColor, (std::array<float, 4>{0.5f, 0.25f, 0, 1}));
  EXPECT_EQ(efb.colorAttachments[0].view.get(), gpu::g_renderTexture.view);
  ASSERT_EQ(efb.commands.size(), efbCommands + 2);
  EXPECT_EQ(efb.commands[efbCommands - 1].payload.draw.data[0], 1);
  const gfx::Command& restored = efb.commands[efbCommands];
  EXPECT_EQ(restored.type, CommandType_SetViewport);
  EXPECT_EQ(restored.payload.viewport.width, 30.0f);
  expectEfbScissor(efb.commands[efbCommands + 1]);
  end_frame();
}

// Catches a closed EFB pass resumed after its copy was posted (its work would
// be lost), a new pass that clears what the earlier one stored, or one that
// draws under the offscreen pass's scissor.
TEST_F(OffscreenTest, CopyBeforeTheOffscreenPassGivesALoadingEfbPass) {
  ASSERT_TRUE(gfx::begin_frame());
  gfx::record_scissor(kEfbScissor);
  draw(1);
  auto destination = std::make_shared<gfx::TextureRef>();
  gpu::TextureWithSampler texture =
      gpu::create_target("Copy", nullptr, nullptr, WGPUTextureFormat_RGBA8Unorm,
                         WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, 1, kWidth, kHeight);
  destination->texture = gfx::TextureRefHandle::share(texture.texture);
  destination->view = gfx::TextureViewRef::share(texture.view);
  destination->size = texture.size;
  destination->format = texture.format;
  pass(0).copyDestination = destination;
  pass(0).copyRect[2] = int32_t(kWidth);
  pass(0).copyRect[3] = int32_t(kHeight);

  gfx::begin_offscreen(16, 16);
  ASSERT_EQ(packet().passes.size(), 2u);
  EXPECT_TRUE(pass(0).sealed);
  EXPECT_FALSE(pass(0).skip);
  EXPECT_EQ(current(), 1u);
  gfx::end_offscreen();
  ASSERT_EQ(packet().passes.size(), 3u);
  const RenderPass& efb = pass(2);
  EXPECT_EQ(current(), 2u);
  EXPECT_EQ(efb.label, "EFB");
  EXPECT_FALSE(efb.colorAttachments[0].clear);
  EXPECT_EQ(efb.colorAttachments[0].loadOp, uint32_t(gfx::AttachmentLoad_FromClearFlag));
  EXPECT_FALSE(efb.clearDepth);
  EXPECT_EQ(efb.depthView.get(), gpu::g_depthTexture.view);
  ASSERT_EQ(efb.commands.size(), 2u);  // the viewport and the scissor it had
  expectEfbScissor(efb.commands[1]);
  end_frame();
}

// Catches a cache miss for a pass of a size already held (a new pair per
// pass) and an offscreen pass with a copy skipped as unobserved.
TEST_F(OffscreenTest, TwoSameSizeOffscreenPassesShareOneEntry) {
  OffscreenTargetCache& cache = gfx::offscreen_target_cache();
  ASSERT_TRUE(gfx::begin_frame());
  gfx::begin_offscreen(24, 8);
  draw(1);
  gfx::begin_offscreen(24, 8);  // one offscreen pass follows another
  EXPECT_EQ(cache.entries(), 1u);
  ASSERT_EQ(packet().passes.size(), 2u);
  EXPECT_TRUE(pass(0).skip);
  EXPECT_EQ(pass(0).colorAttachments[0].view.get(), pass(1).colorAttachments[0].view.get());
  EXPECT_EQ(pass(0).depthView.get(), pass(1).depthView.get());
  const uint64_t pair = gfx::offscreen_pair_bytes(
      {24, 8, uint32_t(WGPUTextureFormat_RGBA8Unorm), uint32_t(gpu::g_graphicsConfig.depthFormat)});
  EXPECT_EQ(cache.bytes(), pair);
  gfx::end_offscreen();
  end_frame();
}

// Catches a pair larger than the budget kept (the cache would hold more than
// its budget) or released before its pass is done with it.
TEST_F(OffscreenTest, OversizedPairIsEvictedAtOnceButStaysUsable) {
  OffscreenTargetCache& cache = gfx::offscreen_target_cache();
  gfx::OffscreenTargets targets = gfx::acquire_offscreen_targets(4096, 2100);  // 2 x 33.6 MB
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  ASSERT_NE(targets.color.texture, nullptr);
  ASSERT_NE(targets.depth.view, nullptr);
  EXPECT_EQ(wgpuTextureGetWidth(targets.color.texture), 4096u);
}

// Catches bytes not charged or not given back, the budget applied from the
// wrong end, and a hit that does not make its entry the most recent.
TEST(OffscreenTargetCache, BudgetEvictsTheLeastRecentlyUsed) {
  OffscreenTargetCache cache;
  // RGBA8 + Depth32Float at 2048 x 1536: 24 MiB a pair.
  const auto key = [](uint32_t width) {
    return OffscreenTargetKey{width, 1536, uint32_t(WGPUTextureFormat_RGBA8Unorm),
                              uint32_t(WGPUTextureFormat_Depth32Float)};
  };
  cache.insert_without_textures(key(2048));
  EXPECT_EQ(cache.bytes(), 24 * kMiB);
  cache.insert_without_textures(key(2049));
  (void)cache.acquire(key(2048));  // a hit: now the most recent (no texture is made)
  cache.insert_without_textures(key(2050));
  EXPECT_EQ(cache.entries(), 2u);
  EXPECT_TRUE(cache.contains(key(2048)));
  EXPECT_FALSE(cache.contains(key(2049)));
  EXPECT_TRUE(cache.contains(key(2050)));
  EXPECT_LE(cache.bytes(), OffscreenTargetCache::kBudgetBytes);
}

// Catches age eviction run every frame instead of every 16th, by the wrong
// age, or from the wrong end: an entry last used at counter 10 goes at 48.
TEST(OffscreenTargetCache, AgeEvictionRunsEverySixteenFramesAfterThirtyTwo) {
  OffscreenTargetCache cache;
  const OffscreenTargetKey old{8, 8, uint32_t(WGPUTextureFormat_RGBA8Unorm), uint32_t(WGPUTextureFormat_Depth32Float)};
  const OffscreenTargetKey young{16, 8, old.colorFormat, old.depthFormat};
  for (int i = 0; i < 10; ++i) cache.end_frame();
  cache.insert_without_textures(old);
  for (int i = 10; i < 40; ++i) cache.end_frame();
  cache.insert_without_textures(young);
  for (int i = 40; i < 47; ++i) cache.end_frame();
  EXPECT_EQ(cache.frame_counter(), 47u);
  EXPECT_TRUE(cache.contains(old));  // age 37, but 47 is no multiple of 16
  cache.end_frame();
  EXPECT_FALSE(cache.contains(old));
  EXPECT_TRUE(cache.contains(young));
  EXPECT_EQ(cache.entries(), 1u);
}

using OffscreenDeathTest = OffscreenTest;

// Catches a zero-sized offscreen target reaching WebGPU (a device error).
TEST_F(OffscreenDeathTest, ZeroSizedBeginIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(gfx::begin_frame());
  EXPECT_DEATH(
      {
        kestrel::log_config() = {};  // the fatal line goes to standard error
        gfx::begin_offscreen(0, 480);
      },
      "begin_offscreen requires nonzero dimensions \\(0x480\\)");
  end_frame();
}

// Catches host entry points that abort or change the frame on bad calls,
// and a resolve that loses its snapshot or leaves the EFB without a pass.
TEST_F(OffscreenTest, HostPassesRefuseMisuseAndResolveWithSnapshots) {
  gfx::SnapshotSet out;
  EXPECT_FALSE(gfx::create_pass(0, 4));
  EXPECT_FALSE(gfx::create_pass(4, 4));  // no frame
  EXPECT_FALSE(gfx::resolve_pass({true, false, false}, out));
  ASSERT_TRUE(gfx::begin_frame());
  ASSERT_TRUE(gfx::create_pass(8, 8));
  EXPECT_FALSE(gfx::create_pass(8, 8));  // nesting
  ASSERT_TRUE(gfx::resolve_pass({true, false, false}, out));
  EXPECT_FALSE(gfx::is_offscreen_active());
  ASSERT_NE(out.color.texture, nullptr);
  EXPECT_EQ(out.color.size.width, 8u);
  ASSERT_EQ(packet().passes.size(), 2u);
  EXPECT_FALSE(pass(0).skip);  // observed through its snapshot
  EXPECT_EQ(pass(0).passSnapshot.get(), out.color.texture);

  draw(3);
  ASSERT_TRUE(gfx::resolve_pass({true, false, false}, out));
  ASSERT_EQ(packet().passes.size(), 3u);
  EXPECT_TRUE(pass(1).sealed);
  EXPECT_EQ(out.color.size.width, kWidth);
  EXPECT_EQ(pass(2).label, "EFB");
  EXPECT_EQ(current(), 2u);
  EXPECT_TRUE(kestrel_test::LogCapture::get().contains("create_pass: invalid size 0x4"))
      << kestrel_test::LogCapture::get().dump();
  end_frame();
}

}  // namespace
