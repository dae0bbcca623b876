// Per-draw costs of GX draw recording and pipeline resolution: a draw recorded
// (merged into the previous one, or a command of its own), the uniform block
// built for a dirty draw, and the configuration taken and keyed when a draw
// re-resolves its pipeline. Each beside a copy of the same bytes, the floor it
// is compared with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/render_pass.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/staging_layout.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_data.h"
#include "kestrel/gx/draw_recording.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace {

using namespace kestrel::gx;
namespace gfx = kestrel::gfx;

// A lit, textured two-stage draw with fog: a block of about 2.5 KB.
void typical_state() {
  GXState& g = g_gxState;
  g = GXState{};
  g.vtxDesc[GX_VA_POS] = GX_INDEX16;
  g.vtxDesc[GX_VA_NRM] = GX_INDEX16;
  g.vtxDesc[GX_VA_TEX0] = GX_INDEX16;
  g.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  g.vtxFmts[0][GX_VA_NRM] = {GX_NRM_XYZ, GX_F32, 0};
  g.vtxFmts[0][GX_VA_TEX0] = {GX_TEX_ST, GX_F32, 0};
  g.numTevStages = 2;
  g.numTexGens = 2;
  g.numChans = 1;
  g.fogType = 2;
  g.channels[0].lightingEnabled = 1;
  g.channels[2].lightingEnabled = 1;
  for (int s = 0; s < 2; ++s) {
    TevStageConfig& t = g.tevStages[s];
    t.colorIn[0] = 15;
    t.colorIn[1] = 8;
    t.colorIn[2] = 10;
    t.colorIn[3] = s == 0 ? 15 : 0;
    t.alphaIn[3] = 5;
    t.texCoord = uint32_t(s);
    t.texMap = uint32_t(s);
    t.channel = GX_COLOR0A0;
  }
  g.texGens[0].src = 4;
  g.texGens[1].src = 5;
}

ShaderInfo typical_info() {
  typical_state();
  gfx::shared_resources()->limits.minUniformBufferOffsetAlignment = 256;  // as the devices here report
  PipelineConfig config;
  populate_pipeline_config(config, 0x90, 0);
  return build_shader_info(config.shaderConfig);
}

// A frame of one "EFB" pass, current for the recorder; nothing reaches a GPU.
// Its windows are fixed and touched once, as the frame cycle's mapped staging
// windows are: no growth or first-touch page faults inside the timing.
struct BenchFrame {
  gfx::detail::FramePacket packet;
  std::vector<uint8_t> vertexWindow = std::vector<uint8_t>(gfx::kVertexWindow.capacity);
  std::vector<uint8_t> uniformWindow = std::vector<uint8_t>(gfx::kUniformWindow.capacity);
  std::vector<uint8_t> indexWindow = std::vector<uint8_t>(gfx::kIndexWindow.capacity);
  std::vector<uint8_t> storageWindow = std::vector<uint8_t>(gfx::kStorageWindow.capacity);

  BenchFrame() { open(); }
  ~BenchFrame() {
    reset_draw_caches();
    gfx::detail::reset_recording();
  }
  // Starts the frame over before a window or the command list fills up.
  void recycle() {
    constexpr uint64_t kSlack = 64 * 1024;
    if (packet.vertices.size() + kSlack < vertexWindow.size() && packet.uniforms.size() + kSlack < uniformWindow.size() &&
        packet.indices.size() + kSlack < indexWindow.size() && packet.passes.back().commands.size() < 100000)
      return;
    reset_draw_caches();
    packet.passes.back().commands.clear();
    wrap_windows();
  }

 private:
  void wrap_windows() {
    packet.vertices = gfx::ByteBuffer(vertexWindow.data(), vertexWindow.size(), "Vertex window");
    packet.uniforms = gfx::ByteBuffer(uniformWindow.data(), uniformWindow.size(), "Uniform window");
    packet.indices = gfx::ByteBuffer(indexWindow.data(), indexWindow.size(), "Index window");
    packet.storage = gfx::ByteBuffer(storageWindow.data(), storageWindow.size(), "Storage window");
  }
  void open() {
    wrap_windows();
    gfx::detail::RecordingState& r = gfx::detail::recording();
    r = {};
    r.currentPacket = &packet;
    gfx::RenderPass& pass = packet.passes.emplace_back();
    pass.label = "EFB";
    pass.colorCount = 1;
    pass.colorAttachments[0].kind = gfx::RenderTargetKind_Main;
    pass.colorAttachments[0].size = {640, 480, 1};
    pass.commands.reserve(100000);
    r.currentPassIndex = 0;
  }
};

constexpr uint16_t kDrawVertices = 36;  // a cube as triangles, 12-byte positions

void position_only_state() {
  GXState& g = g_gxState;
  g = GXState{};
  g.vtxDesc[GX_VA_POS] = GX_DIRECT;
  g.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  g.numTevStages = 1;
  g.numChans = 1;
}

