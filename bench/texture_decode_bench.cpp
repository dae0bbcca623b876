// GX texture decoding speed, single thread: Mtexel/s per format for one
// 1024x1024 level and for its 11-level chain, and for single levels that fit
// in L2 (256, 64 and 32 texels square: most of a game's textures), each
// labelled with memcpy's rate for the same output bytes (the bandwidth
// ceiling at that size), copied as many times as the row decoded, just after
// it. A small level should decode at least as many texels a second as the
// 1024x1024 one. Decode figures
// include the one allocation per output and, for chains of colour formats,
// the hand-made mip scoring, as the texture cache pays them. The colour
// formats run on random texels and on opaque, smooth ones like painted art,
// where per-texel branches would go the same way for long runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/memcpy_rate.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace {

using namespace kestrel::gfx;

constexpr uint32_t kSize = 1024;
constexpr uint32_t kChainLevels = 11;
constexpr uint32_t kSmallSizes[] = {256, 64, 32};

std::vector<uint8_t> random_bytes(uint64_t n) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Opaque texels that change slowly along the storage order.
std::vector<uint8_t> smooth_opaque_bytes(uint32_t format, uint64_t n) {
  std::vector<uint8_t> out(n);
  const auto word = [&](uint64_t i, uint32_t w) {
    out[i] = static_cast<uint8_t>(w >> 8);
    if (i + 1 < n) out[i + 1] = static_cast<uint8_t>(w);
  };
  for (uint64_t i = 0; i < n; i += 2) {
    const auto k = static_cast<uint32_t>(i / 2);  // texel (or byte pair) number
    const uint32_t r = (k >> 7) & 31, g = (k >> 5) & 63, b = (k >> 9) & 31;
    switch (format) {
      case GX_TF_IA4: word(i, 0xF0F0 | ((k >> 6) & 15) << 8 | ((k >> 6) & 15)); break;
      case GX_TF_IA8: word(i, 0xFF00 | ((k >> 4) & 0xFF)); break;
      case GX_TF_RGB565: word(i, r << 11 | g << 5 | b); break;
      case GX_TF_RGB5A3: word(i, 0x8000 | r << 10 | (g >> 1) << 5 | b); break;
      case GX_TF_RGBA8:  // 64-byte tiles: (A, R) pairs, then (G, B) pairs
        word(i, (i % 64) < 32 ? 0xFF00 | ((k >> 6) & 0xFF) : ((k >> 5) & 0xFF) << 8 | ((k >> 8) & 0xFF));
        break;
      case GX_TF_CMPR:  // 8-byte blocks: colour 0 above colour 1 (opaque), then indices
        if (i % 8 == 0) word(i, 0x8410 + ((k >> 6) & 0x3FF));
        else if (i % 8 == 2) word(i, 0x4208 + ((k >> 6) & 0x3FF));
        else word(i, 0x1B1B + ((k >> 10) & 0x0101));
        break;
      default: word(i, ((k >> 4) & 0xFF) * 0x0101); break;  // intensities
    }
  }
  return out;
}

// Counters for tools, and a label that reads as the figure asked for:
// Mtexel/s and its share of what memcpy reaches for the same output bytes.
void report(benchmark::State& state, uint64_t texels, uint64_t outBytes, std::chrono::duration<double> took) {
  state.counters["texels"] = benchmark::Counter(static_cast<double>(texels), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outBytes));
  const double rate = static_cast<double>(texels) * static_cast<double>(state.iterations()) / took.count();
  const double ceiling = qvbench::memcpy_bytes_per_second(outBytes, state.iterations() * outBytes) /
                         static_cast<double>(outBytes) * static_cast<double>(texels);
  state.SetLabel(fmt::format("{:.0f} Mtexel/s, memcpy {:.0f} Mtexel/s ({:.0f}%)", rate / 1e6, ceiling / 1e6,
                             100.0 * rate / ceiling));
}

// Times the loop body; the label needs the wall time of the whole loop.
template <typename Body>
void timed_loop(benchmark::State& state, uint64_t texels, Body body) {
  uint64_t outBytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) outBytes = body();
  report(state, texels, outBytes, std::chrono::steady_clock::now() - start);
}

