#pragma once
// The GPU expansion of an indexed EFB copy through a one-row TLUT texture
// (module "kestrel::gfx::tex_palette_conv"): three full-screen pipelines that
// read each texel's index directly, from 8-bit float or 4-bit float copies.
//
// Threads: initialize and shutdown on the main thread with no frame in flight
// (frame_services.h); convert on the render worker, before the pass the
// conversion was appended to.
#include <cstdint>

#include "kestrel/gfx/render_pass.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gfx::tex_palette_conv {

struct VariantPipeline {
  WGPURenderPipeline pipeline = nullptr;
  WGPUBindGroupLayout layout = nullptr;
};
// Fatal for a variant above 2.
VariantPipeline variant_pipeline(uint8_t variant);
void convert(WGPUCommandEncoder encoder, const PaletteConversion& conversion);

}  // namespace kestrel::gfx::tex_palette_conv
