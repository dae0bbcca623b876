#pragma once
// A frame being recorded without a device: one packet whose windows grow on
// the heap and one "EFB" pass of a chosen target size, as the recorder opens
// it, so draw recording, viewport mapping and EFB copies can be checked against
// the packet. Nothing is posted to the render worker.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_pass.h"
#include "kestrel/gx/draw_data.h"

namespace gxtest {

class FakeFrame {
 public:
  kestrel::gfx::detail::FramePacket packet;

  // Makes the packet current with a fresh pass of width x height target pixels.
  void open(uint32_t width, uint32_t height) {
    kestrel::gfx::detail::RecordingState& r = kestrel::gfx::detail::recording();
    r = {};
    r.currentPacket = &packet;
    kestrel::gfx::RenderPass& pass = packet.passes.emplace_back();
    pass.label = "EFB";
    pass.colorCount = 1;
    pass.colorAttachments[0].kind = kestrel::gfx::RenderTargetKind_Main;
    pass.colorAttachments[0].size = {width, height, 1};
    r.currentPassIndex = uint32_t(packet.passes.size() - 1);
  }
  static void close() { kestrel::gfx::detail::reset_recording(); }

  kestrel::gfx::RenderPass& pass() { return packet.passes.back(); }

  // The GX draws of the current pass, in order.
  std::vector<kestrel::gx::GXDrawData> draws() {
    std::vector<kestrel::gx::GXDrawData> out;
    for (const kestrel::gfx::Command& c : pass().commands) {
      if (c.type != kestrel::gfx::CommandType_Draw) continue;
      kestrel::gx::GXDrawData d;
      std::memcpy(&d, c.payload.draw.data, sizeof(d));
      out.push_back(d);
    }
    return out;
  }
  std::vector<uint16_t> indices(const kestrel::gx::GXDrawData& d) {
    std::vector<uint16_t> v(d.indexCount);
    std::memcpy(v.data(), packet.indices.data() + d.indexRange.offset, d.indexCount * 2);
    return v;
  }
  kestrel::gx::Immediate immediate(const kestrel::gx::GXDrawData& d) {
    kestrel::gx::Immediate imm;
    std::memcpy(&imm, packet.uniforms.data() + d.immediateRange.offset, sizeof(imm));
    return imm;
  }
};

}  // namespace gxtest
