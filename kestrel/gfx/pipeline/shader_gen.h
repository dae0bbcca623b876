#pragma once
// The GX shader generator: one ShaderConfig becomes one WGSL module with
// `vs_main` (vertex pulling from the raw GX stream, transforms, line and point
// quads, lighting, texture coordinates) and `fs_main` (indirect texturing, TEV,
// fog, alpha test, outputs). Generation is pure: equal inputs give equal text.
//
// A configuration value the generator cannot translate (a reserved konst, fog,
// alpha or vertex component type from the guest's registers, or a corrupt
// cached key) makes
// no module: the reason is logged once per distinct message and the caller's
// pipeline fails, so its draws are skipped while the game goes on.
//
// Threads: any; compile threads call these concurrently.
#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gx {
struct ShaderConfig;
}

namespace kestrel::gfx {

// How the fragment outputs are shaped (the first byte of the pipeline variant).
enum PipelineVariantKind : uint8_t {
  PipelineVariant_Plain = 0,
  PipelineVariant_ConstantDstAlpha = 1,
  PipelineVariant_DualSource = 2,
};

// The WGSL text; nullopt when the configuration holds a value the generator
// cannot translate (logged). `normalTarget` is the colour-target index of the
// scene-normal target, or -1.
std::optional<std::string> build_shader_source(const gx::ShaderConfig& config, uint8_t variantKind,
                                               uint32_t sampleCount, int32_t normalTarget);

// The module for the pass `layout` on the graphics core's device, labelled
// "GX Shader <hash of the inputs>"; null when the source cannot be generated.
// WGSL errors reach the device's error reporting: callers catch them in a
// DeviceErrorScope on their own thread.
ShaderModuleRef create_shader_module(const gx::ShaderConfig& config, const RenderTargetLayout& layout,
                                     uint8_t variantKind);

// The index of the last colour target of `layout` that is the normal target, or -1.
int32_t normal_target_index(const RenderTargetLayout& layout);

}  // namespace kestrel::gfx
