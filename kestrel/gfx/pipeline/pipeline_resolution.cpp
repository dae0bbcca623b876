// Requests, remembered configurations, ensuring a key and waiting for it.
#include "kestrel/gfx/pipeline/pipeline_resolution.h"

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_resolution_state.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace kestrel::gfx {
namespace detail {
namespace {

// Zero means a blocking request waits without limit. Being per thread, it reaches wait_for without
// passing through resolve_pipeline and does not affect waits on other threads.
thread_local uint32_t t_waitBudgetMs = 0;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::deque<PipelineJob>::iterator find_job(std::deque<PipelineJob>& queue, uint64_t key) {
  return std::ranges::find_if(queue, [key](const PipelineJob& job) { return job.key == key; });
}

// Moves the first job with `key` out of either queue and forgets it as pending.
std::optional<PipelineJob> take_pending_job(PipelineResolution& r, uint64_t key) {
  // Finding nothing although the key is pending means a worker has already taken the job out of
  // its queue. The caller then has to wait instead of compiling.
  for (std::deque<PipelineJob>* queue : {&r.highQueue, &r.backgroundQueue}) {
    if (auto it = find_job(*queue, key); it != queue->end()) {
      PipelineJob job = std::move(*it);
      queue->erase(it);
      r.pending.erase(key);
      return job;
    }
  }
  return std::nullopt;
}

// A background job asked for at a higher priority overtakes the warm-up.
void promote_pending_job(PipelineResolution& r, uint64_t key, PipelinePriority priority) {
  if (priority == PipelinePriority::Background) return;
  // Only the background queue is searched. A job already in the high queue keeps its place, even
  // for a Blocking request, and one being compiled is in neither queue.
  auto it = find_job(r.backgroundQueue, key);
  if (it == r.backgroundQueue.end()) return;
  PipelineJob job = std::move(*it);
  r.backgroundQueue.erase(it);
  if (priority == PipelinePriority::Blocking) {
    r.highQueue.push_front(std::move(job));
  } else {
    r.highQueue.push_back(std::move(job));
  }
}

// Testing `stop` as well lets waiters go at shutdown, when their key may never be compiled.
bool compiled_or_stopped(PipelineResolution& r, uint64_t key) { return r.compiled.contains(key) || r.stop; }

// With a budget, all budgeted waits of one frame share it; a key that ran out
// once is never waited for with a budget again.
void wait_for(PipelineResolution& r, uint64_t key) {
  // Taken before the lock, so time spent getting the mutex counts against the frame's budget and
  // in the log line.
  const int64_t start = now_ns();
  std::unique_lock lock(r.mutex);
  const uint32_t budget = t_waitBudgetMs;
  if (budget != 0) {
    if (const uint32_t frame = current_frame_index(); frame != r.waitFrame) {
      r.waitFrame = frame;
      r.waitedMs = 0;
    }
    // The subtraction is done in double, so an overspent budget turns negative instead of
    // wrapping. With a budget of 8 ms and 5 ms already waited in this frame, the next wait may
    // last 3 ms.
    const double remaining = budget - r.waitedMs;
    if (remaining > 0 && !r.timedOut.contains(key)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(remaining);
      // The wait releases the mutex, which lets a compile thread store its result. After a timeout
      // the caller goes on without the pipeline, and its draws are skipped until the compile is
      // done.
      if (!r.done.wait_until(lock, deadline, [&] { return compiled_or_stopped(r, key); })) r.timedOut.insert(key);
      r.waitedMs += (now_ns() - start) / 1e6;
    }
  } else {
    r.done.wait(lock, [&] { return compiled_or_stopped(r, key); });
  }
  const double elapsedMs = (now_ns() - start) / 1e6;
  // The counter comes last in the condition, so only waits that are really logged use up the
  // per-run limit.
  if (pipelog_enabled() && elapsedMs > 5.0 && r.waitLogCount++ < kLogLinesPerRun) {
    Log.info("draw waited {:.1f} ms for its pipeline (queue {} background {})", elapsedMs, r.highQueue.size(),
             r.backgroundQueue.size());
  }
}

// Compiles on this thread while holding the mutex (synchronous mode only).
void compile_inline(PipelineResolution& r, std::unique_lock<std::mutex>& lock, uint64_t key,
                    const std::function<CompiledPipeline()>& compile, bool wasQueued) {
  // `compile` must not lock the pipeline mutex itself, since this thread already holds it and
  // std::mutex is not recursive.
  CompiledPipeline result = compile();
  const int created = created_count(result);
  store_compiled(r, key, std::move(result));
  // A compile that made nothing still counts as one, so failing configurations use up the frame's
  // inline allowance too.
  r.inlineCompiles += std::max(created, 1);
  lock.unlock();
  finish_pipeline_compile(wasQueued, created);
}

template <typename Config>
bool remember_config(ShaderType type, const Config& config, uint32_t frame, bool persist) {
  PipelineResolution& r = resolution();
  const uint64_t hash = config_hash(type, &config, sizeof(config));
  bool alreadyEarlier = false;
  {
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.configs.try_emplace(hash, RememberedConfig{type, config, frame});
    // Has to be read before the minimum is stored on the next line. If frame 10 is remembered, a
    // request from frame 12 queues nothing, while one from frame 3 lowers the value to 3 and
    // queues a new row.
    alreadyEarlier = !inserted && it->second.firstFrameUsed <= frame;
    it->second.firstFrameUsed = std::min(it->second.firstFrameUsed, frame);
  }
  if (!persist || alreadyEarlier) return false;
  PipelineCacheRow row;
  row.type = static_cast<uint8_t>(type);
  row.hash = hash;
  row.configVersion = config.version;
  // The row holds the raw bytes of the struct, which remember_stored_config copies straight back,
  // so the configuration types have to stay free of pointers and owning members.
  row.config.append(&config, sizeof(config), 0);
  row.firstFrameUsed = frame;
  queue_pipeline_cache_write(std::move(row));
  return true;
}

}  // namespace

// Returns the key whatever happens: compiled, failed, queued or timed out. Callers learn the
// outcome only from find_compiled_pipeline. A failed compile also sits in `compiled`, so it is not
// tried again.
uint64_t ensure_pipeline(uint64_t key, std::function<CompiledPipeline()> compile, PipelinePriority priority) {
  PipelineResolution& r = resolution();
  std::unique_lock lock(r.mutex);
  if (r.compiled.contains(key)) return key;
  const bool blocking = priority == PipelinePriority::Blocking;
  if (r.pending.contains(key)) {
    // In synchronous mode no compile thread would pick the job up during this wait, so the caller
    // takes it out of the queue and compiles it itself.
    if (blocking && !r.threadsMode) {
      if (std::optional<PipelineJob> job = take_pending_job(r, key)) {
        compile_inline(r, lock, key, job->compile, true);
        return key;
      }
      // wait_for locks the mutex on its own, so holding it here would deadlock.
      lock.unlock();  // the end-of-frame worker is compiling it right now
      wait_for(r, key);
      return key;
    }
    promote_pending_job(r, key, priority);
    lock.unlock();
    if (priority == PipelinePriority::Background) return key;
    r.work.notify_one();
    if (blocking) wait_for(r, key);
    return key;
  }
  // The count is tested before compiling, so values 0 to 4 let five single-pipeline compiles
  // through per frame and the next one is queued. Blocking requests ignore the limit, and
  // Background ones are compiled inline as well while it lasts.
  if (!r.threadsMode && (blocking || r.inlineCompiles <= 4)) {
    compile_inline(r, lock, key, compile, false);
    return key;
  }
  PipelineJob job{key, std::move(compile)};
  switch (priority) {
    case PipelinePriority::Blocking: r.highQueue.push_front(std::move(job)); break;
    case PipelinePriority::Queued: r.highQueue.push_back(std::move(job)); break;
    case PipelinePriority::Background: r.backgroundQueue.push_back(std::move(job)); break;
  }
  // Done under the same lock as the push, so a second request for this key finds it pending and
  // does not queue it twice.
  r.pending.insert(key);
  shared_resources()->pipelinesQueued.fetch_add(1);
  lock.unlock();
  r.work.notify_one();
  if (blocking) wait_for(r, key);
  return key;
}

void set_wait_budget(uint32_t milliseconds) { t_waitBudgetMs = milliseconds; }

bool pipelog_enabled() { return std::getenv("KESTREL_PIPELOG") != nullptr; }

}  // namespace detail

// Every byte counts, padding included, so a configuration has to be fully initialised for equal
// settings to give equal keys.
uint64_t config_hash(ShaderType type, const void* config, size_t size) {
  return XXH3_64bits_withSeed(config, size, static_cast<uint64_t>(type));
}

uint64_t pipeline_key(uint64_t configHash, const RenderTargetLayout& layout) {
  // Only the layout's precomputed hash goes in, so it has to cover everything about the targets
  // that a pipeline depends on.
  return XXH3_64bits_withSeed(&layout.hash, sizeof(layout.hash), configHash);
}

uint64_t resolve_pipeline(ShaderType type, const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                          PipelinePriority priority) {
  const uint64_t key = pipeline_key(config_hash(type, &config, sizeof(config)), layout);
  // Configuration and layout are captured by value because the job may run later on another
  // thread, after the caller's objects are gone.
  return detail::ensure_pipeline(
      key, [config, layout] { return CompiledPipeline{create_efb_clear_pipeline(config, layout), {}}; }, priority);
}

uint64_t resolve_pipeline(ShaderType type, const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                          PipelinePriority priority) {
  const uint64_t key = pipeline_key(config_hash(type, &config, sizeof(config)), layout);
  return detail::ensure_pipeline(key, [config, layout] { return create_gx_pipeline(config, layout); }, priority);
}

uint64_t request_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                                uint8_t wait) {
  // No budget is set for clears. The thread's value is 0 here because request_gx_pipeline puts it
  // back after each use.
  remember_clear_config(config, current_frame_index(), true);
  return resolve_pipeline(ShaderType::Clear, config, layout,
                          wait ? PipelinePriority::Blocking : PipelinePriority::Queued);
}

