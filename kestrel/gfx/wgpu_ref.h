#pragma once
// An owned reference to a WebGPU object: released when replaced or destroyed,
// moved without touching the count. Not thread-safe by itself.
#include <utility>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {

template <typename T, void (*AddRef)(T), void (*Release)(T)>
class WgpuRef {
 public:
  WgpuRef() = default;
  // Takes over a reference the caller owns (what a Create call returns).
  static WgpuRef adopt(T handle) {
    WgpuRef r;
    r.handle_ = handle;
    return r;
  }
  // Adds a reference of its own; the caller keeps its reference.
  static WgpuRef share(T handle) {
    if (handle) AddRef(handle);
    return adopt(handle);
  }
  WgpuRef(const WgpuRef& other) : handle_(other.handle_) {
    if (handle_) AddRef(handle_);
  }
  WgpuRef(WgpuRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  WgpuRef& operator=(WgpuRef other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~WgpuRef() { reset(); }

  void reset() {
    if (handle_) Release(std::exchange(handle_, nullptr));
  }
  // Hands the reference to the caller.
  [[nodiscard]] T release() { return std::exchange(handle_, nullptr); }
  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  T handle_ = nullptr;
};

using BufferRef = WgpuRef<WGPUBuffer, wgpuBufferAddRef, wgpuBufferRelease>;
using TextureRefHandle = WgpuRef<WGPUTexture, wgpuTextureAddRef, wgpuTextureRelease>;
using CommandEncoderRef = WgpuRef<WGPUCommandEncoder, wgpuCommandEncoderAddRef, wgpuCommandEncoderRelease>;
using BindGroupRef = WgpuRef<WGPUBindGroup, wgpuBindGroupAddRef, wgpuBindGroupRelease>;
using BindGroupLayoutRef = WgpuRef<WGPUBindGroupLayout, wgpuBindGroupLayoutAddRef, wgpuBindGroupLayoutRelease>;
using TextureViewRef = WgpuRef<WGPUTextureView, wgpuTextureViewAddRef, wgpuTextureViewRelease>;
using SamplerRef = WgpuRef<WGPUSampler, wgpuSamplerAddRef, wgpuSamplerRelease>;
using ShaderModuleRef = WgpuRef<WGPUShaderModule, wgpuShaderModuleAddRef, wgpuShaderModuleRelease>;
using PipelineLayoutRef = WgpuRef<WGPUPipelineLayout, wgpuPipelineLayoutAddRef, wgpuPipelineLayoutRelease>;
using RenderPipelineRef = WgpuRef<WGPURenderPipeline, wgpuRenderPipelineAddRef, wgpuRenderPipelineRelease>;
using RenderPassEncoderRef =
    WgpuRef<WGPURenderPassEncoder, wgpuRenderPassEncoderAddRef, wgpuRenderPassEncoderRelease>;
using CommandBufferRef = WgpuRef<WGPUCommandBuffer, wgpuCommandBufferAddRef, wgpuCommandBufferRelease>;
using ComputePipelineRef = WgpuRef<WGPUComputePipeline, wgpuComputePipelineAddRef, wgpuComputePipelineRelease>;
using ComputePassEncoderRef =
    WgpuRef<WGPUComputePassEncoder, wgpuComputePassEncoderAddRef, wgpuComputePassEncoderRelease>;

}  // namespace kestrel::gfx
