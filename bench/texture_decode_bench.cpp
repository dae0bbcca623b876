// GX texture decoding speed, single thread: Mtexel/s per format for one
// 1024x1024 level and for its 11-level chain, each beside memcpy of the same
// output size (the memory-bandwidth ceiling). The decode figures include the
// one zero-filled allocation per output, as the texture cache pays it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace {

using namespace kestrel::gfx;

constexpr uint32_t kSize = 1024;
constexpr uint32_t kChainLevels = 11;

std::vector<uint8_t> random_bytes(uint64_t n) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

void set_counters(benchmark::State& state, uint64_t texels, uint64_t outBytes) {
  state.counters["Mtexel/s"] =
      benchmark::Counter(static_cast<double>(texels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outBytes));
}

void decode(benchmark::State& state, uint32_t format, uint32_t levels, bool plain) {
  const auto data = random_bytes(kestrel::gx::gx_texture_size(format, kSize, kSize, levels));
  uint64_t outBytes = 0;
  for (auto _ : state) {
    ConvertedTexture out = plain ? reference::convert_texture(format, kSize, kSize, levels, data, {})
                                 : convert_texture(format, kSize, kSize, levels, data, {});
    benchmark::DoNotOptimize(out.data.data());
    outBytes = out.data.size();
  }
  set_counters(state, texel_count(kSize, kSize, levels), outBytes);
}

void decode_paletted(benchmark::State& state, uint32_t levels) {
  const auto data = random_bytes(kestrel::gx::gx_texture_size(GX_TF_C8, kSize, kSize, levels));
  const auto palette = random_bytes(512);
  uint64_t outBytes = 0;
  for (auto _ : state) {
    ConvertedTexture out = convert_paletted_texture(GX_TF_C8, kSize, kSize, levels, data, GX_TL_RGB5A3, 256, palette);
    benchmark::DoNotOptimize(out.data.data());
    outBytes = out.data.size();
  }
  set_counters(state, texel_count(kSize, kSize, levels), outBytes);
}

// The ceiling: copying the decoder's output size between two warm buffers.
void copy_output(benchmark::State& state, uint32_t bytesPerTexel, uint32_t levels) {
  const uint64_t texels = texel_count(kSize, kSize, levels);
  std::vector<uint8_t> src = random_bytes(texels * bytesPerTexel);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  set_counters(state, texels, src.size());
}

struct Format {
  const char* name;
  uint32_t value;
};
constexpr Format kFormats[] = {
    {"I4", GX_TF_I4},         {"I8", GX_TF_I8},         {"IA4", GX_TF_IA4},        {"IA8", GX_TF_IA8},
    {"RGB565", GX_TF_RGB565}, {"RGB5A3", GX_TF_RGB5A3}, {"RGBA8", GX_TF_RGBA8},    {"CMPR", GX_TF_CMPR},
    {"C4", GX_TF_C4},         {"C8", GX_TF_C8},         {"C14X2", GX_TF_C14X2},    {"R8_PC", GX_TF_R8_PC},
    {"RG8_PC", GX_TF_RG8_PC}, {"BC1_PC", GX_TF_BC1_PC},
};

const bool kRegistered = [] {
  for (uint32_t levels : {1u, kChainLevels}) {
    const std::string shape = levels == 1 ? "/1024x1024" : "/1024x1024_11mips";
    benchmark::RegisterBenchmark(("TexDecode/memcpy_rgba8" + shape).c_str(), copy_output, 4u, levels);
    benchmark::RegisterBenchmark(("TexDecode/memcpy_r16" + shape).c_str(), copy_output, 2u, levels);
    for (const Format& f : kFormats) {
      benchmark::RegisterBenchmark(("TexDecode/" + std::string(f.name) + shape).c_str(), decode, f.value, levels,
                                   false);
    }
    benchmark::RegisterBenchmark(("TexDecode/C8_RGB5A3_palette_expand" + shape).c_str(), decode_paletted, levels);
  }
  // The plain per-texel decoders, for the gain of the tile walkers.
  for (uint32_t format : {GX_TF_RGBA8, GX_TF_CMPR, GX_TF_I4}) {
    benchmark::RegisterBenchmark(("TexDecode/plain_" + fmt::format("{}", static_cast<GXTexFmt>(format)) + "/1024x1024").c_str(),
                                 decode, format, 1u, true);
  }
  return true;
}();

}  // namespace
