// The driver warm-up on its own thread: it loads the Vulkan driver once,
// and finishing it joins the thread and lets go of what it made.
#include "kestrel/gfx/driver_warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/kestrel/gfx/gpu_fixture.h"

namespace {

namespace gpu = kestrel::gpu;
using kestrel_test::LogCapture;

// Catches a warm-up that finds no adapter where the bring-up would, runs a
// second thread when started again, or reports (ends) twice.
TEST(DriverWarmUp, LoadsTheDriverOnceAndEndsOnce) {
  kestrel_test::isolate_environment();
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  LogCapture::get().clear();
  kestrel::log_config() = {0, LogCapture::record};
  gpu::start_driver_warm_up();
  gpu::start_driver_warm_up();
  gpu::finish_driver_warm_up();
  gpu::finish_driver_warm_up();
  gpu::start_driver_warm_up();  // at most once per process
  gpu::finish_driver_warm_up();
  kestrel::log_config() = {};
  const std::string log = LogCapture::get().dump();
  size_t reports = 0;
  for (size_t at = log.find("Vulkan driver loaded ahead"); at != std::string::npos;
       at = log.find("Vulkan driver loaded ahead", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << log;
  EXPECT_EQ(log.find("(no adapter)"), std::string::npos) << log;
}

}  // namespace
