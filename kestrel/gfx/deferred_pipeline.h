#pragma once
// Pipelines the first frames seldom need (the EFB copy and palette
// conversions): made by one low-priority thread after start-up, or by their
// first user when it comes sooner, so that none of them stands between the
// start and the first present.
//
// Threads: made and destroyed on the main thread (with the builder stopped);
// get() on any thread, a second caller waiting for the first one's make.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kestrel/gfx/wgpu_ref.h"
#include "kestrel/thread.h"

namespace kestrel::gfx {

class DeferredPipeline {
 public:
  using Make = std::function<RenderPipelineRef()>;
  explicit DeferredPipeline(Make make) : make_(std::move(make)) {}
  DeferredPipeline(const DeferredPipeline&) = delete;
  DeferredPipeline& operator=(const DeferredPipeline&) = delete;

  // Null when the make failed.
  WGPURenderPipeline get();

 private:
  std::once_flag once_;
  Make make_;
  RenderPipelineRef pipeline_;
};

// With `exclusive` set, a make waits for the pipeline compiles in flight and
// holds new ones back (they take shared_creation_lock()). Main thread, before
// any make or compile thread runs.
void set_deferred_makes_exclusive(bool exclusive);
// Held shared around a compile while deferred makes are exclusive.
std::shared_lock<std::shared_mutex> shared_creation_lock();
// Runs `make` as a deferred pipeline's make runs: alone while deferred makes
// are exclusive. For pipelines a library makes behind its own interface.
void run_deferred_make(const std::function<void()>& make);

// A low-priority thread calling get() on each of `pipelines` in turn. Its
// destruction stops it between two makes and joins it: it must end before
// the pipelines and the device go.
NamedThread build_in_background(std::vector<DeferredPipeline*> pipelines);

}  // namespace kestrel::gfx
