#pragma once
// What the recorder takes from the GX state, in the recorder's own terms. The
// GX side defines these (kestrel/gx/recorder_inputs.cpp). Recording thread,
// while the FIFO processor decodes or the FIFO is drained.
#include <cstdint>

namespace kestrel::gfx {

struct GxFrameStart {
  float clearColor[4];  // RGBA, 0 to 1
  uint32_t clearDepth;  // 24-bit
  float viewport[6];    // x, y, width, height, near, far in target pixels
  uint32_t scissor[4];  // x, y, width, height in target pixels
};
// The first pass's clear values and its initial viewport and scissor.
GxFrameStart gx_frame_start();
// The GX pipeline-wait flag passed with every pipeline request.
uint8_t gx_pipeline_wait();
// Forgets the vertex-array ranges that point into the frame's windows.
void gx_forget_array_ranges();

}  // namespace kestrel::gfx