uint64_t request_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout, uint8_t wait) {
  remember_gx_config(config, current_frame_index(), true);
  // The condition groups as (!wait || offscreen), so offscreen draws get 0, and a blocking one
  // then waits until its pipeline is compiled.
  const uint32_t budget = !wait || is_offscreen_active() ? 0 : gx::g_gxState.pipelineWaitBudget;
  detail::set_wait_budget(budget);
  const uint64_t key =
      resolve_pipeline(ShaderType::GX, config, layout, wait ? PipelinePriority::Blocking : PipelinePriority::Queued);
  // Left set, the budget would also limit later blocking clears on this thread.
  detail::set_wait_budget(0);
  return key;
}

bool remember_clear_config(const clear::PipelineConfig& config, uint32_t frame, bool persist) {
  return detail::remember_config(ShaderType::Clear, config, frame, persist);
}

bool remember_gx_config(const gx::PipelineConfig& config, uint32_t frame, bool persist) {
  return detail::remember_config(ShaderType::GX, config, frame, persist);
}

// The loader checked the size and version word against the current layouts.
bool remember_stored_config(uint8_t type, const uint8_t* bytes, size_t size, uint32_t frame) {
  // The exact size match keeps the copy within both buffers. A row of another type or size is
  // passed over, yet the function still returns true.
  if (type == kClearConfigLayout.type && size == sizeof(clear::PipelineConfig)) {
    clear::PipelineConfig config;
    std::memcpy(static_cast<void*>(&config), bytes, size);
    // Not persisted, because the row came from the database and would only be written back.
    remember_clear_config(config, frame, false);
  } else if (type == kGxConfigLayout.type && size == sizeof(gx::PipelineConfig)) {
    gx::PipelineConfig config;
    std::memcpy(static_cast<void*>(&config), bytes, size);
    // The one case that returns false: a stored shader configuration whose uniforms exceed the
    // maximum is not remembered, so the warm-up never sees it.
    if (gx::build_shader_info(config.shaderConfig).uniformSize > gx::kMaxUniformSize) return false;
    remember_gx_config(config, frame, false);
  }
  return true;
}

bool find_compiled_pipeline(uint64_t key, CompiledPipeline& out) {
  detail::PipelineResolution& r = detail::resolution();
  std::lock_guard lock(r.mutex);
  auto it = r.compiled.find(key);
  // Testing the main pipeline is enough, since create_gx_pipeline never returns a prepass without
  // it.
  if (it == r.compiled.end() || !it->second.pipeline) return false;
  out = it->second;
  return true;
}

size_t pending_pipeline_count() {
  detail::PipelineResolution& r = detail::resolution();
  std::lock_guard lock(r.mutex);
  // A job that take_pending_job removed for an inline compile is no longer counted here.
  return r.pending.size();
}

}  // namespace kestrel::gfx
