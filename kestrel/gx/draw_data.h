#pragma once
// What a recorded GX draw carries to frame execution: pipeline and bind-group
// keys, its ranges in the frame's windows and its counts. The per-draw block
// the vertex stage reads (`Immediate`) travels in the frame's uniform window
// and is bound as group 1, binding 1 at its own dynamic offset: this device
// offers too little immediate data (16 bytes) for its 64.
#include <cstdint>

#include "kestrel/gfx/byte_buffer.h"

namespace kestrel::gx {

struct Immediate {
  uint32_t vtx_start = 0;       // byte offset of the draw's vertices in the vertex buffer
  uint32_t current_pnmtx = 0;   // 0 to 9, for vertices without a matrix index
  uint32_t fog_range_base = 0;  // first word of the fog range table in the storage buffer
  uint32_t _pad = 0;
  uint32_t array_start[12] = {};  // GX_VA_POS to GX_VA_TEX7: byte offset of the indexed array's copy
};
static_assert(sizeof(Immediate) == 64);

struct GXDrawData {
  uint64_t pipeline = 0;          // pipeline key
  uint64_t textureBindGroup = 0;  // bind-group key, 0 when no texture is sampled
  gfx::BufferRange vertexRange;
  gfx::BufferRange indexRange;  // u16 indices; empty for a non-indexed draw
  gfx::BufferRange uniformRange;
  gfx::BufferRange immediateRange;  // the draw's Immediate block in the uniform window
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
  uint32_t instanceCount = 1;  // points or line segments drawn as instanced quads
  int32_t dstAlpha = -1;
};
static_assert(sizeof(GXDrawData) == 64);

}  // namespace kestrel::gx
