// Disc read throughput through the disc-image reader: sequential 32 KiB reads,
// as the DVD service makes them, on a plain GCM and on its GCZ copy, beside
// memcpy of the same 32 KiB.
#include "runtime/disc.h"
#include "runtime/log.h"

#include "bench/run_folder.h"
#include "bench/memcpy_rate.h"
#include "tests/support/disc_images.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kDataSize = 32u << 20;
constexpr std::int32_t kReadSize = 32 << 10;

// Game data is partly compressible: alternate noise with repeated records.
std::vector<std::uint8_t> gameLikeData() {
  std::vector<std::uint8_t> data = qvtest::patternBytes(kDataSize, 11);
  for (std::size_t at = 0; at < data.size(); at += 8192) {
    for (std::size_t i = 0; i < 4096 && at + i < data.size(); ++i) {
      data[at + i] = static_cast<std::uint8_t>("model.vtx\0\0\x3f\x80\0\0"[i % 14]);
    }
  }
  return data;
}

struct Images {
  qvtest::DiscImages made;
  std::string error;  // empty when made
};

// Made once per run, in the run's folder.
const Images& images() {
  static const Images images = [] {
    Images result;
    const std::filesystem::path dir = qvbench::runFolder("disc", result.error);
    if (dir.empty()) return result;
    result.made = qvtest::makeDiscImages(dir, {{"data.bin", gameLikeData()}});
    if (result.made.gcm.empty()) result.error = "disc generator failed";
    return result;
  }();
  return images;
}

void readSequentially(benchmark::State& state, const std::filesystem::path& image) {
  if (!images().error.empty()) {
    state.SkipWithError(images().error.c_str());
    return;
  }
  setLogLevel(kLogWarn); // one "disc ... files" line per run would drown the table
  Disc disc;
  if (!disc.open(image.string()) || disc.files.empty()) {
    state.SkipWithError("cannot open the disc image");
    return;
  }
  const DiscFile& file = disc.files.front();
  std::vector<std::uint8_t> buffer(kReadSize);
  std::uint32_t pos = 0;
  for (auto _ : state) {
    if (pos + kReadSize > file.length) {
      pos = 0;
    }
    if (!disc.read(file.offset + pos, buffer.data(), kReadSize)) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
    pos += kReadSize;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadSize);
  const uint64_t moved = static_cast<uint64_t>(state.iterations()) * kReadSize;
  state.counters["memcpy_MB/s"] = qvbench::memcpy_bytes_per_second(kReadSize, moved) / 1e6;
}

void BM_DiscReadGcm(benchmark::State& state) { readSequentially(state, images().made.gcm); }
void BM_DiscReadGcz(benchmark::State& state) { readSequentially(state, images().made.gcz); }
void BM_DiscReadCiso(benchmark::State& state) { readSequentially(state, images().made.ciso); }

} // namespace

BENCHMARK(BM_DiscReadGcm);
BENCHMARK(BM_DiscReadGcz);
BENCHMARK(BM_DiscReadCiso);
