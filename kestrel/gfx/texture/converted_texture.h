#pragma once
// WebGPU side of the CPU conversions: texels ready for upload.
#include <cstdint>

#include "kestrel/gfx/texture/texel_buffer.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// Three shapes:
//  - bytes present: levels one after another, rows without padding;
//  - a real format and no bytes: pass-through, the caller uploads its own data;
//  - format Undefined: no texture (bad guest input, already logged).
struct ConvertedTexture {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipCount = 1;
  TexelBuffer data{};
  uint8_t hasArbitraryMips = 0;

  bool is_no_texture() const { return format == WGPUTextureFormat_Undefined; }
  bool is_pass_through() const { return !is_no_texture() && data.empty(); }
};

}  // namespace kestrel::gfx
