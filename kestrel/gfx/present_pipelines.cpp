// The pipelines, uniform buffers and intermediate targets of presentation, and
// the full-screen passes that use them: FXAA, resampling and the final pass.
#include <cmath>
#include <string>

#include "kestrel/gfx/present.h"
#include "kestrel/gfx/present_shaders.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/log.h"

namespace kestrel::gpu {

namespace {

constexpr LogModule Log{"kestrel::gpu"};

using gfx::BindGroupLayoutRef;
using gfx::BindGroupRef;
using gfx::BufferRef;
using gfx::PipelineLayoutRef;
using gfx::RenderPassEncoderRef;
using gfx::RenderPipelineRef;
using gfx::ShaderModuleRef;

// Created at bring-up, released by release_present_pipelines (main thread,
// with the render worker drained); used by the render worker in between.
// Held through a plain pointer so that nothing is released at process exit.
struct PresentState {
  BindGroupLayoutRef xfbLayout;
  RenderPipelineRef xfbPipeline;
  BindGroupLayoutRef resampleLayout;
  RenderPipelineRef resamplePipeline;
  BufferRef resampleUniforms;
  RenderPipelineRef fxaaPipeline;
  RenderPipelineRef finalPipeline;
  BufferRef fxaaUniforms;
  BufferRef finalUniforms;
  TextureWithSampler fxaaTarget;
  TextureWithSampler resampleTarget;
};
PresentState* g_state = nullptr;

PresentState& state() {
  if (g_state == nullptr) g_state = new PresentState;
  return *g_state;
}

ShaderModuleRef create_module(const char* name, const std::string& wgsl) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = {wgsl.data(), wgsl.size()};
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  desc.label = label(name);
  return ShaderModuleRef::adopt(wgpuDeviceCreateShaderModule(g_device, &desc));
}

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

BindGroupLayoutRef create_layout(const WGPUBindGroupLayoutEntry* entries, size_t count) {
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(g_device, &desc));
}

// Triangle list, no depth, one sample, one target in the surface format
// written whole without blending.
RenderPipelineRef create_pipeline(const char* name, WGPUShaderModule module, const char* fragmentEntry,
                                  WGPUBindGroupLayout layout) {
  WGPUPipelineLayoutDescriptor layoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.bindGroupLayoutCount = 1;
  layoutDesc.bindGroupLayouts = &layout;
  const PipelineLayoutRef pipelineLayout =
      PipelineLayoutRef::adopt(wgpuDeviceCreatePipelineLayout(g_device, &layoutDesc));

  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = g_graphicsConfig.surfaceConfiguration.format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = label(fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.layout = pipelineLayout.get();
  desc.vertex.module = module;
  desc.vertex.entryPoint = label("vs_main");
  desc.primitive = WGPU_PRIMITIVE_STATE_INIT;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.fragment = &fragment;
  return RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(g_device, &desc));
}

BufferRef create_uniform_buffer(const char* name, uint64_t size) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.size = size;
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  return BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));
}

BindGroupRef make_bind_group(WGPUBindGroupLayout layout, const WGPUBindGroupEntry* entries, size_t count) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.layout = layout;
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupRef::adopt(wgpuDeviceCreateBindGroup(g_device, &desc));
}

void ensure_target(TextureWithSampler& target, uint32_t width, uint32_t height, WGPUTextureFormat format) {
  if (target.texture && target.size.width == width && target.size.height == height && target.format == format) {
    return;
  }
  target.release();
  target = create_render_texture(width, height, false);
}

void require_worker(const char* message) {
  if (!gfx::render_worker::is_worker_thread()) Log.fatal("{}", message);
}

// One full-screen triangle into `target`, cleared first.
void draw_fullscreen(WGPUCommandEncoder encoder, const char* passName, const TextureWithSampler& target,
                     WGPURenderPipeline pipeline, WGPUBindGroup bindGroup) {
  const RenderPassEncoderRef pass = begin_present_pass(encoder, passName, target.view, WGPULoadOp_Clear);
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup, 0, nullptr);
  wgpuRenderPassEncoderSetViewport(pass.get(), 0, 0, float(target.size.width), float(target.size.height), 0, 1);
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

uint32_t resample_extent(float value) {
  const long rounded = std::lroundf(std::max(1.0f, value));
  return rounded <= 0 ? 1u : uint32_t(rounded);
}

}  // namespace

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
  return make_bind_group(state().resampleLayout.get(), entries, 3);
}

RenderPassEncoderRef begin_present_pass(WGPUCommandEncoder encoder, const char* name, WGPUTextureView target,
                                        WGPULoadOp load) {
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = target;
  color.loadOp = load;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = label(name);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  return RenderPassEncoderRef::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
}

void create_xfb_copy_pipelines() {
  PresentState& s = state();
  const ShaderModuleRef module = create_module("XFB Copy Module", xfb_copy_wgsl());
  const WGPUBindGroupLayoutEntry entries[2] = {sampler_entry(0), texture_entry(1)};
  s.xfbLayout = create_layout(entries, 2);
  s.xfbPipeline = create_pipeline("XFB Copy Pipeline", module.get(), "fs_opaque", s.xfbLayout.get());
}

