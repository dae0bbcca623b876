#pragma once
// What the render worker runs for each op of a frame packet: the staging copies
// of the op's newly written window bytes and texture uploads, then the op's own
// GPU work. Render worker only.
#include "kestrel/gfx/frame_packet.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

void execute_op(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op);

// Copies what each window gained since the last op (4-byte aligned ranges) from
// the frame's staging buffer into the shared buffers, then issues the uploads
// recorded since.
void copy_staging_data(WGPUCommandEncoder encoder, detail::FramePacket& packet, const detail::Op& op);

}  // namespace kestrel::gfx
