#pragma once
// Group 2 of every GX pipeline: the textures and samplers of the eight GX
// texture maps (map n: texture at binding 2n, sampler at 2n + 1), and the
// pipeline layout all GX pipelines share. Straddles the GX boundary: reads the
// GX texture bindings, makes WebGPU objects.
#include <cstdint>

#include "kestrel/gx/bound_texture.h"

namespace kestrel::gx {

struct ShaderInfo;

// The binding of texture map 0 to 7 (not range checked). FIFO processor thread.
BoundTexture* get_texture_binding(int32_t map);

}  // namespace kestrel::gx
