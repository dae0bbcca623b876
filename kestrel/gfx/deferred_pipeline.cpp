#include "kestrel/gfx/deferred_pipeline.h"

#include "kestrel/gfx/frame_stats.h"
#include "kestrel/log.h"

namespace kestrel::gfx {

namespace {
constexpr LogModule Log{"kestrel::gfx"};
}

WGPURenderPipeline DeferredPipeline::get() {
  std::call_once(once_, [this] {
    pipeline_ = make_();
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
