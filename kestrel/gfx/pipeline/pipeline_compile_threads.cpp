// The compile side of pipeline resolution: the compile threads (or the
// synchronous mode's end-of-frame compiles), start-up with its warm-up of the
// remembered configurations, the frame hooks and shutdown.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_resolution_state.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/thread.h"

namespace kestrel::gfx {
namespace detail {
namespace {

// The limit is tested before a job with `>`, so counts 0 to 4 still admit one. Jobs that create
// two pipelines each move the count through 2 and 4 to 6, ending the frame after three jobs.
constexpr uint64_t kInlineCompilesPerFrame = 4;  // a frame compiles at most five non-blocking jobs

// Call with r.mutex held. A background job is taken only when no high-priority job waits; within a
// queue the oldest goes first.
std::optional<PipelineJob> pop_job(PipelineResolution& r) {
  for (std::deque<PipelineJob>* queue : {&r.highQueue, &r.backgroundQueue}) {
    if (queue->empty()) continue;
    PipelineJob job = std::move(queue->front());
    queue->pop_front();
    return job;
  }
  return std::nullopt;
}

bool queues_empty(const PipelineResolution& r) { return r.highQueue.empty() && r.backgroundQueue.empty(); }

// Every remembered configuration again at background priority, first-used
// first, for the EFB layout and its one-target single-sample variant.
void warm_pipeline_cache(const RenderTargetLayout& layout) {
  PipelineResolution& r = resolution();
  RenderTargetLayout single = layout;
  single.colorCount = 1;
  single.sampleCount = 1;
  // The hash must be recomputed after the edits, since the comparison below uses it to skip the
  // second pass when the layout already has one target and one sample.
  single.compute_hash();
  std::vector<RememberedConfig> configs;
  {
    // Copying the configurations lets the resolve calls below run without this mutex. The layout
    // hash is recorded in the same step, so pipeline_cache_begin_frame does not repeat the warm-up
    // for this layout.
    std::lock_guard lock(r.mutex);
    r.warmedLayoutHash = layout.hash;
    r.warmed = true;
    configs.reserve(r.configs.size());
    for (const auto& [hash, config] : r.configs) configs.push_back(config);
  }
  std::ranges::stable_sort(configs, {}, &RememberedConfig::firstFrameUsed);
  for (const RememberedConfig& remembered : configs) {
    std::visit(
        [&](const auto& config) {
          resolve_pipeline(remembered.type, config, layout, PipelinePriority::Background);
          if (single.hash != layout.hash)
            resolve_pipeline(remembered.type, config, single, PipelinePriority::Background);
        },
        remembered.config);
  }
}

// `helpers` more threads help with the warm-up and end once the queues are
// empty: nothing else needs the processors before the first frame, while the
// lasting threads are kept few so that later compiles leave the frame its share.
void start_compile_threads(PipelineResolution& r, uint32_t count, uint32_t helpers) {
  for (uint32_t i = 0; i < count + helpers; ++i) {
    // With a count of 4 and 3 helpers, threads 0 to 3 last and threads 4 to 6 are helpers.
    const bool helper = i >= count;
    r.threads.push_back(spawn_named_thread({"Kestrel pipeline compiler " + std::to_string(i), 1, 0},
                                           [helper](std::stop_token) { pipeline_compile_worker(helper); }));
  }
}

}  // namespace

PipelineResolution& resolution() {
  static PipelineResolution& state = *new PipelineResolution;
  return state;
}

int created_count(const CompiledPipeline& result) { return int(bool(result.pipeline)) + int(bool(result.prepass)); }

void store_compiled(PipelineResolution& r, uint64_t key, CompiledPipeline&& result) {
  r.compiled.try_emplace(key, std::move(result));  // the first result wins; a later one is released here
}

// Call without r.mutex, as this may prune the cache. fetch_sub returns the value before the
// decrement, so 1 means that this was the last queued job; only then is prunePending consumed, and
// the exchange lets one thread prune. A compile that was never queued passes false and leaves the
// queued count alone.
void finish_pipeline_compile(bool wasQueued, int created) {
  PipelineResolution& r = resolution();
  SharedResources& shared = *shared_resources();
  shared.pipelinesCreated.fetch_add(uint32_t(created));
  if (wasQueued && shared.pipelinesQueued.fetch_sub(1) == 1 && r.prunePending.exchange(false)) prune_dawn_cache();
  r.done.notify_all();
}

// Runs in three ways: as a lasting thread that waits for work, as a helper that returns once the
// queues are empty, and in synchronous mode on the thread ending the frame, until the queues are
// empty or the frame's budget is spent.
void pipeline_compile_worker(bool untilDrained) {
  PipelineResolution& r = resolution();
  for (;;) {
    std::unique_lock lock(r.mutex);
    if (!r.threadsMode && r.inlineCompiles > kInlineCompilesPerFrame) return;
    if (r.threadsMode && !untilDrained) r.work.wait(lock, [&] { return r.stop || !queues_empty(r); });
    if (r.stop || queues_empty(r)) return;  // stopping drops the queued jobs
    PipelineJob job = std::move(*pop_job(r));
    lock.unlock();

    const auto start = std::chrono::steady_clock::now();
    CompiledPipeline result;
    {
      // The compile runs without r.mutex, so other threads can queue jobs and take results
      // meanwhile. The creation lock is released before the mutex is taken again.
      const auto shared = shared_creation_lock();
      result = job.compile();
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const uint32_t count = r.compileCount.fetch_add(1) + 1;
    const int created = created_count(result);
    lock.lock();
    // The queue sizes are read under the mutex: other threads push meanwhile.
    if (pipelog_enabled() && elapsedMs > 20.0 && r.compileLogCount.fetch_add(1) < kLogLinesPerRun) {
      Log.info("pipeline compile {:.1f} ms (#{}, queue {} background {})", elapsedMs, count, r.highQueue.size(),
               r.backgroundQueue.size());
    }
    // Storing the result and erasing the pending key under one lock means that a thread holding
    // the mutex finds the job either pending or compiled, not missing from both.
    store_compiled(r, job.key, std::move(result));
    r.pending.erase(job.key);
    // A job that created nothing still costs one, otherwise a run of such jobs would escape the
    // frame's budget.
    if (!r.threadsMode) r.inlineCompiles += std::max(created, 1);
    lock.unlock();
    finish_pipeline_compile(true, created);
  }
}

}  // namespace detail

// An override is clamped to 1 to 16, and text that is not a number counts as 1. Otherwise 8
// hardware threads give 2 compile threads and 12 give 4; an unknown count, reported as 0, gives 1.
uint32_t compile_thread_count(const char* env, uint32_t hardwareThreads) {
  if (env != nullptr) return uint32_t(std::clamp(std::atoi(env), 1, 16));
  if (hardwareThreads < 3) return 1;
  if (hardwareThreads >= 15) return 4;
  return std::clamp<uint32_t>(hardwareThreads / 3, 1, 4);
}

uint32_t warm_up_helper_count(uint32_t compileThreads, uint32_t hardwareThreads, size_t queued) {
  // One processor is left free besides the compile threads, and the comparison keeps the unsigned
  // subtraction from wrapping. With 8 hardware threads, 2 compile threads and 4 queued jobs, 5 are
  // spare but only 2 are wanted, so 2 helpers start.
  const uint32_t spare = hardwareThreads > compileThreads + 1 ? hardwareThreads - compileThreads - 1 : 0;
  const size_t wanted = queued > compileThreads ? queued - compileThreads : 0;
  return uint32_t(std::min<size_t>(spare, wanted));
}

// The order matters: the mode is set and the rows are loaded before the warm-up queues jobs, and
// the threads start after it, because the helper count depends on the queue length and a helper
// that finds empty queues ends at once.
bool initialize_pipeline_cache() {
  detail::PipelineResolution& r = detail::resolution();
  reset_pipeline_cache_db();
  r.stop = false;
  r.prunePending = false;
  const bool threads = gpu::g_backendType != WGPUBackendType_WebGPU;
  {
    std::lock_guard lock(r.mutex);
    r.threadsMode = threads;
  }
  const size_t rows = load_pipeline_cache();
  detail::warm_pipeline_cache(efb_render_target_layout());
  if (threads) {
    const char* env = std::getenv("KESTREL_PIPELINE_THREADS");
    const uint32_t hardware = std::thread::hardware_concurrency();
    const uint32_t count = compile_thread_count(env, hardware);
    const uint32_t helpers = env != nullptr ? 0 : warm_up_helper_count(count, hardware, pending_pipeline_count());
    detail::start_compile_threads(r, count, helpers);
  }
  if (rows > 0 && !pipeline_cache_disabled()) r.prunePending = true;
  if (!pipeline_cache_disabled()) start_pipeline_cache_writer();
  return true;
}

void shutdown_pipeline_cache() {
  detail::PipelineResolution& r = detail::resolution();
  if (!r.threads.empty()) {
    {
      std::lock_guard lock(r.mutex);
      // Set under the mutex so that a worker between testing its condition and going to sleep
      // cannot miss the notification.
      r.stop = true;
    }
    r.work.notify_all();
    r.done.notify_all();
    r.threads.clear();  // joins
  }
  // The writer uses the database connection, so it is joined before the database is closed.
  stop_pipeline_cache_writer();
  close_pipeline_cache_db();
  reset_pipeline_cache_db();
  r.prunePending = false;
  std::lock_guard lock(r.mutex);
  r.threadsMode = false;
  r.inlineCompiles = 0;
  r.compiled.clear();
  r.configs.clear();
  r.warmed = false;
  r.highQueue.clear();
  r.backgroundQueue.clear();
  r.pending.clear();
  // Jobs dropped from the queues never reached finish_pipeline_compile, so the counters are reset
  // by hand.
  shared_resources()->pipelinesQueued = 0;
  shared_resources()->pipelinesCreated = 0;
}

void pipeline_cache_begin_frame() {
  detail::PipelineResolution& r = detail::resolution();
  bool warmed;
  uint64_t warmedHash;
  {
    std::lock_guard lock(r.mutex);
    if (!r.threadsMode) r.inlineCompiles = 0;
    warmed = r.warmed;
    warmedHash = r.warmedLayoutHash;
  }
  const RenderTargetLayout layout = efb_render_target_layout();
  // A changed EFB layout needs its own pipelines, so the warm-up runs again. It locks r.mutex
  // itself, hence the copies taken above.
  if (!warmed || warmedHash != layout.hash) detail::warm_pipeline_cache(layout);
}

void pipeline_cache_end_frame() {
  detail::PipelineResolution& r = detail::resolution();
  bool threads;
  {
    std::lock_guard lock(r.mutex);
    threads = r.threadsMode;
  }
  if (!threads) detail::pipeline_compile_worker();
}

}  // namespace kestrel::gfx
