// Bind-group and sampler caches and the GX texture bind groups on a real Dawn
// device (lavapipe): content keys, eviction by frame, and the eight texture maps
// bound with their textures or the empty texture.
#include "kestrel/gfx/pipeline/binding_caches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using qvtest::WebGpuTestDevice;

class BindingCachesTest : public testing::Test {
 protected:
  static void TearDownTestSuite() { device_.reset(); }

  void SetUp() override {
    kestrel_test::isolate_environment();
    if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
    if (!device_) {
      std::string why;
      device_ = WebGpuTestDevice::create(why);
      ASSERT_TRUE(device_) << why;
    }
    kestrel::gpu::g_instance = device_->instance();
    kestrel::gpu::g_device = device_->device();
    ASSERT_TRUE(gfx::create_shared_resources(device_->device()));
    gfx::initialize_gx_pipeline_layout();
    gfx::shared_resources()->frameIndex = 0;
    gx::g_gxState = gx::GXState{};
    active_ = true;
  }

  void TearDown() override {
    if (!active_) return;
    gfx::release_gx_texture_state();
    gfx::clear_binding_caches();
    gfx::release_shared_resources();
    gfx::shared_resources()->frameIndex = 0xFFFFFFFF;
    gx::g_gxState = gx::GXState{};
    kestrel::gpu::g_device = nullptr;
    kestrel::gpu::g_instance = nullptr;
    EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
  }

  // A bind group over the shared uniform buffer at `offset`, labelled `label`.
  static WGPUBindGroupDescriptor uniform_group(WGPUBindGroupEntry& entry, uint64_t offset, const char* label) {
    std::memset(&entry, 0, sizeof(entry));
    entry.binding = 0;
    entry.buffer = gfx::shared_resources()->uniformBuffer.get();
    entry.offset = offset;
    entry.size = gfx::kUniformBindingSize;
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.label = kestrel::gpu::label(label);
    desc.layout = gfx::shared_resources()->uniformBindGroupLayout.get();
    desc.entryCount = 1;
    desc.entries = &entry;
    return desc;
  }

  static uint64_t cache_at(uint64_t offset, const char* label = "group") {
    WGPUBindGroupEntry entry;
    return gfx::cache_bind_group(uniform_group(entry, offset, label));
  }

  static void at_frame(uint32_t frame) {
    gfx::shared_resources()->frameIndex = frame;
    gfx::evict_stale_bind_groups();
  }

  std::shared_ptr<gfx::TextureRef> texture(uint32_t size) {
    auto ref = std::make_shared<gfx::TextureRef>();
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {size, size, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_TextureBinding;
    ref->texture = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &desc));
    ref->view = gfx::TextureViewRef::adopt(wgpuTextureCreateView(ref->texture.get(), nullptr));
    ref->size = desc.size;
    ref->format = desc.format;
    return ref;
  }

  static inline std::unique_ptr<WebGpuTestDevice> device_;
  bool active_ = false;
};

// Catches labels in the key (one content, two objects) or different contents
// sharing one object.
TEST_F(BindingCachesTest, EqualContentsShareOneObject) {
  const uint64_t a = cache_at(0, "first");
  const uint64_t b = cache_at(0, "second");
  EXPECT_EQ(a, b);
  EXPECT_NE(cache_at(256), a);
  EXPECT_TRUE(gfx::get_bind_group(a));
  EXPECT_FALSE(gfx::get_bind_group(a ^ 1));

  WGPUSamplerDescriptor first = WGPU_SAMPLER_DESCRIPTOR_INIT;
  first.label = kestrel::gpu::label("first");
  WGPUSamplerDescriptor second = first;
  second.label = kestrel::gpu::label("second");
  EXPECT_EQ(gfx::cache_sampler(first).get(), gfx::cache_sampler(second).get());
  second.magFilter = WGPUFilterMode_Linear;
  EXPECT_NE(gfx::cache_sampler(first).get(), gfx::cache_sampler(second).get());
}

// Catches eviction off its 16-frame rhythm or at the wrong age (more than 32
// frames unused).
TEST_F(BindingCachesTest, BindGroupsIdleForMoreThan32FramesGoEvery16thFrame) {
  gfx::shared_resources()->frameIndex = 96;
  const uint64_t older = cache_at(0);
  gfx::shared_resources()->frameIndex = 100;
  const uint64_t newer = cache_at(256);
  at_frame(130);  // not a multiple of 16
  at_frame(128);  // 32 and 28 frames: both stay
  EXPECT_TRUE(gfx::get_bind_group(older) && gfx::get_bind_group(newer));
  at_frame(143);
  EXPECT_TRUE(gfx::get_bind_group(older));
  at_frame(144);  // 48 and 44 frames
  EXPECT_FALSE(gfx::get_bind_group(older));
  EXPECT_FALSE(gfx::get_bind_group(newer));

  gfx::shared_resources()->frameIndex = 150;
  const uint64_t kept = cache_at(512);
  gfx::shared_resources()->frameIndex = 170;
  cache_at(512);  // used again: its age starts over
  at_frame(192);
  EXPECT_TRUE(gfx::get_bind_group(kept));
}

// Catches a cleared cache handing out a released object. (Samplers cannot be
// told apart this way: Dawn itself shares equal samplers.)
TEST_F(BindingCachesTest, ClearedCachesMakeNewObjects) {
  const uint64_t key = cache_at(0);
  const gfx::BindGroupRef before = gfx::get_bind_group(key);  // kept alive: its address stays taken
  gfx::clear_binding_caches();
  EXPECT_FALSE(gfx::get_bind_group(key));
  EXPECT_EQ(cache_at(0), key);
  EXPECT_NE(gfx::get_bind_group(key).get(), before.get());
}

// Catches textures bound to maps the shader does not sample, missing textures
// not replaced by the empty one, or equal bindings giving different keys.
TEST_F(BindingCachesTest, TextureBindGroupsFollowTheSampledMaps) {
  EXPECT_NE(gfx::gx_pipeline_layout(), nullptr);
  EXPECT_NE(gfx::gx_uniform_bind_group(), nullptr);
  EXPECT_NE(gfx::gx_empty_texture_bind_group(), nullptr);

  gx::ShaderInfo info;
  EXPECT_EQ(gx::build_texture_bind_group(info), 0u);
  info.sampledTextureMask = 1u << 3;
  const uint64_t empty3 = gx::build_texture_bind_group(info);  // no texture in map 3: all empty
  info.sampledTextureMask = 1u << 5;
  EXPECT_EQ(gx::build_texture_bind_group(info), empty3);

  gx::get_texture_binding(3)->texture = texture(4);
  EXPECT_EQ(gx::build_texture_bind_group(info), empty3);  // map 3 not sampled
  info.sampledTextureMask = 0;
  info.indTextureMask = 1u << 3;
  const uint64_t with3 = gx::build_texture_bind_group(info);
  EXPECT_NE(with3, empty3);
  EXPECT_EQ(gx::build_texture_bind_group(info), with3);
  EXPECT_TRUE(gfx::get_bind_group(with3));
  gx::get_texture_binding(3)->texture = texture(4);
  EXPECT_NE(gx::build_texture_bind_group(info), with3);  // another texture
}

}  // namespace
