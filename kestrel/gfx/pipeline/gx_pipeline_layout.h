#pragma once
// The bind groups every GX draw binds and the pipeline layout all GX pipelines
// share: group 0 the shared vertex and array storage; group 1 the draw's
// uniform block (binding 0) and its Immediate block (binding 1), both in the
// shared uniform buffer at dynamic offsets; group 2 the textures and samplers
// of the eight texture maps (map n: texture at binding 2n, sampler at 2n + 1).
// Straddles the GX boundary: reads the GX texture bindings, makes WebGPU objects.
//
// Threads: initialisation and release on the main thread while no frame is
// recorded; the bindings and bind groups on the FIFO processor thread; the
// objects are read by compile threads and the render worker in between.
#include <cstdint>

#include "kestrel/gx/bound_texture.h"
#include "webgpu/webgpu.h"

namespace kestrel::gx {

struct ShaderInfo;

// The binding of texture map 0 to 7 (not range checked).
BoundTexture* get_texture_binding(int32_t map);
// The cached bind group of the maps the shader samples (key for the bind-group
// cache), or 0 when it samples none.
uint64_t build_texture_bind_group(const ShaderInfo& info);

}  // namespace kestrel::gx

namespace kestrel::gfx {

// Null before initialize_gx_pipeline_layout and after release_gx_texture_state.
WGPUPipelineLayout gx_pipeline_layout();
WGPUBindGroup gx_uniform_bind_group();
// Bound as group 2 for draws that sample no texture.
WGPUBindGroup gx_empty_texture_bind_group();

}  // namespace kestrel::gfx
