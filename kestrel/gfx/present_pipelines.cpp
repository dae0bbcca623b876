// The pipelines, uniform buffers and intermediate targets of presentation, and
// the full-screen passes that use them: FXAA, resampling and the final pass.
#include <cmath>
#include <memory>
#include <mutex>

#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/present_shaders.h"
#include "kestrel/gfx/render_worker.h"

namespace kestrel::gpu {

namespace {

using gfx::BindGroupLayoutRef;
using gfx::BindGroupRef;
using gfx::BufferRef;
using gfx::RenderPipelineRef;
using gfx::ShaderModuleRef;

// Created at bring-up, released by release_present_pipelines (main thread,
// with the render worker drained); used by the render worker in between.
// Held through a plain pointer so that nothing is released at process exit.
// Only the plain copy serves every present: the resampling and
// post-processing pipelines are made at their first use, off the start.
struct PresentState {
  // Sampler at binding 0, texture at binding 1.
  BindGroupLayoutRef xfbLayout;
  RenderPipelineRef xfbPipeline;
  // Shared by the resample, FXAA and final passes. The deferred pipelines below capture its raw
  // handle, so it is declared before them: members are destroyed in reverse order, and the layout
  // outlives its users.
  BindGroupLayoutRef resampleLayout;
  std::unique_ptr<gfx::DeferredPipeline> resamplePipeline;
  // Each pass has a uniform buffer of its own. Queue writes take effect before the frame's single
  // submit, so with a shared buffer the last write would reach every pass encoded in that frame.
  // For the same reason, a pass encoded twice before one submit would see only its second set of
  // values.
  BufferRef resampleUniforms;
  std::unique_ptr<gfx::DeferredPipeline> fxaaPipeline;
  std::unique_ptr<gfx::DeferredPipeline> finalPipeline;
  BufferRef fxaaUniforms;
  BufferRef finalUniforms;
  // Both targets are sized at use by ensure_target and kept between frames.
  TextureWithSampler fxaaTarget;
  TextureWithSampler resampleTarget;
};
PresentState* g_state = nullptr;

// Creates the state on first use, without a lock, so creation must not overlap with use on another
// thread. The public getters test g_state themselves and so never create it.
PresentState& state() {
  if (g_state == nullptr) g_state = new PresentState;
  return *g_state;
}

// A filtering sampler may only be paired with filterable textures, which is why texture_entry asks
// for the Float sample type.
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.sampler.type = WGPUSamplerBindingType_Filtering;
  return entry;
}

WGPUBindGroupLayoutEntry texture_entry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.texture.sampleType = WGPUTextureSampleType_Float;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  return entry;
}

// One target in the surface format.
RenderPipelineRef create_pipeline(const char* name, WGPUShaderModule module, const char* fragmentEntry,
                                  WGPUBindGroupLayout layout) {
  // The surface format is read when the pipeline is made, which for the deferred ones is their
  // first use and not bring-up. WebGPU requires a pass's attachment to have the same format as its
  // pipeline, and this applies to the intermediate targets as well as the surface.
  return gfx::create_fullscreen_pipeline(name, module, layout, g_graphicsConfig.surfaceConfiguration.format,
                                         fragmentEntry);
}

// CopyDst is what allows wgpuQueueWriteBuffer to fill the buffer each frame.
BufferRef create_uniform_buffer(const char* name, uint64_t size) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.size = size;
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  return BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));
}

// Keeps the texture while size and format match, so a steady window size allocates nothing per
// frame. A change replaces the contents of the same object: references to it stay usable, but a
// view handle copied out earlier does not follow.
void ensure_target(TextureWithSampler& target, uint32_t width, uint32_t height, WGPUTextureFormat format) {
  if (target.texture && target.size.width == width && target.size.height == height && target.format == format) {
    return;
  }
  target.release();
  target = create_render_texture(width, height, false);
}

// Checked before each uniform write, which keeps the writes in order with the encoding and submit
// on the same thread.
void require_worker(const char* message) {
  if (!gfx::render_worker::is_worker_thread()) Log.fatal("{}", message);
}

uint32_t resample_extent(float value) {
  const long rounded = std::lroundf(std::max(1.0f, value));
  return rounded <= 0 ? 1u : uint32_t(rounded);
}

}  // namespace

// Makes a new bind group on each call, because the source view can change whenever a target is
// remade. The entries must match the layout from create_present_resample_pipeline, which has to
// have run before.
BindGroupRef resample_layout_bind_group(WGPUBuffer uniforms, uint64_t size, const TextureWithSampler& source) {
  WGPUBindGroupEntry entries[3] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT,
                                   WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].buffer = uniforms;
  entries[0].size = size;
  entries[1].binding = 1;
  entries[1].sampler = source.sampler;
  entries[2].binding = 2;
  entries[2].textureView = source.view;
  return gfx::create_bind_group(state().resampleLayout.get(), entries, 3);
}

