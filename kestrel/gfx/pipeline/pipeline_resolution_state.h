#pragma once
// The process-wide state of pipeline resolution, shared by its requests and
// its compile threads. Everything but the atomics and the thread list is
// guarded by `mutex`; the thread list belongs to the main thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/thread.h"

namespace kestrel::gfx::detail {

struct PipelineJob {
  uint64_t key = 0;
  std::function<CompiledPipeline()> compile;
};

struct RememberedConfig {
  ShaderType type = ShaderType::GX;
  std::variant<gx::PipelineConfig, clear::PipelineConfig> config;
  uint32_t firstFrameUsed = 0;
};

struct PipelineResolution {
  std::mutex mutex;
  std::condition_variable work;  // wakes compile threads
  std::condition_variable done;  // wakes waiters
  // A key stays compiled until shutdown, also with no pipeline (failed compile).
  absl::flat_hash_map<uint64_t, CompiledPipeline> compiled;
  absl::flat_hash_map<uint64_t, RememberedConfig> configs;  // by configuration hash
  std::deque<PipelineJob> highQueue;
  std::deque<PipelineJob> backgroundQueue;
  absl::flat_hash_set<uint64_t> pending;   // queued or being compiled
  absl::flat_hash_set<uint64_t> timedOut;  // budgeted waits ran out; kept for the process
  bool threadsMode = false;                // false: synchronous mode
  uint64_t inlineCompiles = 0;             // this frame, synchronous mode
  uint32_t waitFrame = 0;
  double waitedMs = 0;
  bool warmed = false;
  uint64_t warmedLayoutHash = 0;
  int32_t waitLogCount = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> prunePending{false};
  std::atomic<uint32_t> compileCount{0};
  std::atomic<int32_t> compileLogCount{0};
  std::vector<NamedThread> threads;
};

// Never destroyed: compile jobs may still hold it while the process exits.
PipelineResolution& resolution();

// Runs queued jobs: for ever on a compile thread (until the queues are empty
// on a start-up helper, `untilDrained`), until the frame's inline budget is
// spent or the queues are empty in synchronous mode.
void pipeline_compile_worker(bool untilDrained = false);
// Counters, the blob-cache prune after the first drained queue, and the wake-up
// of waiters. Called without the mutex.
void finish_pipeline_compile(bool wasQueued, int created);
// Stores a result unless the key has one; under the mutex.
void store_compiled(PipelineResolution& r, uint64_t key, CompiledPipeline&& result);
int created_count(const CompiledPipeline& result);
// KESTREL_PIPELOG is looked up each time: set (any value) logs slow waits and compiles.
bool pipelog_enabled();
// Slow-wait and slow-compile lines each stop after this many per run.
inline constexpr int32_t kLogLinesPerRun = 400;

}  // namespace kestrel::gfx::detail