void create_present_resample_pipeline() {
  PresentState& s = state();
  const ShaderModuleRef module = create_module("Present Resample Module", present_resample_wgsl());
  WGPUBindGroupLayoutEntry uniforms = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  uniforms.binding = 0;
  uniforms.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  uniforms.buffer.type = WGPUBufferBindingType_Uniform;
  const WGPUBindGroupLayoutEntry entries[3] = {uniforms, sampler_entry(1), texture_entry(2)};
  s.resampleLayout = create_layout(entries, 3);
  s.resamplePipeline =
      create_pipeline("Present Resample Pipeline", module.get(), "fs_main", s.resampleLayout.get());
  s.resampleUniforms = create_uniform_buffer("Present Resample Uniform Buffer", sizeof(ResampleUniforms));
}

void create_post_process_pipelines() {
  PresentState& s = state();
  const ShaderModuleRef module = create_module("Post Process Module", post_process_wgsl());
  s.fxaaPipeline = create_pipeline("Post FXAA Pipeline", module.get(), "fs_fxaa", s.resampleLayout.get());
  s.finalPipeline = create_pipeline("Post Final Pipeline", module.get(), "fs_final", s.resampleLayout.get());
  s.fxaaUniforms = create_uniform_buffer("Post FXAA Uniform Buffer", sizeof(PostUniforms));
  s.finalUniforms = create_uniform_buffer("Post Final Uniform Buffer", sizeof(PostUniforms));
}

void release_present_pipelines() {
  if (g_state == nullptr) return;
  g_state->fxaaTarget.release();
  g_state->resampleTarget.release();
  delete g_state;
  g_state = nullptr;
}

WGPURenderPipeline xfb_copy_pipeline() { return g_state ? g_state->xfbPipeline.get() : nullptr; }
WGPURenderPipeline resample_pipeline() { return g_state ? g_state->resamplePipeline.get() : nullptr; }
WGPURenderPipeline fxaa_pipeline() { return g_state ? g_state->fxaaPipeline.get() : nullptr; }
WGPURenderPipeline final_pipeline() { return g_state ? g_state->finalPipeline.get() : nullptr; }
const TextureWithSampler* fxaa_target() {
  return g_state && g_state->fxaaTarget.texture ? &g_state->fxaaTarget : nullptr;
}
WGPUBindGroupLayout resample_bind_group_layout() { return g_state ? g_state->resampleLayout.get() : nullptr; }

const TextureWithSampler& fxaa_pass(WGPUCommandEncoder encoder, const TextureWithSampler& source) {
  PresentState& s = state();
  const uint32_t width = source.size.width, height = source.size.height;
  ensure_target(s.fxaaTarget, width, height, source.format);
  require_worker("Post queue write must run on the render worker");
  const PostUniforms uniforms = pack_post_uniforms(width, height, PostProcessSettings{});
  wgpuQueueWriteBuffer(g_queue, s.fxaaUniforms.get(), 0, &uniforms, sizeof(uniforms));
  const BindGroupRef bindGroup = resample_layout_bind_group(s.fxaaUniforms.get(), sizeof(uniforms), source);
  draw_fullscreen(encoder, "Post FXAA render pass", s.fxaaTarget, s.fxaaPipeline.get(), bindGroup.get());
  return s.fxaaTarget;
}

const TextureWithSampler& present_resample_pass(WGPUCommandEncoder encoder, const LetterboxRect& rect,
                                                const TextureWithSampler& source) {
  PresentState& s = state();
  const uint32_t width = resample_extent(rect.width), height = resample_extent(rect.height);
  ensure_target(s.resampleTarget, width, height, source.format);
  const uint32_t mode = resample_mode();
  const CropRect crop = crop_rect();
  const ResampleUniforms uniforms{mode == ResampleMode_Area || mode == ResampleMode_Bicubic ? mode : 0u,
                                  float(width),
                                  float(height),
                                  0.0f,
                                  {crop.x0, crop.y0, crop.x1, crop.y1}};
  require_worker("Present resample queue write must run on the render worker");
  wgpuQueueWriteBuffer(g_queue, s.resampleUniforms.get(), 0, &uniforms, sizeof(uniforms));
  const BindGroupRef bindGroup = resample_layout_bind_group(s.resampleUniforms.get(), sizeof(uniforms), source);
  draw_fullscreen(encoder, "Present resample render pass", s.resampleTarget, s.resamplePipeline.get(),
                  bindGroup.get());
  return s.resampleTarget;
}

BindGroupRef final_pass(const TextureWithSampler& source, const PostProcessSettings& settings) {
  PresentState& s = state();
  require_worker("Post queue write must run on the render worker");
  const PostUniforms uniforms = pack_post_uniforms(source.size.width, source.size.height, settings);
  wgpuQueueWriteBuffer(g_queue, s.finalUniforms.get(), 0, &uniforms, sizeof(uniforms));
  return resample_layout_bind_group(s.finalUniforms.get(), sizeof(uniforms), source);
}

BindGroupRef xfb_copy_bind_group(const TextureWithSampler& source) {
  WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].sampler = source.sampler;
  entries[1].binding = 1;
  entries[1].textureView = source.view;
  return make_bind_group(state().xfbLayout.get(), entries, 2);
}

}  // namespace kestrel::gpu
