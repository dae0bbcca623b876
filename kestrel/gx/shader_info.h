#pragma once
// What one shader configuration uses, and the per-draw uniform block laid out
// from it. The shader generator declares `struct Uniform` from the same
// ShaderInfo, field for field, so both sides must follow one description:
// the fields build_uniform writes, in its order, under its conditions.
// Console side of the GX boundary: no WebGPU here.
#include <cstdint>
#include <string>

#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"

namespace kestrel::gx {

enum ShaderInfoFlags : uint8_t {
  ShaderInfo_UsesFog = 0x01,
  ShaderInfo_UsesLighting = 0x02,
  ShaderInfo_PrimitiveClassShift = 2,  // bits 2-3
  ShaderInfo_ZFreeze = 0x10,
};

struct ShaderInfo {
  uint32_t texCoordMask = 0;        // texture coordinates 0-7 in use
  uint32_t sampledTextureMask = 0;  // texture maps 0-7 sampled
  uint32_t kColorMask = 0;          // konst colours 0-3 read
  uint32_t colorChannelMask = 0;    // rasterised colours 0 and 1 read
  uint32_t tevRegLoadMask = 0;      // TEV registers (0 PREV, 1-3 REG0-2) starting from state
  uint32_t tevRegWriteMask = 0;     // TEV registers some stage writes
  uint32_t postTexMtxMask = 0;      // post-transform matrices 0-19 used
  uint32_t indexedAttrMask = 0;     // by GXAttr: matrix indices in any form, others when indexed
  uint32_t indStageMask = 0;        // indirect stages 0-3 referenced
  uint32_t indTextureMask = 0;      // texture maps an indirect stage samples
  uint32_t indMtxMask = 0;          // indirect matrices 0-2 used
  uint32_t uniformSize = 0;         // bytes, aligned to minUniformBufferOffsetAlignment
  uint8_t infoFlags = 0;

  bool uses_fog() const { return infoFlags & ShaderInfo_UsesFog; }
  bool uses_lighting() const { return infoFlags & ShaderInfo_UsesLighting; }
  uint32_t primitive_class() const { return infoFlags >> ShaderInfo_PrimitiveClassShift & 3; }
  bool z_freeze() const { return infoFlags & ShaderInfo_ZFreeze; }
};

// The largest uniform block a draw may bind.
inline constexpr uint32_t kMaxUniformSize = 3840;

// Pure and reentrant: FIFO processor and compile threads. A configuration
// whose block would exceed kMaxUniformSize (every feature at once, or a
// damaged cached key) gets no shader and no block: its draws are skipped.
ShaderInfo build_shader_info(const ShaderConfig& config);

// Writes the block for the live GXState and pushes it into the frame's uniform
// window; an empty range outside a frame or for a block above the maximum
// (logged once). FIFO processor thread only.
gfx::BufferRange build_uniform(const ShaderInfo& info);
// The same bytes into `out` (at least info.uniformSize bytes); returns how
// many were written, before alignment.
uint32_t write_uniform(const ShaderInfo& info, uint8_t* out);

// Post-transform matrix 0-19 of a texgen's postMtx (64 + 3n); indices past the
// array are clamped, as the generator clamps them.
uint32_t post_tex_matrix_index(uint32_t postMtx);

// Diagnostic for stage setups the console leaves undefined: texture coordinates
// of `texCoordMask` that no texgen makes (fatal), TEV stages using disabled
// indirect stages (a warning, eight per process). Not called by the draw path.
void validate_shader_config(const ShaderConfig& config, uint32_t texCoordMask, uint32_t numTexGens);
std::string dump_shader_config(const ShaderConfig& config, uint32_t numTexGens);

}  // namespace kestrel::gx
