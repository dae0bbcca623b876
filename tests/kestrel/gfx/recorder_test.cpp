// The recorder on a real device (lavapipe): the first pass of a frame, command
// recording, EFB copies with their clears and continuation passes, readback
// jobs, and the pixels the passes give when encoded as the frame executor will.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "kestrel/gfx/readback_job.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/viewport_mode.h"
#include "tests/kestrel/gfx/recording_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;
namespace gx = kestrel::gx;
using gfx::Command;
using gfx::CommandType_Draw;
using gfx::CommandType_SetScissor;
using gfx::CommandType_SetViewport;
using gfx::RenderPass;
using kestrel_test::LogCapture;


class RecorderTest : public kestrel_test::RecordingFixture {
 protected:
  static const Command& command(size_t passIndex, size_t i) { return pass(passIndex).commands.at(i); }
};

bool same_viewport(const Command& c, std::initializer_list<float> v) {
  return c.type == CommandType_SetViewport && std::equal(v.begin(), v.end(), &c.payload.viewport.x);
}
bool same_scissor(const Command& c, std::initializer_list<uint32_t> s) {
  return c.type == CommandType_SetScissor && std::equal(s.begin(), s.end(), &c.payload.scissor.x);
}

gfx::EfbClearData clear_data(const Command& c) {
  gfx::EfbClearData data;
  std::memcpy(&data, c.payload.draw.data, sizeof(data));
  return data;
}

