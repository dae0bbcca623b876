// Texture replacement: the cost of one content lookup as the texture cache
// makes it per resolve (a hit on a cached replacement, a miss among a
// thousand registered keys, a hit through the palette wildcard), and the
// frame-end drain's upload of a finished load, in MB/s beside memcpy's for
// the same bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/frame_cycle_core.h"
#include "bench/memcpy_rate.h"
#include "kestrel/config.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/texture/replacement_lookup.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace gfx = kestrel::gfx;
namespace texture = kestrel::texture;
using texture::TextureKey;

enum class Lookup { Hit, Miss, Wildcard };

constexpr uint32_t kRegisteredKeys = 1000;

// A thousand content keys of files never loaded (they are never looked up),
// plus one in-memory replacement under `key`.
std::vector<texture::RegistrationHandle> register_keys(const TextureKey& key, const std::vector<uint8_t>& texels) {
  std::vector<texture::RegistrationHandle> handles;
  for (uint64_t i = 0; i < kRegisteredKeys; ++i) {
    const TextureKey other{0x1000 + i, 0, 64, 64, GX_TF_RGB565, 0};
    handles.push_back(texture::register_file(other, "/nonexistent/" + texture::dump_file_name(other) + ".png", 0));
  }
  const texture::InMemoryImage image{texels.data(), texels.size(), 8, 8, 1, GX_TF_RGBA8, {}};
  handles.push_back(texture::register_memory(key, image, 0));
  return handles;
}

void lookup_per_resolve(benchmark::State& state, Lookup kind) {
  qvbench::Core* core = qvbench::Core::get();
  if (!core || !gfx::begin_frame()) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  const std::vector<uint8_t> texels(256, 0x7F);  // RGBA8 8x8
  const TextureKey looked{0xABCDEF, 0x1234, 8, 8, GX_TF_C8, 1};
  TextureKey registered = looked;
  if (kind == Lookup::Wildcard) registered.paletteHash = texture::kAnyPalette;
  if (kind == Lookup::Miss) registered.textureHash = 0x5EED;
  const auto handles = register_keys(registered, texels);
  const kestrel::gx::LoadedTexObj object{};
  benchmark::DoNotOptimize(texture::lookup_content_key(object, looked));  // makes the hit's texture
  for (auto _ : state) {
    const texture::ReplacementLookupResult result = texture::lookup_content_key(object, looked);
    benchmark::DoNotOptimize(result.texture.get());
    if (result.found == (kind == Lookup::Miss)) {
      state.SkipWithError("unexpected lookup result");
      break;
    }
  }
  texture::unregister_handles(handles);
  core->end_frame();
  gfx::render_worker::flush();
  state.SetLabel(fmt::format("one resolve among {} registered keys", kRegisteredKeys + 1));
}

void BM_ReplacementLookupHit(benchmark::State& state) { lookup_per_resolve(state, Lookup::Hit); }
BENCHMARK(BM_ReplacementLookupHit);
void BM_ReplacementLookupMiss(benchmark::State& state) { lookup_per_resolve(state, Lookup::Miss); }
BENCHMARK(BM_ReplacementLookupMiss);
void BM_ReplacementLookupWildcard(benchmark::State& state) { lookup_per_resolve(state, Lookup::Wildcard); }
BENCHMARK(BM_ReplacementLookupWildcard);

// One finished full load of a side x side RGBA8 DDS per iteration, uploaded
// by the drain; loading and frame ends are not timed.
void BM_ReplacementDrainUpload(benchmark::State& state) {
  qvbench::Core* core = qvbench::Core::get();
  if (!core || !gfx::begin_frame()) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  const auto side = uint32_t(state.range(0));
  const qvtest::TempDir folder;
  const fs::path path = folder / fmt::format("replacement-{}.dds", side);
  const std::vector<uint8_t> pixels(size_t{side} * side * 4, 0x5A);
  if (!gfx::write_dds_rgba8(path, side, side, pixels)) {
    state.SkipWithError("cannot write the DDS");
    return;
  }
  const TextureKey key{0xD0D0, 0, side, side, GX_TF_RGBA8, 0};
  texture::RegistrationHandle handle;
  uint64_t bytes = 0;
  std::chrono::duration<double> draining{0};
  for (auto _ : state) {
    state.PauseTiming();
    texture::unregister(handle);
    handle = texture::register_file(key, path, 0);
    texture::lookup_content_key(kestrel::gx::LoadedTexObj{}, key);  // queues the full load
    if (!texture::wait_until_loaded(handle.id, 2, 60000)) {  // its preview (none fits) and its full load
      state.SkipWithError("the load did not finish");
      break;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const texture::ReplacementUploadStats stats = texture::process_loaded();
    draining += std::chrono::steady_clock::now() - start;
    bytes += stats.bytesUploaded;
    state.PauseTiming();
    core->end_frame();
    if (!gfx::begin_frame()) {
      state.SkipWithError("begin_frame failed");
      break;
    }
    state.ResumeTiming();
  }
  texture::unregister(handle);
  core->end_frame();
  gfx::render_worker::flush();
  state.SetBytesProcessed(int64_t(bytes));
  const double rate = double(bytes) / draining.count();
  const double ceiling = qvbench::memcpy_bytes_per_second(pixels.size(), bytes);
  state.SetLabel(fmt::format("{:.0f} MB/s uploaded at the drain, memcpy {:.0f} MB/s ({:.1f}%)", rate / 1e6,
                             ceiling / 1e6, 100.0 * rate / ceiling));
}
BENCHMARK(BM_ReplacementDrainUpload)->Arg(256)->Arg(1024)->UseRealTime()->Iterations(20);

}  // namespace
