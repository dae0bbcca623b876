// The pipeline caches' paths: Dawn's blob cache load and store of one value
// (a size query plus the copy, as Dawn asks), the start-up load of the
// pipeline cache database, and the time to ready a set of render pipelines on
// a new device with an empty blob cache (cold) and with the one a previous
// device filled (warm). Latencies are printed beside one field period
// (16.68 ms, "of_field" is the share one call takes); the warm time beside the
// cold one ("warm_over_cold").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/log.h"
#include "tests/support/blob_cache_device.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kFieldSeconds = 16683333e-9;

// Points the library's cache folder at a fresh folder for one benchmark.
class CacheFolder {
 public:
  CacheFolder() : utf8_(dir_.path().string()) {
    saved_ = kestrel::library_config();
    savedLog_ = kestrel::log_config();
    kestrel::log_config().logLevel = 3;
    kestrel::library_config().cachePath = utf8_.c_str();
    kestrel::library_config().basePath = utf8_.c_str();
    kestrel::detail::reset_dawn_cache();
  }
  ~CacheFolder() {
    kestrel::detail::reset_dawn_cache();
    kestrel::library_config() = saved_;
    kestrel::log_config() = savedLog_;
  }
  // Deletes the blob cache's files, as on a first start.
  void clear_blob_cache() {
    kestrel::detail::reset_dawn_cache();
    for (const char* f : {"dawn_cache.db", "dawn_cache.db-wal", "dawn_cache.db-shm"})
      std::filesystem::remove(dir_ / f);
  }

 private:
  qvtest::TempDir dir_;
  std::string utf8_;
  KestrelConfig saved_{};
  kestrel::LogConfig savedLog_{};
};

// Half repeated runs, half noise: roughly how compiled shader blobs compress.
std::vector<uint8_t> blob_like(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = (i / 32) % 2 ? uint8_t(rng()) : uint8_t(i / 256);
  return v;
}

void set_field_share(benchmark::State& state) {
  state.counters["of_field"] =
      benchmark::Counter(kFieldSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DawnCacheStore(benchmark::State& state) {
  CacheFolder folder;
  const auto value = blob_like(size_t(state.range(0)), 1);
  uint32_t n = 0;
  for (auto _ : state) {
    const uint32_t key = n++ % 64;
    kestrel::dawn_cache_store(&key, sizeof(key), value.data(), value.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  set_field_share(state);
}

void BM_DawnCacheLoad(benchmark::State& state) {
  CacheFolder folder;
  for (uint32_t key = 0; key < 64; ++key) {
    const auto value = blob_like(size_t(state.range(0)), key);
    kestrel::dawn_cache_store(&key, sizeof(key), value.data(), value.size());
  }
  std::vector<uint8_t> buffer(size_t(state.range(0)));
  uint32_t n = 0;
  for (auto _ : state) {
    const uint32_t key = n++ % 64;
    const uint64_t size = kestrel::dawn_cache_load(&key, sizeof(key), nullptr, 0);
    if (size != buffer.size() || kestrel::dawn_cache_load(&key, sizeof(key), buffer.data(), size) != size) {
      state.SkipWithError("cache miss");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  set_field_share(state);
}

// Start-up: open, prune and load `range(0)` GX configurations.
void BM_PipelineCacheLoad(benchmark::State& state) {
  using namespace kestrel::gfx;
  CacheFolder folder;
  reset_pipeline_cache_db();
  if (!open_pipeline_cache_db()) {
    state.SkipWithError("cannot open the pipeline cache");
    return;
  }
  std::vector<uint8_t> config(kGxConfigLayout.size, 0);
  std::memcpy(config.data(), &kGxConfigLayout.version, 4);
  for (int64_t i = 0; i < state.range(0); ++i) {
    PipelineCacheRow row;
    row.type = kGxConfigLayout.type;
    row.hash = uint64_t(i) * 0x9E3779B97F4A7C15ull;
    row.configVersion = kGxConfigLayout.version;
    config[100] = uint8_t(i);
    row.config.append(config.data(), config.size(), 0);
    row.firstFrameUsed = uint32_t(i);
    upsert_pipeline_cache_row(row);
  }
  for (auto _ : state) {
    state.PauseTiming();
    close_pipeline_cache_db();
    reset_pipeline_cache_db();
    state.ResumeTiming();
    if (load_pipeline_cache() != size_t(state.range(0))) {
      state.SkipWithError("rows missing");
      break;
    }
  }
  close_pipeline_cache_db();
  reset_pipeline_cache_db();
  set_field_share(state);
}

// Seconds to create the pipelines on a new device; negative when none can be had.
double time_pipelines_on_new_device(uint32_t count, std::string& why) {
  auto gpu = qvtest::create_blob_cache_device(why);
  if (!gpu) return -1;
  const auto start = std::chrono::steady_clock::now();
  if (!qvtest::create_distinct_pipelines(gpu->device(), count, 7)) {
    why = "pipeline creation failed";
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PipelinesReadyColdAndWarm(benchmark::State& state) {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // lavapipe's own disk cache would make cold look warm
  CacheFolder folder;
  const auto count = uint32_t(state.range(0));
  double cold = 0, warm = 0;
  std::string why;
  for (auto _ : state) {
    folder.clear_blob_cache();
    const double c = time_pipelines_on_new_device(count, why);
    kestrel::close_dawn_cache();  // a restart: nothing of the first device is kept in memory
    const double w = time_pipelines_on_new_device(count, why);
    if (c < 0 || w < 0) {
      state.SkipWithError(why.c_str());
      break;
    }
    cold += c;
    warm += w;
    state.SetIterationTime(w);
  }
  if (state.iterations() == 0 || cold == 0) return;
  const double n = double(state.iterations());
  state.counters["cold_ms"] = cold / n * 1e3;
  state.counters["warm_ms"] = warm / n * 1e3;
  state.counters["warm_over_cold"] = warm / cold;
}

}  // namespace

BENCHMARK(BM_DawnCacheStore)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DawnCacheLoad)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PipelineCacheLoad)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinesReadyColdAndWarm)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
