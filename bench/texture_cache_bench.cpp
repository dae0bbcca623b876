// Guest texel bytes through the GX texture cache: a miss (hashed, decoded on
// the CPU and staged for upload into a new texture) and a hit (hashed and
// found by content), in MB/s of guest bytes; each label prints the rate beside
// memcpy's for the same bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/frame_cycle_core.h"
#include "bench/memcpy_rate.h"
#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;

std::vector<uint8_t> texels_of(uint32_t side) {
  std::vector<uint8_t> bytes(size_t(gx::gx_texture_size(GX_TF_RGB565, side, side, 1)));
  std::mt19937 rng(side);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// Binds map 0 once per iteration; a miss changes the texels first.
void bind_through_cache(benchmark::State& state, bool miss) {
  qvbench::Core* core = qvbench::Core::get();
  if (!core || !gfx::begin_frame()) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  const auto side = uint32_t(state.range(0));
  std::vector<uint8_t> texels = texels_of(side);
  gx::g_gxState = gx::GXState{};
  gx::LoadedTexObj& slot = gx::g_gxState.texObjs[0];
  slot.data = uintptr_t(texels.data());
  slot.width = slot.height = side;
  slot.format = GX_TF_RGB565;
  gx::ShaderInfo info;
  info.sampledTextureMask = 1;
  uint64_t serial = 0;
  gx::bind_textures(info);  // the first texture, and the device's first-use costs
  std::chrono::duration<double> binding{0};
  for (auto _ : state) {
    if (gfx::get_current_packet()->textureStaging.size() + 8 * texels.size() > (16u << 20)) {
      state.PauseTiming();  // room in the staging window for the next upload
      core->end_frame();
      if (!gfx::begin_frame()) {
        state.SkipWithError("begin_frame failed");
        return;
      }
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    if (miss) std::memcpy(texels.data(), &++serial, sizeof(serial));
    gx::mark_textures_dirty();
    gx::bind_textures(info);
    benchmark::DoNotOptimize(gx::g_gxState.textureBindings[0].texture.get());
    binding += std::chrono::steady_clock::now() - start;
  }
  core->end_frame();
  gfx::render_worker::flush();
  gx::clear_texture_cache();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(texels.size()));
  const double rate = double(state.iterations()) * double(texels.size()) / binding.count();
  const double ceiling = qvbench::memcpy_bytes_per_second(texels.size(), state.iterations() * texels.size());
  state.SetLabel(fmt::format("{:.0f} MB/s of guest bytes, memcpy {:.0f} MB/s ({:.1f}%)", rate / 1e6, ceiling / 1e6,
                             100.0 * rate / ceiling));
}

void BM_TextureCacheMiss(benchmark::State& state) { bind_through_cache(state, true); }
BENCHMARK(BM_TextureCacheMiss)->Arg(256)->Arg(1024)->UseRealTime();

void BM_TextureCacheHit(benchmark::State& state) { bind_through_cache(state, false); }
BENCHMARK(BM_TextureCacheHit)->Arg(256)->Arg(1024)->UseRealTime();

// The same guest bytes copied once, as Google Benchmark times it.
void BM_TextureBytesMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> texels = texels_of(uint32_t(state.range(0)));
  std::vector<uint8_t> copy(texels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), texels.data(), texels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(texels.size()));
}
BENCHMARK(BM_TextureBytesMemcpy)->Arg(256)->Arg(1024);

}  // namespace
