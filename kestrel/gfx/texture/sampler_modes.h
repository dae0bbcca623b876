#pragma once
// The GX texture object's mode words as WebGPU sampler settings. Any thread.
#include <cstdint>
#include <optional>

#include "webgpu/webgpu.h"

namespace kestrel::gx {

struct FilterModes {
  WGPUFilterMode filter;
  WGPUMipmapFilterMode mipmapFilter;  // Undefined: no mipmap filtering
};

// Indices 0-5 (near, linear, and each with nearest or linear mips); none above.
std::optional<FilterModes> filter_modes(uint32_t index);
// The anisotropy of GX code 0-3 under the configured maximum; none above.
std::optional<uint16_t> max_anisotropy(uint32_t code);
// GX wrap 0 clamp, 1 repeat, 2 mirror; none for 3 (a bad register).
std::optional<WGPUAddressMode> address_mode(uint32_t wrap);
// Whether both wrap modes of mode0 are valid.
bool valid_wrap_modes(uint32_t mode0);

}  // namespace kestrel::gx
