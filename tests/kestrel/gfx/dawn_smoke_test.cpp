// End-to-end checks of the Dawn library through the project's own WebGPU declarations:
// a wrong field offset or enum value shows up here as a failed request, a validation
// error or wrong pixels.
#include "tests/support/webgpu_test_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qvtest::WebGpuTestDevice;
using qvtest::wgpu_string;
using qvtest::wgpu_text;

constexpr uint32_t kSize = 64;

// A red triangle over the middle of the target, positions made from the vertex index.
constexpr const char* kTriangleWgsl = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-0.5, -0.5), vec2f(0.5, -0.5), vec2f(0.0, 0.5));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";

WGPUShaderModule make_wgsl(WGPUDevice device, const char* code) {
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = wgpu_string(code);
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &wgsl.chain;
  return wgpuDeviceCreateShaderModule(device, &desc);
}

WGPURenderPipeline make_triangle_pipeline(WGPUDevice device, uint32_t samples) {
  WGPUShaderModule module = make_wgsl(device, kTriangleWgsl);
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.vertex.module = module;  // entry points left undefined: each stage has only one
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.multisample.count = samples;
  desc.fragment = &fragment;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &desc);
  wgpuShaderModuleRelease(module);
  return pipeline;
}

WGPUTexture make_target(WGPUDevice device, uint32_t samples, WGPUTextureUsage usage) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {kSize, kSize, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.sampleCount = samples;
  return wgpuDeviceCreateTexture(device, &desc);
}

struct ScopeResult {
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
  WGPUErrorType type = WGPUErrorType_Unknown;
  std::string message;
};

ScopeResult pop_error_scope(WebGpuTestDevice& gpu) {
  ScopeResult result;
  WGPUPopErrorScopeCallbackInfo cb = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    auto* r = static_cast<ScopeResult*>(out);
    r->status = status;
    r->type = type;
    r->message = std::string(wgpu_text(message));
  };
  cb.userdata1 = &result;
  EXPECT_TRUE(gpu.wait(wgpuDevicePopErrorScope(gpu.device(), cb)));
  return result;
}

std::unique_ptr<WebGpuTestDevice> make_device(const WGPUChainedStruct* chain = nullptr) {
  std::string why;
  auto gpu = WebGpuTestDevice::create(why, chain);
  EXPECT_TRUE(gpu) << why;
  return gpu;
}

// Catches a layout or enum mismatch in the instance, adapter and adapter-info structs:
// the adapter must be the Vulkan one we asked for and report sane limits.
TEST(DawnSmoke, AdapterIsVulkanWithInfoAndLimits) {
  auto gpu = make_device();
  ASSERT_TRUE(gpu);
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  ASSERT_EQ(wgpuAdapterGetInfo(gpu->adapter(), &info), WGPUStatus_Success);
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  EXPECT_FALSE(wgpu_text(info.device).empty());
  wgpuAdapterInfoFreeMembers(info);

  WGPULimits limits = WGPU_LIMITS_INIT;
  ASSERT_EQ(wgpuDeviceGetLimits(gpu->device(), &limits), WGPUStatus_Success);
  EXPECT_GE(limits.maxTextureDimension2D, 2048u);
  EXPECT_NE(limits.maxBufferSize, WGPU_LIMIT_U64_UNDEFINED);
  EXPECT_GE(limits.maxColorAttachments, 4u);

  WGPUSupportedFeatures features{};
  wgpuAdapterGetFeatures(gpu->adapter(), &features);
  EXPECT_GT(features.featureCount, 0u);
  wgpuSupportedFeaturesFreeMembers(features);
}

// Catches a broken render path end to end: pipeline, 4x MSAA pass with resolve, copy to a
// buffer and mapping. The centre must be the triangle's red, the corners the clear blue,
// and the triangle's slanted edges must hold resolved in-between values (so the samples
// really were averaged).
TEST(DawnSmoke, MsaaTriangleResolvesToExpectedPixels) {
  auto gpu = make_device();
  ASSERT_TRUE(gpu);
  WGPUDevice device = gpu->device();

  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  WGPURenderPipeline pipeline = make_triangle_pipeline(device, 4);
  WGPUTexture msaa = make_target(device, 4, WGPUTextureUsage_RenderAttachment);
  WGPUTexture resolved = make_target(device, 1, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  WGPUTextureView msaaView = wgpuTextureCreateView(msaa, nullptr);
  WGPUTextureView resolvedView = wgpuTextureCreateView(resolved, nullptr);

  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = msaaView;
  color.resolveTarget = resolvedView;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Discard;
  color.clearValue = {0.0, 0.0, 1.0, 1.0};
  WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &color;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPURenderPassEncoder rp = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
  wgpuRenderPassEncoderSetPipeline(rp, pipeline);
  wgpuRenderPassEncoderDraw(rp, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(rp);
  wgpuRenderPassEncoderRelease(rp);
  ASSERT_TRUE(gpu->submit(encoder));
  wgpuCommandEncoderRelease(encoder);

  ScopeResult scope = pop_error_scope(*gpu);
  EXPECT_EQ(scope.status, WGPUPopErrorScopeStatus_Success);
  EXPECT_EQ(scope.type, WGPUErrorType_NoError) << scope.message;

  std::vector<uint8_t> px = gpu->read_rgba8(resolved, kSize, kSize);
  ASSERT_EQ(px.size(), size_t(kSize) * kSize * 4);
  auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * kSize + x) * 4]; };
  // Framebuffer y grows downwards, clip-space y upwards: the apex is at the top.
  for (auto [x, y] : {std::pair{32u, 32u}, std::pair{32u, 40u}, std::pair{24u, 44u}}) {
    const uint8_t* p = at(x, y);
    EXPECT_EQ(p[0], 255) << x << "," << y;
    EXPECT_EQ(p[2], 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{1u, 1u}, std::pair{62u, 1u}, std::pair{1u, 62u}, std::pair{62u, 62u}}) {
    const uint8_t* p = at(x, y);
    EXPECT_EQ(p[0], 0) << x << "," << y;
    EXPECT_EQ(p[2], 255) << x << "," << y;
    EXPECT_EQ(p[3], 255) << x << "," << y;
  }
  int blended = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x)
      if (at(x, y)[0] > 0 && at(x, y)[0] < 255) ++blended;
  EXPECT_GT(blended, 0) << "no partially covered pixels: the 4x samples were not resolved";

  wgpuTextureViewRelease(resolvedView);
  wgpuTextureViewRelease(msaaView);
  wgpuTextureRelease(resolved);
  wgpuTextureRelease(msaa);
  wgpuRenderPipelineRelease(pipeline);
  EXPECT_TRUE(gpu->uncaptured_errors().empty()) << gpu->uncaptured_errors().front();
}

