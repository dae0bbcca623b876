// Device error scopes on lavapipe: an object Dawn could not make is reported
// to the thread that made it, never to the device's uncaptured-error handler
// (which the fixture checks stays silent), and a clean creation reports none.
#include "kestrel/gfx/device_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kestrel/gfx/fullscreen_pass.h"
#include "tests/kestrel/gfx/core_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
using DeviceErrors = kestrel_test::CoreFixture;

constexpr const char* kValid = "@compute @workgroup_size(1) fn main() {}";
constexpr const char* kInvalid = "@compute @workgroup_size(1) fn main() { let v = vec4<f32>(vec4<f32>(), 1.0); }";

// Catches scopes opened on one thread and popped on another, errors leaking
// past the scope, and a clean creation reported as failed: each case runs on a
// thread of its own, as compile jobs do.
TEST_F(DeviceErrors, ScopesCatchTheirOwnThreadsErrors) {
  for (const auto& [source, fails] : {std::pair{kValid, false}, std::pair{kInvalid, true}, std::pair{kValid, false}}) {
    std::string error;
    std::thread([&, source = source] {
      gfx::DeviceErrorScope scope;
      const gfx::ShaderModuleRef module = gfx::create_wgsl_module("Scope test", source);
      error = scope.close();
    }).join();
    EXPECT_EQ(!error.empty(), fails) << source << ": " << error;
  }
  EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
}

}  // namespace
