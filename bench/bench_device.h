#pragma once
// The benchmarks' WebGPU device: a test device made the graphics core's current one.
#include <memory>
#include <string>

#include "kestrel/gfx/gpu.h"
#include "kestrel/log.h"
#include "tests/support/webgpu_test_device.h"

namespace qvbench {

// A device whose instance, device and queue the graphics core uses, or null
// when the machine offers none. Main thread.
inline std::unique_ptr<qvtest::WebGpuTestDevice> makeCurrentDevice() {
  kestrel::log_config().logLevel = 3;
  std::string why;
  std::unique_ptr<qvtest::WebGpuTestDevice> device = qvtest::WebGpuTestDevice::create(why);
  if (!device) return device;
  kestrel::gpu::g_instance = device->instance();
  kestrel::gpu::g_device = device->device();
  kestrel::gpu::g_queue = device->queue();
  // A device let go of before (the bring-up benchmark's) is reported lost,
  // and frames are not begun on a lost device: this one is alive.
  kestrel::gpu::g_deviceLost = false;
  return device;
}

}  // namespace qvbench
