// Placeholder texture binding: no texture cache yet, so no map gets a texture
// and every sampler is WebGPU's default.
#include "kestrel/gfx/texture/texture_binding.h"

#include "kestrel/gx/bound_texture.h"
#include "webgpu/webgpu.h"

namespace kestrel::gx {

void bind_textures(const ShaderInfo&) {}
uint64_t texture_epoch() { return 1; }
void clear_texture_cache() {}

WGPUSamplerDescriptor BoundTexture::sampler_descriptor() const { return WGPU_SAMPLER_DESCRIPTOR_INIT; }

}  // namespace kestrel::gx