// One 36-vertex triangle draw recorded; `merged` keeps the state clean so each
// draw joins the previous command, else each one starts a command of its own
// (its pipeline and uniform block still cached).
void record_draws(benchmark::State& state, bool merged) {
  position_only_state();
  gfx::shared_resources()->limits.minUniformBufferOffsetAlignment = 256;
  const std::vector<uint8_t> vertices(kDrawVertices * 12, 0x3F);
  BenchFrame frame;
  for (auto _ : state) {
    frame.recycle();
    if (!merged) g_gxState.dirty |= kDirtyDrawData;
    push_draw_vertices(GX_DRAW_TRIANGLES, 0, kDrawVertices, {vertices.data(), vertices.size()});
  }
  state.counters["commands"] = double(frame.packet.passes.back().commands.size());
  state.SetBytesProcessed(state.iterations() * int64_t(vertices.size()));
}
void BM_RecordDrawMerged(benchmark::State& state) { record_draws(state, true); }
BENCHMARK(BM_RecordDrawMerged)->Unit(benchmark::kMicrosecond);
void BM_RecordDrawUnmerged(benchmark::State& state) { record_draws(state, false); }
BENCHMARK(BM_RecordDrawUnmerged)->Unit(benchmark::kMicrosecond);

// The floor: the draw's vertex bytes copied.
void BM_RecordDrawLimitMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kDrawVertices * 12, 0x3F), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(BM_RecordDrawLimitMemcpy)->Unit(benchmark::kMicrosecond);

// The per-draw Immediate block (64 bytes; this device offers 16 bytes of
// immediate data) pushed into the uniform window, as every recorded draw does:
// its cost and the window bytes one draw takes at the device's alignment.
void BM_ImmediateBlockPerDraw(benchmark::State& state) {
  gfx::shared_resources()->limits.minUniformBufferOffsetAlignment = 256;
  BenchFrame frame;
  Immediate immediate;
  for (auto _ : state) {
    frame.recycle();
    ++immediate.vtx_start;
    benchmark::DoNotOptimize(gfx::push_uniform(&immediate, sizeof(immediate)));
  }
  state.counters["window_bytes_per_draw"] = gfx::align_uniform_size(sizeof(immediate));
  state.SetBytesProcessed(state.iterations() * int64_t(sizeof(immediate)));
}
BENCHMARK(BM_ImmediateBlockPerDraw)->Unit(benchmark::kMicrosecond);

// The floor: the block copied.
void BM_ImmediateBlockLimitMemcpy(benchmark::State& state) {
  Immediate from, to;
  for (auto _ : state) {
    ++from.vtx_start;
    std::memcpy(&to, &from, sizeof(to));
    benchmark::DoNotOptimize(&to);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sizeof(from)));
}
BENCHMARK(BM_ImmediateBlockLimitMemcpy)->Unit(benchmark::kMicrosecond);

// The block written and pushed into a frame's uniform window, as a draw with
// the uniform dirty bit does.
void BM_BuildUniformPerDirtyDraw(benchmark::State& state) {
  const ShaderInfo info = typical_info();
  BenchFrame frame;
  for (auto _ : state) {
    frame.recycle();
    benchmark::DoNotOptimize(build_uniform(info));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(info.uniformSize));
  state.SetLabel("block " + std::to_string(info.uniformSize) + " bytes");
}
BENCHMARK(BM_BuildUniformPerDirtyDraw)->Unit(benchmark::kMicrosecond);

// The floor: the same number of bytes copied.
void BM_BuildUniformLimitMemcpy(benchmark::State& state) {
  const ShaderInfo info = typical_info();
  std::vector<uint8_t> from(info.uniformSize, 1), to(info.uniformSize);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(info.uniformSize));
}
BENCHMARK(BM_BuildUniformLimitMemcpy)->Unit(benchmark::kMicrosecond);

// What a draw that re-resolves spends before asking for its pipeline: the
// configuration taken from GXState, its shader info and the key hashed.
void BM_ReResolveConfigAndKey(benchmark::State& state) {
  typical_state();
  gfx::RenderTargetLayout layout;
  layout.colorCount = 1;
  layout.compute_hash();
  PipelineConfig config;
  for (auto _ : state) {
    populate_pipeline_config(config, 0x90, 0);
    benchmark::DoNotOptimize(build_shader_info(config.shaderConfig));
    const uint64_t hash = gfx::config_hash(gfx::ShaderType::GX, &config, sizeof(config));
    benchmark::DoNotOptimize(gfx::pipeline_key(hash, layout));
  }
}
BENCHMARK(BM_ReResolveConfigAndKey)->Unit(benchmark::kMicrosecond);

// The key alone: XXH3 over the 2776-byte configuration and the layout hash.
void BM_PipelineKeyHash(benchmark::State& state) {
  PipelineConfig config;
  gfx::RenderTargetLayout layout;
  layout.compute_hash();
  for (auto _ : state) {
    const uint64_t hash = gfx::config_hash(gfx::ShaderType::GX, &config, sizeof(config));
    benchmark::DoNotOptimize(gfx::pipeline_key(hash, layout));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sizeof(config)));
}
BENCHMARK(BM_PipelineKeyHash)->Unit(benchmark::kMicrosecond);

// The floor: the configuration copied once.
void BM_PipelineKeyLimitMemcpy(benchmark::State& state) {
  PipelineConfig from, to;
  for (auto _ : state) {
    std::memcpy(static_cast<void*>(&to), &from, sizeof(to));
    benchmark::DoNotOptimize(&to);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sizeof(from)));
}
BENCHMARK(BM_PipelineKeyLimitMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