// Catches error scopes or the callbacks being wired wrongly: a validation error inside a
// scope must come back from the scope, one outside must reach the uncaptured-error
// callback, and destroying the device must fire the lost callback with Destroyed.
TEST(DawnSmoke, ErrorScopesUncapturedErrorsAndDeviceLoss) {
  auto gpu = make_device();
  ASSERT_TRUE(gpu);
  WGPUTextureDescriptor bad = WGPU_TEXTURE_DESCRIPTOR_INIT;
  bad.usage = WGPUTextureUsage_TextureBinding;
  bad.dimension = WGPUTextureDimension_2D;
  bad.size = {4, 4, 1};
  bad.format = WGPUTextureFormat_RGBA8Unorm;
  bad.mipLevelCount = 0;  // refused by validation

  wgpuDevicePushErrorScope(gpu->device(), WGPUErrorFilter_Validation);
  wgpuTextureRelease(wgpuDeviceCreateTexture(gpu->device(), &bad));
  ScopeResult scope = pop_error_scope(*gpu);
  EXPECT_EQ(scope.status, WGPUPopErrorScopeStatus_Success);
  EXPECT_EQ(scope.type, WGPUErrorType_Validation);
  EXPECT_FALSE(scope.message.empty());
  EXPECT_TRUE(gpu->uncaptured_errors().empty());

  wgpuTextureRelease(wgpuDeviceCreateTexture(gpu->device(), &bad));
  wgpuInstanceProcessEvents(gpu->instance());
  EXPECT_EQ(gpu->uncaptured_errors().size(), 1u);

  EXPECT_FALSE(gpu->lost());
  gpu->destroy_device();
  EXPECT_TRUE(gpu->lost());
  EXPECT_EQ(gpu->lost_reason(), WGPUDeviceLostReason_Destroyed);
}

// In-memory blob cache shared by the devices of one test.
struct BlobCache {
  std::mutex mutex;
  std::map<std::string, std::string> blobs;
  int loadsFound = 0;
  int stores = 0;

  static size_t load(const void* key, size_t keySize, void* value, size_t valueSize, void* self) {
    auto* c = static_cast<BlobCache*>(self);
    std::lock_guard lock(c->mutex);
    auto it = c->blobs.find(std::string(static_cast<const char*>(key), keySize));
    if (it == c->blobs.end()) return 0;
    if (value == nullptr) return it->second.size();  // size query
    if (valueSize < it->second.size()) return 0;
    std::memcpy(value, it->second.data(), it->second.size());
    ++c->loadsFound;
    return it->second.size();
  }
  static void store(const void* key, size_t keySize, const void* value, size_t valueSize, void* self) {
    auto* c = static_cast<BlobCache*>(self);
    std::lock_guard lock(c->mutex);
    c->blobs[std::string(static_cast<const char*>(key), keySize)] =
        std::string(static_cast<const char*>(value), valueSize);
    ++c->stores;
  }
};

// Catches a wrong layout of the Dawn toggles and blob-cache descriptors chained into the
// device descriptor: an unknown toggle would fail the device, and a second device sharing
// the cache must load the pipeline the first one stored.
TEST(DawnSmoke, TogglesAndBlobCacheChainIntoTheDevice) {
  BlobCache cache;
  WGPUDawnCacheDeviceDescriptor cacheDesc = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
  cacheDesc.loadDataFunction = &BlobCache::load;
  cacheDesc.storeDataFunction = &BlobCache::store;
  cacheDesc.functionUserdata = &cache;
  const char* enabled[] = {"disable_symbol_renaming"};
  WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
  toggles.enabledToggleCount = 1;
  toggles.enabledToggles = enabled;
  toggles.chain.next = &cacheDesc.chain;

  for (int round = 0; round < 2; ++round) {
    auto gpu = make_device(&toggles.chain);
    ASSERT_TRUE(gpu);
    WGPURenderPipeline pipeline = make_triangle_pipeline(gpu->device(), 1);
    ASSERT_NE(pipeline, nullptr);
    wgpuRenderPipelineRelease(pipeline);
    EXPECT_TRUE(gpu->uncaptured_errors().empty());
  }
  std::lock_guard lock(cache.mutex);
  EXPECT_GT(cache.stores, 0) << "the first device stored nothing";
  EXPECT_GT(cache.loadsFound, 0) << "the second device loaded nothing";
}

}  // namespace