// Built at once, unlike the other pipelines, because encode_present falls back to it whenever no
// post-processing is wanted. The module may go at the end of the function, as the finished
// pipeline no longer needs the handle.
void create_xfb_copy_pipelines() {
  PresentState& s = state();
  const ShaderModuleRef module = gfx::create_wgsl_module("XFB Copy Module", xfb_copy_wgsl());
  const WGPUBindGroupLayoutEntry entries[2] = {sampler_entry(0), texture_entry(1)};
  s.xfbLayout = gfx::create_bind_group_layout(nullptr, entries, 2);
  s.xfbPipeline = create_pipeline("XFB Copy Pipeline", module.get(), "fs_opaque", s.xfbLayout.get());
}

void create_present_resample_pipeline() {
  PresentState& s = state();
  WGPUBindGroupLayoutEntry uniforms = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  uniforms.binding = 0;
  // The uniforms are visible to both stages, so the vertex shader may read them too.
  uniforms.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  uniforms.buffer.type = WGPUBufferBindingType_Uniform;
  const WGPUBindGroupLayoutEntry entries[3] = {uniforms, sampler_entry(1), texture_entry(2)};
  // This layout must exist before create_post_process_pipelines copies its handle. Running this
  // function again replaces the layout, so the post-process pipelines must then be created again
  // as well.
  s.resampleLayout = gfx::create_bind_group_layout(nullptr, entries, 3);
  // Its module too is made at first use: a module costs a shader compile.
  s.resamplePipeline = std::make_unique<gfx::DeferredPipeline>([layout = s.resampleLayout.get()] {
    // Runs when the pipeline is first asked for; the layout handle captured above is borrowed, not
    // owned.
    const ShaderModuleRef module = gfx::create_wgsl_module("Present Resample Module", present_resample_wgsl());
    return create_pipeline("Present Resample Pipeline", module.get(), "fs_main", layout);
  });
  s.resampleUniforms = create_uniform_buffer("Present Resample Uniform Buffer", sizeof(ResampleUniforms));
}

void create_post_process_pipelines() {
  PresentState& s = state();
  // Borrowed from the resample state, which is why create_present_resample_pipeline has to come
  // first; before it, this handle would be null.
  WGPUBindGroupLayout layout = s.resampleLayout.get();
  // Both passes share one module, made by the first of them to be made.
  struct SharedModule {
    std::once_flag made;
    ShaderModuleRef module;
  };
  // Each deferred pipeline holds a copy of the closure below and with it a share in this object,
  // so the module lives as long as either of them, whichever is made first or released last.
  const auto shared = std::make_shared<SharedModule>();
  const auto make = [layout, shared](const char* label, const char* entry) {
    // If both pipelines are made at the same time on different threads, one compiles the module
    // and the other waits for it.
    std::call_once(shared->made, [&] {
      shared->module = gfx::create_wgsl_module("Post Process Module", post_process_wgsl());
    });
    return create_pipeline(label, shared->module.get(), entry, layout);
  };
  s.fxaaPipeline = std::make_unique<gfx::DeferredPipeline>([make] { return make("Post FXAA Pipeline", "fs_fxaa"); });
  s.finalPipeline =
      std::make_unique<gfx::DeferredPipeline>([make] { return make("Post Final Pipeline", "fs_final"); });
  // Both buffers have the size of PostUniforms, since FXAA and the final pass share the shader
  // module and its uniform block.
  s.fxaaUniforms = create_uniform_buffer("Post FXAA Uniform Buffer", sizeof(PostUniforms));
  s.finalUniforms = create_uniform_buffer("Post Final Uniform Buffer", sizeof(PostUniforms));
}

// The render worker must be idle, because its passes use this state without a lock. The targets
// are released by hand and deleting the state drops the rest. Afterwards the getters return null
// until bring-up runs again, and a second call does nothing.
void release_present_pipelines() {
  if (g_state == nullptr) return;
  g_state->fxaaTarget.release();
  g_state->resampleTarget.release();
  delete g_state;
  g_state = nullptr;
}

WGPURenderPipeline xfb_copy_pipeline() { return g_state ? g_state->xfbPipeline.get() : nullptr; }
namespace {
// Asking for a deferred pipeline may build it, so the getters below can cost a shader compile on
// their first call. A pipeline whose create function has not run yet gives null.
WGPURenderPipeline made(const std::unique_ptr<gfx::DeferredPipeline>& pipeline) {
  return pipeline ? pipeline->get() : nullptr;
}
}  // namespace

