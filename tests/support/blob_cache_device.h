#pragma once
// A test device whose Dawn blob cache is the library's (dawn_cache_load and
// dawn_cache_store), and a set of distinct render pipelines to fill it: what
// the blob-cache device test and the pipeline bench both build on.
#include <webgpu/webgpu.h>

#include <atomic>
#include <memory>
#include <string>

#include "kestrel/gfx/dawn_cache.h"
#include "tests/support/webgpu_test_device.h"

namespace qvtest {

// Loads that copied a value out of the cache, since the program started.
inline std::atomic<uint64_t>& blob_cache_hits() {
  static std::atomic<uint64_t> hits{0};
  return hits;
}

inline std::unique_ptr<WebGpuTestDevice> create_blob_cache_device(std::string& why) {
  static WGPUDawnCacheDeviceDescriptor cache = [] {
    WGPUDawnCacheDeviceDescriptor c = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    c.loadDataFunction = [](const void* key, size_t keySize, void* value, size_t valueSize, void*) -> size_t {
      const uint64_t size = kestrel::dawn_cache_load(key, keySize, value, valueSize);
      if (value != nullptr && size == valueSize) blob_cache_hits().fetch_add(1);
      return static_cast<size_t>(size);
    };
    c.storeDataFunction = [](const void* key, size_t keySize, const void* value, size_t valueSize, void*) {
      kestrel::dawn_cache_store(key, keySize, value, valueSize);
    };
    return c;
  }();
  return WebGpuTestDevice::create(why, &cache.chain);
}

// Creates `count` render pipelines whose shaders differ by `salt` and their
// index (a loop with some arithmetic, so compiling them costs something);
// false when any is missing.
inline bool create_distinct_pipelines(WGPUDevice device, uint32_t count, uint32_t salt) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::string code = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = vec2f(f32(i & 1u), f32(i >> 1u));
  for (var k = 0u; k < 8u; k++) { p = p * 0.75 + vec2f(sin(p.y), cos(p.x)) * )" +
                             std::to_string(salt * 1000 + i) + R"(.0; }
  return vec4f(p, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) c : vec4f) -> @location(0) vec4f {
  return vec4f(fract(c.xy * )" + std::to_string(i + 1) + R"(.0), 0.5, 1.0);
})";
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = wgpu_string(code.c_str());
    WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    moduleDesc.nextInChain = &wgsl.chain;
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDesc);
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = WGPUTextureFormat_RGBA8Unorm;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module;
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    desc.vertex.module = module;
    desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    desc.fragment = &fragment;
    WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &desc);
    wgpuShaderModuleRelease(module);
    if (pipeline == nullptr) return false;
    wgpuRenderPipelineRelease(pipeline);
  }
  return true;
}

}  // namespace qvtest
