/*
 * Translates the packed GX sampler fields of a bound texture into a WebGPU sampler descriptor. The
 * small lookup functions each map one field and return nullopt for a code without a meaning;
 * sampler_descriptor unpacks mode0 and mode1 through them. The configured anisotropy and the
 * texture's replacement and arbitrary-mip flags then override parts of what the fields ask for.
 */
#include "kestrel/gfx/texture/sampler_modes.h"

#include <algorithm>

#include "kestrel/config.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/bound_texture.h"

namespace kestrel::gx {
namespace {

// GX minification filter (mode0 bits 5-7) to the filter_modes index: 3 and 7
// act as near.
constexpr uint32_t kMinFilterIndex[8] = {0, 2, 4, 0, 1, 3, 5, 0};
// Far above the level count of any real texture, so every level of a replacement stays reachable.
constexpr float kReplacementMaxLod = 1000.0f;

}  // namespace

// Odd indices filter linearly within a level; index / 2 picks no, nearest or linear filtering
// between levels. Undefined is what sampler_descriptor tests to recognise a texture without mip
// filtering.
std::optional<FilterModes> filter_modes(uint32_t index) {
  switch (index) {
    case 0: return FilterModes{WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined};
    case 1: return FilterModes{WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined};
    case 2: return FilterModes{WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest};
    case 3: return FilterModes{WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest};
    case 4: return FilterModes{WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear};
    case 5: return FilterModes{WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear};
    default: return std::nullopt;
  }
}

// Code 1 takes half the configured value and code 2 all of it, never below the 1 WebGPU requires:
// 16 gives 8 and 16, while 0 gives 1 for both.
std::optional<uint16_t> max_anisotropy(uint32_t code) {
  const uint16_t configured = library_config().maxAnisotropy;
  switch (code) {
    case 0:
    case 3: return uint16_t{1};
    case 1: return configured < 2 ? uint16_t{1} : uint16_t(configured / 2);
    case 2: return std::max<uint16_t>(configured, 1);
    default: return std::nullopt;
  }
}

std::optional<WGPUAddressMode> address_mode(uint32_t wrap) {
  switch (wrap) {
    case 0: return WGPUAddressMode_ClampToEdge;
    case 1: return WGPUAddressMode_Repeat;
    case 2: return WGPUAddressMode_MirrorRepeat;
    default: return std::nullopt;
  }
}

// U is in bits 0-1 and V in bits 2-3: 0x06 is U 2, V 1 and passes; 0x0C has V 3 and fails.
bool valid_wrap_modes(uint32_t mode0) { return (mode0 & 3) != 3 && (mode0 >> 2 & 3) != 3; }

// Bound records never carry wrap mode 3 (bind_textures refuses it), and the
// filter and anisotropy fields cannot leave their tables.
WGPUSamplerDescriptor BoundTexture::sampler_descriptor() const {
  const uint32_t mode0 = object.mode0;
  const uint32_t mode1 = object.mode1;
  const bool replacement = texture && texture->isReplacement;
  WGPUSamplerDescriptor d = WGPU_SAMPLER_DESCRIPTOR_INIT;
  d.label = gpu::label("Generated Filtering Sampler");
  d.addressModeU = address_mode(mode0 & 3).value_or(WGPUAddressMode_ClampToEdge);
  d.addressModeV = address_mode(mode0 >> 2 & 3).value_or(WGPUAddressMode_ClampToEdge);
  d.addressModeW = WGPUAddressMode_Repeat;
  const FilterModes mag = *filter_modes(mode0 >> 4 & 1);
  // A field of 5 maps to index 3, linear within a level and nearest between levels.
  const FilterModes min = *filter_modes(kMinFilterIndex[mode0 >> 5 & 7]);
  d.magFilter = mag.filter;
  d.minFilter = min.filter;
  const uint16_t anisotropy = *max_anisotropy(mode0 >> 19 & 3);
  // Without mip filtering the level is pinned to 0, except for a replacement, whose own mips stay
  // in use.
  if (min.mipmapFilter == WGPUMipmapFilterMode_Undefined) {
    d.lodMinClamp = 0.0f;
    d.lodMaxClamp = replacement ? kReplacementMaxLod : 0.0f;
    d.mipmapFilter = replacement ? WGPUMipmapFilterMode_Nearest : WGPUMipmapFilterMode_Undefined;
    d.maxAnisotropy = 1;
    return d;
  }
  d.mipmapFilter = min.mipmapFilter;
  // Both limits are in sixteenths of a level: a mode1 of 0x6020 gives 2.0 to 6.0. For a reversed
  // pair the minimum is lowered to the maximum.
  d.lodMinClamp = replacement ? 0.0f : float(mode1 & 0xFF) / 16.0f;
  d.lodMaxClamp = replacement ? kReplacementMaxLod : float(mode1 >> 8 & 0xFF) / 16.0f;
  d.lodMinClamp = std::min(d.lodMinClamp, d.lodMaxClamp);  // WebGPU refuses a reversed range
  if (texture && texture->hasArbitraryMips) {
    d.maxAnisotropy = 1;
  } else {
    d.maxAnisotropy = anisotropy;
    // WebGPU accepts anisotropy above 1 only with all three filters linear, so nearest filters are
    // overridden here. Textures with arbitrary mips keep their chosen filters.
    if (anisotropy >= 2) {
      d.magFilter = d.minFilter = WGPUFilterMode_Linear;
      d.mipmapFilter = WGPUMipmapFilterMode_Linear;
    }
  }
  return d;
}

}  // namespace kestrel::gx
