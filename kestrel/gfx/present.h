#pragma once
// Presentation (module "kestrel::gpu"): each frame's present job takes the
// finished frame texture, optionally anti-aliases it (FXAA), resamples it to
// the letterbox rectangle with the player's crop, draws it into the surface
// through the plain blit or the final post-process pass, draws Dear ImGui on
// top, submits, presents and runs the frame's completion callbacks.
//
// Threads: pipelines are created at device bring-up and released at teardown
// on the main thread; the passes and the present job run on the render
// worker only (their queue writes are fatal elsewhere). The crop rectangle is
// written by the main thread and read by the worker.
#include <cstdint>
#include <functional>
#include <vector>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/library_config.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "kestrel/imgui/imgui.h"
#include "webgpu/webgpu.h"

namespace kestrel::gpu {

struct LetterboxRect {
  float x, y, width, height, minDepth, maxDepth;
};
// The frame fitted into the surface keeping its aspect, centred; all zero
// when any size is 0.
LetterboxRect letterbox_rect(uint32_t surfaceWidth, uint32_t surfaceHeight, uint32_t frameWidth,
                             uint32_t frameHeight);

struct PixelRect {
  uint32_t x, y, width, height;
};
// The scissor around the rectangle, clamped to the target (non-finite edges become 0).
PixelRect letterbox_scissor(const LetterboxRect& rect, uint32_t targetWidth, uint32_t targetHeight);
// Viewport = the rectangle, scissor = letterbox_scissor.
void set_letterbox_viewport(WGPURenderPassEncoder pass, const LetterboxRect& rect, uint32_t targetWidth,
                            uint32_t targetHeight);

// Normalised source coordinates; (0, 0, 1, 1) shows the whole frame.
struct CropRect {
  float x0, y0, x1, y1;
};
CropRect crop_rect();

// The uniform block of the resample shader.
struct ResampleUniforms {
  uint32_t samplerMode;
  float frameWidth, frameHeight;
  float pad;
  float crop[4];
};
static_assert(sizeof(ResampleUniforms) == 32);

enum PostFlags : uint32_t {
  PostFlag_Sharpen = 1,
  PostFlag_Colour = 2,
  PostFlag_ColourBlind = 4,
};

// The uniform block of the post-process shader.
struct PostUniforms {
  float size[2];
  float invSize[2];
  float sharpPeak;
  float brightness;
  float contrast;
  float invGamma;
  float saturation;
  uint32_t flags;
  uint32_t colorblind;
  float colorblindStrength;
};
static_assert(sizeof(PostUniforms) == 48);

PostUniforms pack_post_uniforms(uint32_t width, uint32_t height, const PostProcessSettings& settings);
// Whether the blit into the surface goes through the final post-process pipeline.
bool final_pass_used(const PostProcessSettings& settings);

// Render worker. Each returns its target (owned here, reused across frames).
// The FXAA pass's target once made, else null (render worker).
const TextureWithSampler* fxaa_target();
const TextureWithSampler& fxaa_pass(WGPUCommandEncoder encoder, const TextureWithSampler& source);
const TextureWithSampler& present_resample_pass(WGPUCommandEncoder encoder, const LetterboxRect& rect,
                                                const TextureWithSampler& source);
// Bindings 0 uniform buffer, 1 sampler, 2 texture of the resample layout.
gfx::BindGroupRef resample_layout_bind_group(WGPUBuffer uniforms, uint64_t size, const TextureWithSampler& source);
// Writes the final pass's uniforms; the bind group for "Post Final Pipeline".
gfx::BindGroupRef final_pass(const TextureWithSampler& source, const PostProcessSettings& settings);
// A bind group for "XFB Copy Pipeline" over the source.
gfx::BindGroupRef xfb_copy_bind_group(const TextureWithSampler& source);

// Created at bring-up in this order, each replacing a previous one.
void create_xfb_copy_pipelines();
void create_present_resample_pipeline();
void create_post_process_pipelines();
// Pipelines, layouts, uniform buffers and the FXAA and resample targets.
void release_present_pipelines();

// The pipelines (null before bring-up).
WGPURenderPipeline xfb_copy_pipeline();
WGPURenderPipeline resample_pipeline();
WGPURenderPipeline fxaa_pipeline();
WGPURenderPipeline final_pipeline();
WGPUBindGroupLayout resample_bind_group_layout();

// What one frame's present job owns: taken by value on the main thread at
// frame end, used on the render worker.
struct PresentFrame {
  LetterboxRect rect{};
  PostProcessSettings settings;
  imgui::DrawData drawData;
  bool screenshot = false;  // also capture this present
};

// Draws the frame into `target` (w x h): anti-aliasing, resample, the blit
// or final pass into the letterbox, then the ImGui pass. Render worker.
void encode_present(WGPUCommandEncoder encoder, const PresentFrame& frame, WGPUTextureView target,
                    uint32_t targetWidth, uint32_t targetHeight);
// The present job: surface texture, encode_present, screenshot pass, submit,
// present, completion callbacks. Render worker.
void present_frame(const PresentFrame& frame, WGPUCommandEncoder encoder,
                   std::vector<std::function<void()>> callbacks);
// What a frame that drew nothing into the surface does about its surface status.
void handle_surface_status(WGPUSurfaceGetCurrentTextureStatus status);

}  // namespace kestrel::gpu
