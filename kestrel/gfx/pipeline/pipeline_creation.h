#pragma once
// WebGPU pipelines for a configuration and the render-target layout of its
// pass. Pipeline resolution runs these as compile jobs on compile threads or
// inline; they are reentrant (the device, the GX pipeline layout and the
// feature flags do not change while compiles run).
//
// A GX draw that writes a constant destination alpha while it blends by the
// shader's alpha needs either dual-source blending or a second, alpha-only
// pipeline drawn first (the prepass); both come back as one CompiledPipeline.
#include <cstdint>
#include <string>

#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gx {
struct PipelineConfig;
}

namespace kestrel::gfx {

// A GX pipeline and, when the draw needs one, its alpha-only prepass. Both
// null: the compile failed (frame execution skips the draws).
struct CompiledPipeline {
  RenderPipelineRef pipeline;
  RenderPipelineRef prepass;
};

// What one GX pipeline is compiled for; `kind` is a PipelineVariantKind.
struct PipelineVariant {
  uint8_t kind = 0;
  uint8_t colorUpdate = 0;
  uint8_t alphaUpdate = 0;
  uint8_t depthUpdate = 0;

  bool operator==(const PipelineVariant&) const = default;
};
static_assert(sizeof(PipelineVariant) == 4);

// The pipelines a configuration is built as: `main`, and `prepass` when
// `needsPrepass`. `dualSource`: the device offers dual-source blending.
struct VariantChoice {
  PipelineVariant main;
  PipelineVariant prepass;
  bool needsPrepass = false;
};
VariantChoice choose_variants(const gx::PipelineConfig& config, const RenderTargetLayout& layout, bool dualSource);

// The colour targets of `layout` (at most eight) in `targets`, each in its
// format: target 0 writes what `target0Mask` names, the auxiliary normal
// target everything when `normalsWritten`, any other nothing. Returns how many.
uint32_t color_targets(const RenderTargetLayout& layout, WGPUColorWriteMask target0Mask, bool normalsWritten,
                       WGPUColorTargetState (&targets)[8]);

// The fixed-function states of one GX pipeline. The colour target 0 blends
// with `blend` (the creator points it there). `error` receives the first
// value without a WebGPU form; no pipeline may be made from the states then.
struct GxPipelineStates {
  WGPUPrimitiveState primitive = WGPU_PRIMITIVE_STATE_INIT;
  bool hasDepth = false;
  WGPUDepthStencilState depthStencil = WGPU_DEPTH_STENCIL_STATE_INIT;
  WGPUMultisampleState multisample = WGPU_MULTISAMPLE_STATE_INIT;
  uint32_t targetCount = 0;
  WGPUColorTargetState targets[8] = {};
  WGPUBlendState blend{};
};
GxPipelineStates gx_pipeline_states(const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                                    PipelineVariant variant, bool coreFeatures, std::string& error);

CompiledPipeline create_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout);
// `name` is "main" or "alpha" (labels only).
RenderPipelineRef create_gx_pipeline_variant(const gx::PipelineConfig& config, const RenderTargetLayout& layout,
                                             uint64_t key, PipelineVariant variant, const char* name);

RenderPipelineRef create_efb_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout);
// One triangle over the whole target; the fragment stage writes only what
// the clear needs (the colour target's value comes from the blend constant).
std::string build_efb_clear_shader(const clear::PipelineConfig& config, const RenderTargetLayout& layout);

}  // namespace kestrel::gfx
