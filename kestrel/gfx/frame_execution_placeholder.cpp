// Placeholder op executor: runs the staging copies and uploads of each op and
// encodes nothing else (no render passes, texture copies, encoder tasks or
// readbacks) until frame execution with its pipelines exists.
#include "kestrel/gfx/frame_execution.h"

namespace kestrel::gfx {

void execute_op(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op) {
  copy_staging_data(encoder, packet, op);
}

}  // namespace kestrel::gfx
