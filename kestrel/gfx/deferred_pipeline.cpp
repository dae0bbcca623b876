/*
 * Makes each pipeline once, on whichever thread asks for it first, and can keep those makes apart
 * from other pipeline compiles. One shared mutex does the latter: a make holds it alone, a compile
 * holds it shared. While the exclusive flag is unset neither side touches the mutex, so they may
 * overlap.
 */
#include "kestrel/gfx/deferred_pipeline.h"

#include <atomic>

#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gfx_log.h"

namespace kestrel::gfx {

namespace {

struct Creation {
  std::shared_mutex mutex;
  std::atomic<bool> exclusive{false};
};

// Never destroyed: compile threads may still hold it while the process exits.
Creation& creation() {
  static Creation& c = *new Creation;
  return c;
}

}  // namespace

void set_deferred_makes_exclusive(bool exclusive) { creation().exclusive = exclusive; }

std::shared_lock<std::shared_mutex> shared_creation_lock() {
  Creation& c = creation();
  // An empty lock owns no mutex, so callers treat the result alike in both modes.
  return c.exclusive ? std::shared_lock(c.mutex) : std::shared_lock<std::shared_mutex>();
}

void run_deferred_make(const std::function<void()>& make) {
  Creation& c = creation();
  std::unique_lock<std::shared_mutex> alone;
  if (c.exclusive) alone = std::unique_lock(c.mutex);
  make();
}

WGPURenderPipeline DeferredPipeline::get() {
  std::call_once(once_, [this] {
    run_deferred_make([this] { pipeline_ = make_(); });
    // Frees what the closure captured. It is not run again, so a make that gave null leaves
    // pipeline_ null for good.
    make_ = nullptr;
  });
  return pipeline_.get();
}

NamedThread build_in_background(std::vector<DeferredPipeline*> pipelines) {
  return spawn_named_thread({"Kestrel pipeline builder", 0, 0},
                            [pipelines = std::move(pipelines)](std::stop_token stop) {
                              const int64_t start = steady_now_ns();
                              for (DeferredPipeline* pipeline : pipelines) {
                                if (stop.stop_requested()) return;
                                pipeline->get();
                              }
                              Log.info("{} conversion pipelines made in the background in {:.0f} ms",
                                       pipelines.size(), (steady_now_ns() - start) / 1e6);
                            });
}

}  // namespace kestrel::gfx
