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

// A low-priority thread calling get() on each of `pipelines` in turn. Its
// destruction stops it between two makes and joins it: it must end before
// the pipelines and the device go.
NamedThread build_in_background(std::vector<DeferredPipeline*> pipelines);

}  // namespace kestrel::gfx
