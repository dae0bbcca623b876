#pragma once
// GPU textures of the texture cache: sampled textures with their contents
// uploaded level by level through the frame packet's staging window, render
// textures that copy and palette passes draw into, and resolve textures in
// the render targets' colour format.
//
// Threads: the thread recording the current frame (uploads are staged into
// it). Sizes and formats come from guest registers: an empty size, a side
// beyond the device's limit, an unknown format or data too short for the
// levels logs an error and gives no texture. Level counts never exceed the
// full chain of the size.
#include <cstdint>
#include <memory>
#include <span>

#include "kestrel/gfx/texture/texture_ref.h"

namespace kestrel::gfx {

// The WebGPU format a texture of GX format `gxFormat` (or -1) is made in.
WGPUTextureFormat gx_texture_format(int32_t gxFormat);

// A sampled texture without contents (CopyDst | TextureBinding).
std::shared_ptr<TextureRef> create_static_texture(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  int32_t gxFormat, const char* label);
// A sampled texture without contents in a WebGPU format of its own (images
// that are not GX texels, such as replacements); its GX format is -1.
std::shared_ptr<TextureRef> create_sampled_texture(uint32_t width, uint32_t height, uint32_t mipCount,
                                                   WGPUTextureFormat format, const char* label);
// A sampled texture holding `data`: GX texels converted on the CPU, `width`
// palette entries of texel format `gxFormat` for a one-row palette texture
// (`palette`), or RGBA8 texels as they are for GX format -1.
std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  int32_t gxFormat, std::span<const uint8_t> data, bool palette,
                                                  const char* label);
// One-level render target in the format of `gxFormat`.
std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height, int32_t gxFormat, const char* label);
// One-level render target in the render targets' colour format.
std::shared_ptr<TextureRef> new_resolve_texture(uint32_t width, uint32_t height, int32_t gxFormat,
                                                const char* label);
// Replaces the contents of all levels (converted first when the texture holds
// GX texels). False, with an error, when the data are too short.
bool write_texture(TextureRef& texture, std::span<const uint8_t> data);

}  // namespace kestrel::gfx
