/*
 * Shares one lazily built core among frame benchmarks. The first successful get() creates the
 * device, then initializes the graphics library on it; later calls return the same object. Each
 * recorded frame is closed by end_frame(), which passes the library a job that finishes and
 * submits the encoder on this device's queue.
 */
#pragma once
// One device and graphics core for the benchmarks that record frames, made by
// the first benchmark that needs it and kept until releaseFrameCycleCore.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/log.h"
#include "bench/bench_device.h"
#include "tests/support/webgpu_test_device.h"

namespace qvbench {

namespace gfx = kestrel::gfx;

class Core {
 public:
  static Core* get() {
    std::unique_ptr<Core>& core = instance();
    if (!core) {
      // Only a ready core is stored. A failed one is destroyed here, so get() returns null and the
      // next call tries again.
      std::unique_ptr<Core> made(new Core);
      if (made->ready_) core = std::move(made);
    }
    return core.get();
  }
  static std::unique_ptr<Core>& instance() {
    static std::unique_ptr<Core> core;
    return core;
  }

  ~Core() {
    // Shutdown comes first because device_ is a member, destroyed only after this body ends.
    gfx::shutdown();
    kestrel::gpu::g_instance = nullptr;
    kestrel::gpu::g_device = nullptr;
    kestrel::gpu::g_queue = nullptr;
  }

  gfx::PresentJob submit_job() {
    return [queue = device_->queue()](WGPUCommandEncoder encoder, std::vector<std::function<void()>>) {
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
      wgpuQueueSubmit(queue, 1, &commands);
      wgpuCommandBufferRelease(commands);
    };
  }

  void end_frame() {
    gfx::finish();
    gfx::end_frame(submit_job());
  }

 private:
  Core() {
    device_ = makeCurrentDevice();
    if (!device_) return;
    ready_ = gfx::initialize();
  }

  std::unique_ptr<qvtest::WebGpuTestDevice> device_;
  bool ready_ = false;
};

}  // namespace qvbench
