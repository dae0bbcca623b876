#pragma once
// The render-pass record of the frame recorder, as far as the frame packet and
// its op streaming need it; the attachments, commands, EFB copy and snapshot
// fields are added with the rest of the recorder under the same names.
#include <cstdint>
#include <string>

namespace kestrel::gfx {

struct RenderPass {
  std::string label;      // "EFB" or "Offscreen"
  bool hasDraws = false;  // a Draw or CustomDraw was recorded
  bool skip = false;      // the executor encodes no WebGPU pass for it
  bool sealed = false;    // closed: nothing may be appended any more
};

}  // namespace kestrel::gfx
