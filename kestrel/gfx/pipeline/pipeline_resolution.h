#pragma once
// Pipeline resolution: recording asks for a 64-bit pipeline key, computed at
// once from the configuration and the pass's render-target layout, and this
// makes sure a compiled pipeline for it exists or will: already compiled,
// compiled on the calling thread (synchronous mode, when the adapter's back end
// is WebGPU), queued for the compile threads, or waited for within a per-frame
// budget. Frame execution looks keys up and skips draws whose pipeline is not
// there yet. Every configuration a frame uses is remembered with its first
// frame, stored in the pipeline cache database and warmed up at start.
//
// Threads: requests on the recording thread; compiles on the compile threads
// (or inline); lookups on the render worker; initialisation, shutdown and the
// frame hooks on the main thread. One pipeline mutex guards the tables; it is
// released before the database writer's mutex is taken, and may be held while
// pipeline creation takes the blob-cache mutex, never the reverse.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/pipeline/pipeline_creation.h"
#include "kestrel/gfx/render_target_layout.h"

namespace kestrel::gfx {

// Seed of the configuration hash and the database's row type.
enum class ShaderType : uint8_t {
  Clear = 0,
  GX = 1,
};

enum class PipelinePriority : uint8_t {
  Background = 0,  // background queue, never waited for (warm-up)
  Queued = 1,      // back of the high-priority queue; draws skip until compiled
  Blocking = 2,    // front of the queue, or compiled inline; the caller waits
};

// XXH3-64 of the configuration's bytes seeded with the type, then of the
// layout's hash seeded with that: the key of one pipeline.
uint64_t config_hash(ShaderType type, const void* config, size_t size);
uint64_t pipeline_key(uint64_t configHash, const RenderTargetLayout& layout);

uint64_t resolve_pipeline(ShaderType type, const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                          PipelinePriority priority);
uint64_t resolve_pipeline(ShaderType type, const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                          PipelinePriority priority);

// Recording thread: remember the configuration for this frame and resolve it,
// blocking when `wait` (the GX pipeline-wait flag) is set. A blocking GX draw
// waits within GXState's pipeline-wait budget (unbudgeted offscreen); a
// blocking clear always waits.
uint64_t request_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                                uint8_t wait);
uint64_t request_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout, uint8_t wait);

// `persist` queues a database row when the configuration is new or seen in an
// earlier frame than remembered; true when a row was queued. Any thread.
bool remember_clear_config(const clear::PipelineConfig& config, uint32_t frame, bool persist);
bool remember_gx_config(const gx::PipelineConfig& config, uint32_t frame, bool persist);

// Copies the compiled pipelines of `key` into `out` (references added); false,
// leaving `out` alone, while none is compiled or the compile made no pipeline.
// Any thread (the render worker).
bool find_compiled_pipeline(uint64_t key, CompiledPipeline& out);
// Keys queued or being compiled. Any thread.
size_t pending_pipeline_count();

// Compile threads for this process: KESTREL_PIPELINE_THREADS (`env`, may be
// null) clamped to 1..16, else a third of `hardwareThreads` clamped to 1..4.
uint32_t compile_thread_count(const char* env, uint32_t hardwareThreads);
// Threads that help the lasting `compileThreads` through the start-up's
// warm-up of `queued` jobs and then end: one per job beyond them, leaving one
// hardware thread to the main thread.
uint32_t warm_up_helper_count(uint32_t compileThreads, uint32_t hardwareThreads, size_t queued);

namespace detail {
// The key's compile ensured at `priority`: what resolve_pipeline does after
// building the compile function. Tests give it their own compile functions.
uint64_t ensure_pipeline(uint64_t key, std::function<CompiledPipeline()> compile, PipelinePriority priority);
// Sets the calling thread's wait budget in milliseconds (0: none).
void set_wait_budget(uint32_t milliseconds);
}  // namespace detail

}  // namespace kestrel::gfx
