#pragma once
// The recorder on a real device (lavapipe) with 64x48 render targets and a
// fresh GX state around each test, and the open frame's passes.
#include <cstdint>

#include "kestrel/gfx/recorder.h"
#include "kestrel/gx/gx_state.h"
#include "tests/kestrel/gfx/core_fixture.h"

namespace kestrel_test {

class RecordingFixture : public CoreFixture {
 public:
  static constexpr uint32_t kWidth = 64, kHeight = 48;

 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    make_render_targets(kWidth, kHeight);
    kestrel::gx::g_gxState = kestrel::gx::GXState{};
  }
  void TearDown() override {
    kestrel::gx::g_gxState = kestrel::gx::GXState{};
    CoreFixture::TearDown();
  }

  static kestrel::gfx::detail::FramePacket& packet() { return *kestrel::gfx::get_current_packet(); }
  static kestrel::gfx::RenderPass& pass(size_t i) { return packet().passes.at(i); }
};

}  // namespace kestrel_test
