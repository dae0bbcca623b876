/*
 * Wraps WebGPU object creation and the encoding of passes that cover one colour target with a
 * single triangle. Each creator fills a descriptor on the stack, calls the device or encoder, and
 * hands the returned reference to an owning handle. A pipeline made here fits the passes begun
 * here: one colour target, no depth attachment, one sample and one bind group at index 0. The
 * device must exist before any creator that uses it is called.
 */
#include "kestrel/gfx/fullscreen_pass.h"

#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {

ShaderModuleRef create_wgsl_module(const char* label, std::string_view wgsl) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  // The length is passed explicitly, so the source text needs no terminating NUL, unlike the
  // labels.
  source.code = {wgsl.data(), wgsl.size()};
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  desc.label = gpu::label(label);
  return ShaderModuleRef::adopt(wgpuDeviceCreateShaderModule(gpu::g_device, &desc));
}

BindGroupLayoutRef create_bind_group_layout(const char* label, const WGPUBindGroupLayoutEntry* entries,
                                            size_t count) {
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu::label(label);
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(gpu::g_device, &desc));
}

RenderPipelineRef create_fullscreen_pipeline(const char* label, WGPUShaderModule module,
                                             WGPUBindGroupLayout layout, WGPUTextureFormat format,
                                             const char* fragmentEntry) {
  WGPUPipelineLayoutDescriptor layoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.bindGroupLayoutCount = 1;
  layoutDesc.bindGroupLayouts = &layout;
  // This handle drops its reference on return; the pipeline keeps what it needs of the layout.
  const PipelineLayoutRef pipelineLayout =
      PipelineLayoutRef::adopt(wgpuDeviceCreatePipelineLayout(gpu::g_device, &layoutDesc));
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  // Must equal the format of the view the pass draws into, or WebGPU validation rejects the
  // pipeline in that pass.
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = gpu::label(fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = gpu::label(label);
  desc.layout = pipelineLayout.get();
  // Vertex and fragment stages share one module, so it has to define both entry points. No vertex
  // buffers are declared: the shader derives positions from the vertex index.
  desc.vertex.module = module;
  desc.vertex.entryPoint = gpu::label("vs_main");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.multisample.count = 1;
  desc.multisample.mask = 0xFFFFFFFF;
  desc.fragment = &fragment;
  return RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(gpu::g_device, &desc));
}

BindGroupRef create_bind_group(WGPUBindGroupLayout layout, const WGPUBindGroupEntry* entries, size_t count) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.layout = layout;
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &desc));
}

SamplerRef create_sampler(const char* label, WGPUFilterMode filter) {
  WGPUSamplerDescriptor desc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  desc.label = gpu::label(label);
  desc.magFilter = filter;
  desc.minFilter = filter;
  desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  desc.maxAnisotropy = 1;
  return SamplerRef::adopt(wgpuDeviceCreateSampler(gpu::g_device, &desc));
}

RenderPassEncoderRef begin_single_target_pass(WGPUCommandEncoder encoder, const char* label,
                                              WGPUTextureView target, WGPULoadOp load) {
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = target;
  attachment.loadOp = load;
  attachment.storeOp = WGPUStoreOp_Store;
  // Takes effect with WGPULoadOp_Clear; with Load the target's earlier contents stay.
  attachment.clearValue = {0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = gpu::label(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &attachment;
  return RenderPassEncoderRef::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
}

void encode_fullscreen_pass(WGPUCommandEncoder encoder, const char* label, WGPUTextureView target,
                            WGPURenderPipeline pipeline, WGPUBindGroup group) {
  const RenderPassEncoderRef pass = begin_single_target_pass(encoder, label, target, WGPULoadOp_Clear);
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
  // No dynamic offsets are passed, so the group's layout must not declare any dynamic buffer
  // binding.
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
  // With kFullscreenTriangle, the long edge from (-1, -3) to (3, 1) passes through the corner (1,
  // -1), where `uv` is (1, 1), so three vertices cover the whole target.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  // The pass must end before the encoder can record anything else or be finished; dropping the
  // handle does not end it.
  wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace kestrel::gfx