void decode(benchmark::State& state, uint32_t format, uint32_t size, uint32_t levels, bool plain, bool smooth) {
  const uint64_t inBytes = kestrel::gx::gx_texture_size(format, size, size, levels);
  const auto data = smooth ? smooth_opaque_bytes(format, inBytes) : random_bytes(inBytes);
  timed_loop(state, texel_count(size, size, levels), [&] {
    ConvertedTexture out = plain ? reference::convert_texture(format, size, size, levels, data, {})
                                 : convert_texture(format, size, size, levels, data, {});
    benchmark::DoNotOptimize(out.data.data());
    return out.data.size();
  });
}

// Indices through an RGB5A3 palette with an entry for every index the
// format reaches (C14X2: the first 16384, or `entries` when given, the
// indices then kept below it).
void decode_paletted(benchmark::State& state, uint32_t format, uint32_t size, uint32_t levels, uint16_t entries = 0) {
  auto data = random_bytes(kestrel::gx::gx_texture_size(format, size, size, levels));
  if (entries != 0) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) {  // big-endian words
      data[i] = static_cast<uint8_t>(((data[i] << 8 | data[i + 1]) % entries) >> 8);
      data[i + 1] = static_cast<uint8_t>(((data[i] << 8 | data[i + 1]) % entries));
    }
  } else {
    entries = format == GX_TF_C4 ? 16 : format == GX_TF_C8 ? 256 : 16384;
  }
  const auto palette = random_bytes(2u * entries);
  timed_loop(state, texel_count(size, size, levels), [&] {
    ConvertedTexture out = convert_paletted_texture(format, size, size, levels, data, GX_TL_RGB5A3, entries, palette);
    benchmark::DoNotOptimize(out.data.data());
    return out.data.size();
  });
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

constexpr Format kPaletteFormats[] = {{"C4", GX_TF_C4}, {"C8", GX_TF_C8}, {"C14X2", GX_TF_C14X2}};

std::string shape_name(uint32_t size, uint32_t levels) {
  return levels == 1 ? fmt::format("/{0}x{0}", size) : fmt::format("/{0}x{0}_{1}mips", size, levels);
}

void register_sizes(uint32_t size, uint32_t levels) {
  const std::string shape = shape_name(size, levels);
  for (const Format& f : kFormats) {
    benchmark::RegisterBenchmark(("TexDecode/" + std::string(f.name) + shape).c_str(), decode, f.value, size,
                                 levels, false, false);
  }
  for (const Format& f : kPaletteFormats) {
    benchmark::RegisterBenchmark(("TexDecode/" + std::string(f.name) + "_RGB5A3_palette_expand" + shape).c_str(),
                                 decode_paletted, f.value, size, levels, uint16_t{0});
  }
  // 16384 random colours miss L1 on every texel; palettes as games draw them
  // are far shorter.
  benchmark::RegisterBenchmark(("TexDecode/C14X2_RGB5A3_palette_expand_1024_entries" + shape).c_str(), decode_paletted,
                               GX_TF_C14X2, size, levels, uint16_t{1024});
}

const bool kRegistered = [] {
  register_sizes(kSize, 1);
  register_sizes(kSize, kChainLevels);
  for (uint32_t size : kSmallSizes) register_sizes(size, 1);
  for (const Format& f : kFormats) {
    if (f.value > GX_TF_RGBA8 && f.value != GX_TF_CMPR) continue;
    benchmark::RegisterBenchmark(("TexDecode/" + std::string(f.name) + "/1024x1024_smooth_opaque").c_str(), decode,
                                 f.value, kSize, 1u, false, true);
  }
  // The plain per-texel decoders, for the gain of the tile walkers.
  for (uint32_t format : {GX_TF_RGBA8, GX_TF_CMPR, GX_TF_I4}) {
    benchmark::RegisterBenchmark(("TexDecode/plain_" + fmt::format("{}", static_cast<GXTexFmt>(format)) + "/1024x1024").c_str(),
                                 decode, format, kSize, 1u, true, false);
  }
  return true;
}();

}  // namespace