WGPURenderPipeline resample_pipeline() { return g_state ? made(g_state->resamplePipeline) : nullptr; }
WGPURenderPipeline fxaa_pipeline() { return g_state ? made(g_state->fxaaPipeline) : nullptr; }
WGPURenderPipeline final_pipeline() { return g_state ? made(g_state->finalPipeline) : nullptr; }
// The texture is checked as well, because the state exists from bring-up while the target appears
// only with the first FXAA pass.
const TextureWithSampler* fxaa_target() {
  return g_state && g_state->fxaaTarget.texture ? &g_state->fxaaTarget : nullptr;
}
WGPUBindGroupLayout resample_bind_group_layout() { return g_state ? g_state->resampleLayout.get() : nullptr; }

// Runs at the source's own size, before resampling. The returned target is overwritten by the next
// call, so it must be consumed within the same frame.
const TextureWithSampler& fxaa_pass(WGPUCommandEncoder encoder, const TextureWithSampler& source) {
  PresentState& s = state();
  const uint32_t width = source.size.width, height = source.size.height;
  ensure_target(s.fxaaTarget, width, height, source.format);
  require_worker("Post queue write must run on the render worker");
  // Packed from default settings, so the player's sharpening and colour choices do not reach this
  // pass; they are applied by the final pass.
  const PostUniforms uniforms = pack_post_uniforms(width, height, PostProcessSettings{});
  wgpuQueueWriteBuffer(g_queue, s.fxaaUniforms.get(), 0, &uniforms, sizeof(uniforms));
  const BindGroupRef bindGroup = resample_layout_bind_group(s.fxaaUniforms.get(), sizeof(uniforms), source);
  gfx::encode_fullscreen_pass(encoder, "Post FXAA render pass", s.fxaaTarget.view, made(s.fxaaPipeline),
                              bindGroup.get());
  return s.fxaaTarget;
}

// Renders at the letterbox size in whole pixels, so the blit that follows in encode_present maps
// the result about one to one and the scaling happens here. With a 1440 x 1080 letterbox the
// target is 1440 x 1080, whatever the source size.
const TextureWithSampler& present_resample_pass(WGPUCommandEncoder encoder, const LetterboxRect& rect,
                                                const TextureWithSampler& source) {
  PresentState& s = state();
  const uint32_t width = resample_extent(rect.width), height = resample_extent(rect.height);
  ensure_target(s.resampleTarget, width, height, source.format);
  const uint32_t mode = resample_mode();
  // Read afresh for each present, so a new crop shows without remaking a pipeline or target.
  const CropRect crop = crop_rect();
  // Only the area and bicubic modes are passed on; every other mode reaches the shader as 0. The
  // size given is that of the target, not of the source.
  const ResampleUniforms uniforms{mode == ResampleMode_Area || mode == ResampleMode_Bicubic ? mode : 0u,
                                  float(width),
                                  float(height),
                                  0.0f,
                                  {crop.x0, crop.y0, crop.x1, crop.y1}};
  require_worker("Present resample queue write must run on the render worker");
  // The write is queued ahead of the later submit, so the pass encoded below sees these values.
  wgpuQueueWriteBuffer(g_queue, s.resampleUniforms.get(), 0, &uniforms, sizeof(uniforms));
  const BindGroupRef bindGroup = resample_layout_bind_group(s.resampleUniforms.get(), sizeof(uniforms), source);
  gfx::encode_fullscreen_pass(encoder, "Present resample render pass", s.resampleTarget.view,
                              made(s.resamplePipeline), bindGroup.get());
  return s.resampleTarget;
}

// Encodes no pass itself: encode_present draws with the returned bind group and final_pipeline(),
// because the output goes into the surface within the letterbox viewport. The uniforms take the
// source's size, which there is the resampled image.
BindGroupRef final_pass(const TextureWithSampler& source, const PostProcessSettings& settings) {
  PresentState& s = state();
  require_worker("Post queue write must run on the render worker");
  const PostUniforms uniforms = pack_post_uniforms(source.size.width, source.size.height, settings);
  wgpuQueueWriteBuffer(g_queue, s.finalUniforms.get(), 0, &uniforms, sizeof(uniforms));
  return resample_layout_bind_group(s.finalUniforms.get(), sizeof(uniforms), source);
}

// The sampler comes first here because this layout has no uniform buffer. A bind group from
// resample_layout_bind_group does not fit this pipeline, nor the other way round.
BindGroupRef xfb_copy_bind_group(const TextureWithSampler& source) {
  WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].sampler = source.sampler;
  entries[1].binding = 1;
  entries[1].textureView = source.view;
  return gfx::create_bind_group(state().xfbLayout.get(), entries, 2);
}

}  // namespace kestrel::gpu
