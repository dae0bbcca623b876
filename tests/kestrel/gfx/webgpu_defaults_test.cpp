// The WGPU_*_INIT initialisers must carry the documented non-zero defaults: zero in these
// fields is rejected by the library or silently changes what is drawn.
#include <webgpu/webgpu.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Catches an initialiser edited back to zero where the library rejects zero.
TEST(WebGpuDefaults, FieldsWhereZeroIsRejected) {
  WGPUTextureDescriptor texture = WGPU_TEXTURE_DESCRIPTOR_INIT;
  EXPECT_EQ(texture.mipLevelCount, 1u);
  EXPECT_EQ(texture.sampleCount, 1u);
  EXPECT_EQ(texture.size.height, 1u);
  EXPECT_EQ(texture.size.depthOrArrayLayers, 1u);

  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  EXPECT_EQ(color.depthSlice, WGPU_DEPTH_SLICE_UNDEFINED);

  WGPUSamplerDescriptor sampler = WGPU_SAMPLER_DESCRIPTOR_INIT;
  EXPECT_EQ(sampler.maxAnisotropy, 1);
  EXPECT_EQ(sampler.lodMaxClamp, 32.0f);

  WGPUTextureViewDescriptor view = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  EXPECT_EQ(view.mipLevelCount, WGPU_MIP_LEVEL_COUNT_UNDEFINED);
  EXPECT_EQ(view.arrayLayerCount, WGPU_ARRAY_LAYER_COUNT_UNDEFINED);

  // {NULL, 0} would name the empty entry point; the default picks the stage's only one.
  WGPURenderPipelineDescriptor pipeline = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  EXPECT_EQ(pipeline.vertex.entryPoint.data, nullptr);
  EXPECT_EQ(pipeline.vertex.entryPoint.length, WGPU_STRLEN);
  EXPECT_EQ(pipeline.multisample.count, 1u);
  EXPECT_EQ(pipeline.multisample.mask, 0xFFFFFFFFu);
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  EXPECT_EQ(fragment.entryPoint.length, WGPU_STRLEN);
  WGPUComputePipelineDescriptor compute = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  EXPECT_EQ(compute.compute.entryPoint.length, WGPU_STRLEN);
}

// Catches defaults that change results without an error: depth writes undefined, stencil
// masks, copy strides, bind sizes, write masks and the NaN depth clear.
TEST(WebGpuDefaults, FieldsWhereZeroMeansSomethingElse) {
  WGPUDepthStencilState depth = WGPU_DEPTH_STENCIL_STATE_INIT;
  EXPECT_EQ(depth.depthWriteEnabled, WGPUOptionalBool_Undefined);
  EXPECT_EQ(depth.stencilReadMask, 0xFFFFFFFFu);
  EXPECT_EQ(depth.stencilWriteMask, 0xFFFFFFFFu);

  WGPURenderPassDepthStencilAttachment ds = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  EXPECT_TRUE(std::isnan(ds.depthClearValue));

  WGPUTexelCopyBufferInfo copy = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  EXPECT_EQ(copy.layout.bytesPerRow, WGPU_COPY_STRIDE_UNDEFINED);
  EXPECT_EQ(copy.layout.rowsPerImage, WGPU_COPY_STRIDE_UNDEFINED);

  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  EXPECT_EQ(entry.size, WGPU_WHOLE_SIZE);
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  EXPECT_EQ(target.writeMask, WGPUColorWriteMask_All);
  WGPUSurfaceConfiguration surface = WGPU_SURFACE_CONFIGURATION_INIT;
  EXPECT_EQ(surface.usage, WGPUTextureUsage_RenderAttachment);

  WGPULimits limits = WGPU_LIMITS_INIT;
  EXPECT_EQ(limits.maxTextureDimension2D, WGPU_LIMIT_U32_UNDEFINED);
  EXPECT_EQ(limits.maxBufferSize, WGPU_LIMIT_U64_UNDEFINED);
  EXPECT_EQ(limits.maxImmediateSize, WGPU_LIMIT_U32_UNDEFINED);
}

// Catches a bind group layout entry whose unused members say Undefined (refused by the
// library) instead of "binding not used", and chained structs without their sType.
TEST(WebGpuDefaults, UnusedBindingsAndChainedStructTypes) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_BindingNotUsed);
  EXPECT_EQ(entry.sampler.type, WGPUSamplerBindingType_BindingNotUsed);
  EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
  EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_BindingNotUsed);
  WGPUBufferBindingLayout buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
  EXPECT_EQ(buffer.type, WGPUBufferBindingType_Undefined);

  EXPECT_EQ(WGPUShaderSourceWGSL(WGPU_SHADER_SOURCE_WGSL_INIT).chain.sType, WGPUSType_ShaderSourceWGSL);
  EXPECT_EQ(WGPUDawnTogglesDescriptor(WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT).chain.sType, WGPUSType_DawnTogglesDescriptor);
  EXPECT_EQ(WGPUDawnCacheDeviceDescriptor(WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT).chain.sType,
            WGPUSType_DawnCacheDeviceDescriptor);
  EXPECT_EQ(WGPUSurfaceSourceXlibWindow(WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT).chain.sType,
            WGPUSType_SurfaceSourceXlibWindow);
  EXPECT_EQ(WGPUSurfaceSourceWaylandSurface(WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT).chain.sType,
            WGPUSType_SurfaceSourceWaylandSurface);
  EXPECT_EQ(WGPUShaderSourceWGSL(WGPU_SHADER_SOURCE_WGSL_INIT).chain.next, nullptr);
}

}  // namespace
