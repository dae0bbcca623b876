// Placeholder op executor: runs the staging copies and uploads of each op and
// the readback jobs, and encodes nothing else (no render passes, texture copies
// or encoder tasks) until frame execution with its pipelines exists.
#include "kestrel/gfx/frame_execution.h"
#include "kestrel/gfx/readback_gpu.h"

namespace kestrel::gfx {

void execute_op(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op) {
  copy_staging_data(encoder, packet, op);
  if (op.kind == detail::OpKind_ReadbackJob && op.job != nullptr) readback::gpu::encode_job(encoder, packet, *op.job);
}

}  // namespace kestrel::gfx
