#pragma once
// WebGPU pipelines for a configuration and the render-target layout of its
// pass. Pipeline resolution runs these as compile jobs on compile threads or
// inline; they must be reentrant. Until pipeline creation exists the bodies in
// pipeline_creation_placeholder.cpp fail every compile cleanly (an empty
// result, which resolution stores as compiled and whose draws are skipped).
#include "kestrel/gfx/clear_pipeline_config.h"
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gx {
struct PipelineConfig;
}

namespace kestrel::gfx {

// A GX pipeline and, when the draw needs one, its alpha-only prepass. Both
// null: the compile failed.
struct CompiledPipeline {
  RenderPipelineRef pipeline;
  RenderPipelineRef prepass;
};

CompiledPipeline create_gx_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout);
RenderPipelineRef create_efb_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout);

}  // namespace kestrel::gfx