// Catches a first pass that does not clear to the GX clear values (depth is
// reversed: the console's far 0xFFFFFF clears to 0) or starts without the
// frame's viewport and scissor (a scissor reaching left of the target is cut).
// The logical values in Native mode: the frame maps them, unscaled here.
TEST_F(RecorderTest, FirstPassClearsToTheGxValuesAndStartsWithTheirViewport) {
  gx::GXState& g = gx::g_gxState;
  const float clear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  std::copy(clear, clear + 4, g.clearColor);
  g.clearDepth = 0xFFFFFF;
  g.viewportMode = gx::Native;
  g.viewport = {10, 20, 30, 25, 0, 1};
  g.scissor = {-5, 4, 40, 30};
  ASSERT_TRUE(gfx::begin_frame());
  const RenderPass& first = pass(0);
  EXPECT_EQ(first.label, "EFB");
  ASSERT_EQ(first.colorCount, 1u);
  const gfx::ColorAttachment& color = first.colorAttachments[0];
  EXPECT_EQ(color.kind, gfx::RenderTargetKind_Main);
  EXPECT_EQ(color.view.get(), gpu::g_renderTexture.view);
  EXPECT_EQ(color.size.width, kWidth);
  EXPECT_TRUE(color.clear);
  EXPECT_EQ(color.clearColor, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_TRUE(first.clearDepth);
  EXPECT_EQ(first.depthClearValue, 0.0f);
  EXPECT_EQ(first.depthView.get(), gpu::g_depthTexture.view);
  EXPECT_EQ(first.copySourceView.get(), gpu::g_renderTexture.view);  // single-sampled
  ASSERT_EQ(first.commands.size(), 2u);
  EXPECT_TRUE(same_viewport(first.commands[0], {10, 20, 30, 25, 0, 1}));
  EXPECT_TRUE(same_scissor(first.commands[1], {0, 4, 35, 30}));
  end_frame();
}

// Catches viewport or scissor commands recorded again without a change (a
// command per draw) and a NaN viewport taken as unchanged.
TEST_F(RecorderTest, ViewportAndScissorAreRecordedOnlyWhenTheyChange) {
  ASSERT_TRUE(gfx::begin_frame());
  const float* start = gfx::detail::recording().viewportState;
  const float same[6] = {start[0], start[1], start[2], start[3], start[4], start[5]};
  gfx::record_viewport(same);
  const float moved[6] = {1, 2, 3, 4, 0, 1};
  gfx::record_viewport(moved);
  gfx::record_viewport(moved);
  const float nan[6] = {std::numeric_limits<float>::quiet_NaN(), 0, 10, 10, 0, 1};
  gfx::record_viewport(nan);
  gfx::record_viewport(nan);
  const uint32_t scissor[4] = {1, 1, 5, 5};
  gfx::record_scissor(scissor);
  gfx::record_scissor(scissor);
  const std::vector<Command>& commands = pass(0).commands;
  ASSERT_EQ(commands.size(), 2u + 4u);
  EXPECT_TRUE(same_viewport(commands[2], {1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(commands[3].type, CommandType_SetViewport);
  EXPECT_EQ(commands[4].type, CommandType_SetViewport);
  EXPECT_TRUE(same_scissor(commands[5], {1, 1, 5, 5}));
  end_frame();
}

// Catches commands that reach a sealed pass, or count as draws, after `finish`.
TEST_F(RecorderTest, CommandsAfterFinishAreDroppedWithAWarning) {
  ASSERT_TRUE(gfx::begin_frame());
  gfx::finish();
  const float viewport[6] = {1, 1, 1, 1, 0, 1};
  gfx::record_viewport(viewport);
  gfx::push_clear_draw({});
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gfx Dropping command SetViewport")) << LogCapture::get().dump();
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gfx Dropping command Draw"));
  EXPECT_EQ(pass(0).commands.size(), 2u);
  gfx::end_frame(submit_job());
  gfx::render_worker::flush();
  EXPECT_EQ(gfx::last_frame_stats()->drawCount, 0u);
}

struct PlanCase {
  const char* name;
  int32_t rect[4];
  bool color, alpha, depth;
  bool full, loadClear, draw;
  uint8_t drawColor, drawAlpha, drawDepth;
  int32_t clamped[4];
};

// Catches clears applied twice (by load op and by draw), lost (a partial or
// colour-only clear with no draw), or drawn outside the target.
TEST(EfbCopyClears, LoadOpsCoverWholeTargetsAndDrawsTheRest) {
  const PlanCase cases[] = {
      {"whole, all", {0, 0, 64, 48}, true, true, true, true, true, false, 0, 0, 0, {0, 0, 64, 48}},
      {"whole, colour and alpha", {0, 0, 64, 48}, true, true, false, true, true, false, 0, 0, 0, {0, 0, 64, 48}},
      {"whole, colour only", {0, 0, 64, 48}, true, false, false, true, false, true, 1, 0, 0, {0, 0, 64, 48}},
      {"whole, alpha only", {0, 0, 64, 48}, false, true, false, true, false, true, 0, 1, 0, {0, 0, 64, 48}},
      {"whole, depth only", {0, 0, 64, 48}, false, false, true, true, false, false, 0, 0, 0, {0, 0, 64, 48}},
      {"whole, none", {0, 0, 64, 48}, false, false, false, true, false, false, 0, 0, 0, {0, 0, 64, 48}},
      {"part, all", {10, 10, 20, 20}, true, true, true, false, false, true, 1, 1, 1, {10, 10, 20, 20}},
      {"part, depth only", {10, 10, 20, 20}, false, false, true, false, false, true, 0, 0, 1, {10, 10, 20, 20}},
      {"part, none", {10, 10, 20, 20}, false, false, false, false, false, false, 0, 0, 0, {10, 10, 20, 20}},
      {"beyond the top-left", {-10, -5, 30, 30}, true, true, false, false, false, true, 1, 1, 0, {0, 0, 20, 25}},
      {"beyond the bottom-right", {50, 40, 100, 100}, true, true, false, false, false, true, 1, 1, 0, {50, 40, 14, 8}},
      {"outside", {100, 100, 10, 10}, true, true, true, false, false, false, 1, 1, 1, {64, 48, 0, 0}},
      {"whole by overreach", {-1, -1, 100, 100}, true, true, true, true, true, false, 0, 0, 0, {0, 0, 64, 48}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const gfx::detail::CopyClearPlan plan = gfx::detail::plan_copy_clears(c.rect, 64, 48, c.color, c.alpha, c.depth);
    EXPECT_EQ(plan.full, c.full);
    EXPECT_EQ(plan.loadClear, c.loadClear);
    EXPECT_EQ(plan.clearDraw, c.draw);
    EXPECT_TRUE(std::equal(c.clamped, c.clamped + 4, plan.rect));
    if (c.draw) {
      EXPECT_EQ(plan.config.version, 5u);
      EXPECT_EQ(plan.config.clearColor, c.drawColor);
      EXPECT_EQ(plan.config.clearAlpha, c.drawAlpha);
      EXPECT_EQ(plan.config.clearDepth, c.drawDepth);
    }
  }
}

// Catches an EFB copy that leaves its pass open or unposted, loses the copy's
// fields or uniform block, or opens a next pass that clears by load op what
// it should load, or runs a clear draw under a stale viewport.
TEST_F(RecorderTest, EfbCopySealsThePassAndTheNextPassAppliesItsClears) {
  ASSERT_TRUE(gfx::begin_frame());
  const uint8_t record[120] = {7};
  gfx::push_gx_draw(record, sizeof(record));
  ASSERT_NE(gfx::last_gx_draw(), nullptr);
  EXPECT_EQ(gfx::last_gx_draw()[0], 7);

  const int32_t whole[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  const float green[4] = {0, 1, 0, 1};
  gfx::record_efb_copy(nullptr, whole, true, true, true, green, 0.5f, 0x28, 2);
  ASSERT_EQ(packet().passes.size(), 2u);
  const RenderPass& copied = pass(0);
  EXPECT_TRUE(copied.sealed);
  EXPECT_EQ(copied.copyFormat, 0x28u);
  EXPECT_EQ(copied.pixelFormat, 2u);
  EXPECT_EQ(packet().ops.size(), 1u);
  ASSERT_EQ(copied.copyUniform.size, 32u);
  float rect[4];
  uint32_t convert[4];
  std::memcpy(rect, packet().uniforms.data() + copied.copyUniform.offset, 16);
  std::memcpy(convert, packet().uniforms.data() + copied.copyUniform.offset + 16, 16);
  EXPECT_EQ(std::vector<float>(rect, rect + 4), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(std::vector<uint32_t>(convert, convert + 4), (std::vector<uint32_t>{1, 0, 0, 0}));

  const RenderPass& next = pass(1);
  EXPECT_EQ(next.label, "EFB");
  EXPECT_FALSE(next.sealed);
  EXPECT_TRUE(next.colorAttachments[0].clear);
  EXPECT_EQ(next.colorAttachments[0].clearColor, (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_TRUE(next.clearDepth);
  EXPECT_EQ(next.depthClearValue, 0.5f);
  ASSERT_EQ(next.commands.size(), 2u);  // no clear draw: the load ops clear
  EXPECT_EQ(gfx::last_gx_draw(), nullptr);

  // A partial copy with clears: the pass after it loads, and a clear draw runs
  // before the frame's viewport and scissor are set again.
  const int32_t part[4] = {8, 4, 16, 12};
  const float blue[4] = {0, 0, 1, 1};
  gfx::record_efb_copy(nullptr, part, true, false, true, blue, 0.25f, 6, 1);
  const RenderPass& after = pass(2);
  EXPECT_FALSE(after.colorAttachments[0].clear);
  EXPECT_FALSE(after.clearDepth);
  ASSERT_EQ(after.commands.size(), 3u);
  EXPECT_EQ(after.commands[0].type, CommandType_Draw);
  EXPECT_TRUE(after.hasDraws);
  const gfx::EfbClearData clear = clear_data(after.commands[0]);
  EXPECT_EQ((std::vector<int32_t>{clear.x, clear.y, clear.width, clear.height}),
            (std::vector<int32_t>{8, 4, 16, 12}));
  EXPECT_EQ(clear.color[2], 1.0);
  EXPECT_EQ(clear.depth, 0.25f);
  EXPECT_EQ(after.commands[1].type, CommandType_SetViewport);
  EXPECT_EQ(after.commands[2].type, CommandType_SetScissor);
  EXPECT_EQ(gfx::last_gx_draw(), nullptr);  // the clear is not a GX draw to merge into
  end_frame();
  gfx::render_worker::flush();
  EXPECT_EQ(gfx::last_frame_stats()->drawCount, 2u);
}

// Catches a readback of the EFB that does not see what the current pass drew
// (the pass must be stored first) and one that splits a pass that did nothing.
TEST_F(RecorderTest, EfbReadbackSealsOnlyAPassThatDidWork) {
  ASSERT_TRUE(gfx::begin_frame());
  auto first = std::make_shared<gfx::readback::Job>();
  ASSERT_TRUE(gfx::readback::push_job(first, true));  // the first pass clears
  EXPECT_EQ(first->colorView.get(), gpu::g_renderTexture.view);
  EXPECT_EQ(first->depthView.get(), gpu::g_depthTexture.view);
  ASSERT_EQ(packet().passes.size(), 2u);
  EXPECT_TRUE(pass(0).sealed);
  EXPECT_FALSE(pass(1).colorAttachments[0].clear);

  ASSERT_TRUE(gfx::readback::push_job(std::make_shared<gfx::readback::Job>(), true));
  EXPECT_EQ(packet().passes.size(), 2u);  // the continuation did nothing yet
  EXPECT_FALSE(gfx::readback::push_job(nullptr, true));
  gfx::detail::recording().offscreenActive = true;
  EXPECT_FALSE(gfx::readback::push_job(std::make_shared<gfx::readback::Job>(), true));
  gfx::detail::recording().offscreenActive = false;

  const std::deque<gfx::detail::Op>& ops = packet().ops;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, gfx::detail::OpKind_RenderPass);
  EXPECT_EQ(ops[1].kind, gfx::detail::OpKind_ReadbackJob);
  EXPECT_EQ(ops[2].kind, gfx::detail::OpKind_ReadbackJob);
  EXPECT_EQ(gfx::readback::recording_target_info().width, kWidth);
  end_frame();
  EXPECT_FALSE(gfx::readback::recording_target_info().recording);
}

// Catches a layout that pipelines for the pass would not match: the pass's
// layout must hash as the EFB layout, and the size must be the pass's.
TEST_F(RecorderTest, CurrentLayoutAndSizeAreThoseOfThePass) {
  ASSERT_TRUE(gfx::begin_frame());
  const gfx::RenderTargetLayout layout = gfx::current_render_target_layout();
  EXPECT_EQ(layout.hash, gfx::efb_render_target_layout().hash);
  EXPECT_EQ(layout.depthFormat, uint32_t(WGPUTextureFormat_Depth32Float));
  EXPECT_EQ(gfx::current_render_target_size().width, kWidth);
  EXPECT_EQ(gfx::current_render_target_size().height, kHeight);
  end_frame();
}

// Catches `finish` writing its uniform headroom past a full window (guest data
// fills it): it must drop with the window's error instead.
TEST_F(RecorderTest, FinishDropsItsHeadroomWhenTheUniformWindowIsFull) {
  ASSERT_TRUE(gfx::begin_frame());
  const uint64_t filled = gfx::kUniformWindow.capacity - 100;
  ASSERT_NE(packet().uniforms.allocate(filled), gfx::BufferRange{});
  gfx::finish();
  EXPECT_EQ(packet().uniforms.size(), filled);
  EXPECT_TRUE(LogCapture::get().contains("Uniform window: ")) << LogCapture::get().dump();
  EXPECT_TRUE(pass(0).sealed);
  gfx::end_frame(submit_job());
}

// Encodes the sealed passes as the frame executor does (attachments by their
// load ops) and each pass's EFB copy as a plain texture copy into `copies`.
void encode_passes(WGPUCommandEncoder encoder, const std::deque<RenderPass>& passes,
                   const std::vector<WGPUTexture>& copies) {
  size_t copy = 0;
  for (const RenderPass& p : passes) {
    ASSERT_TRUE(p.sealed);
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    const gfx::ColorAttachment& a = p.colorAttachments[0];
    color.view = a.view.get();
    color.resolveTarget = a.resolveTarget.get();
    color.loadOp = a.clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {a.clearColor[0], a.clearColor[1], a.clearColor[2], a.clearColor[3]};
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = p.depthView.get();
    depth.depthLoadOp = p.clearDepth ? WGPULoadOp_Clear : WGPULoadOp_Load;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = p.depthClearValue;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = p.colorCount;
    desc.colorAttachments = &color;
    desc.depthStencilAttachment = &depth;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    if (p.copyUniform.size == 0) continue;
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = p.copySourceTexture.get();
    from.origin = {uint32_t(p.copyRect[0]), uint32_t(p.copyRect[1]), 0};
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = copies.at(copy++);
    const WGPUExtent3D size{uint32_t(p.copyRect[2]), uint32_t(p.copyRect[3]), 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &size);
  }
}

bool all_texels(const std::vector<uint8_t>& texels, std::array<uint8_t, 4> rgba) {
  if (texels.empty()) return false;
  for (size_t i = 0; i < texels.size(); i += 4) {
    if (!std::equal(rgba.begin(), rgba.end(), texels.begin() + i)) return false;
  }
  return true;
}

// Catches pass records that do not give the EFB the console shows: the first
// pass's clear, a copy's clear by load op, a readback's continuation that
// loads instead of clearing, and copies taken from the right texture and place.
TEST_F(RecorderTest, PassesClearLoadAndCopyTheEfbAsRecorded) {
  const float red[4] = {1, 0, 0, 1};
  std::copy(red, red + 4, gx::g_gxState.clearColor);
  ASSERT_TRUE(gfx::begin_frame());
  const int32_t whole[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  const float green[4] = {0, 1, 0, 1};
  gfx::record_efb_copy(nullptr, whole, true, true, false, green, 1.0f, 6, 1);
  ASSERT_TRUE(gfx::readback::push_job(std::make_shared<gfx::readback::Job>(), true));
  const int32_t part[4] = {8, 4, 16, 12};
  gfx::record_efb_copy(nullptr, part, false, false, false, green, 1.0f, 6, 1);
  gfx::finish();
  gfx::render_worker::flush();
  ASSERT_EQ(packet().passes.size(), 4u);

  const std::vector<WGPUTexture> copies = {make_texture(kWidth, kHeight), make_texture(16, 12)};
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
  encode_passes(encoder, packet().passes, copies);
  ASSERT_TRUE(device_->submit(encoder));
  wgpuCommandEncoderRelease(encoder);
  EXPECT_TRUE(all_texels(device_->read_rgba8(copies[0], kWidth, kHeight), {255, 0, 0, 255}));
  EXPECT_TRUE(all_texels(device_->read_rgba8(copies[1], 16, 12), {0, 255, 0, 255}));
  EXPECT_TRUE(all_texels(device_->read_rgba8(gpu::g_renderTexture.texture, kWidth, kHeight), {0, 255, 0, 255}));
  gfx::end_frame(submit_job());
  for (WGPUTexture texture : copies) wgpuTextureRelease(texture);
}

// Catches a sealed pass that still takes commands: the executor may already
// be encoding it.
TEST(RecorderContract, AppendingToASealedPassIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gfx::detail::FramePacket packet;
        packet.passes.emplace_back().sealed = true;
        gfx::detail::recording().currentPacket = &packet;
        gfx::detail::recording().currentPassIndex = 0;
        gfx::append_command(CommandType_SetViewport, {});
      },
      "Attempted to append command SetViewport to sealed render pass 0");
}

}  // namespace
