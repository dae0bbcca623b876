#pragma once
// The graphics core on a real Dawn device (lavapipe) without a window: the
// frame cycle initialised on a test device, with helpers to end frames, read
// buffers back and stage textures. Render targets are made on request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/frame_stats.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/staging_layout.h"
#include "kestrel/log.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/webgpu_test_device.h"

namespace kestrel_test {

namespace gfx = kestrel::gfx;
using gfx::BufferRange;
using qvtest::WebGpuTestDevice;

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

class CoreFixture : public testing::Test {
 protected:
  static void TearDownTestSuite() { device_.reset(); }

  void SetUp() override {
    kestrel_test::isolate_environment();
    if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
    if (!device_) {
      // Five 92 MiB staging buffers zeroed page by page cost seconds in this VM;
      // the frames only ever read what they wrote.
      static const char* const kToggles[] = {"disable_lazy_clear_for_mapped_at_creation_buffer"};
      WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
      toggles.enabledToggleCount = 1;
      toggles.enabledToggles = kToggles;
      std::string why;
      // With the program's map usages, the shared buffers are left uncleared as there.
      device_ = WebGpuTestDevice::create(why, &toggles.chain, WGPUFeatureLevel_Core,
                                         {WGPUFeatureName_BufferMapExtendedUsages});
      ASSERT_TRUE(device_) << why;
    }
    LogCapture::get().clear();
    kestrel::log_config() = {0, LogCapture::record};
    // The core takes its device from the bring-up's globals; the test device owns them.
    kestrel::gpu::g_instance = device_->instance();
    kestrel::gpu::g_device = device_->device();
    kestrel::gpu::g_queue = device_->queue();
    ASSERT_TRUE(gfx::initialize());
    initialized_ = true;
  }

  void TearDown() override {
    if (initialized_) {
      gfx::shutdown();
      EXPECT_EQ(gfx::current_frame_index(), 0xFFFFFFFFu);
      EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
    }
    kestrel::gpu::g_renderTexture.release();
    kestrel::gpu::g_resolveTexture.release();
    kestrel::gpu::g_depthTexture.release();
    kestrel::gpu::g_graphicsConfig = {};
    kestrel::gpu::g_instance = nullptr;
    kestrel::gpu::g_device = nullptr;
    kestrel::gpu::g_queue = nullptr;
    kestrel::log_config() = {};
  }

  // Render targets as the bring-up makes them, in `format` (released by TearDown).
  void make_render_targets(uint32_t width, uint32_t height, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
    namespace gpu = kestrel::gpu;
    gpu::g_graphicsConfig.surfaceConfiguration.format = format;
    gpu::g_renderTexture = gpu::create_render_texture(width, height, true);
    gpu::g_resolveTexture = gpu::create_render_texture(width, height, false);
    gpu::g_depthTexture = gpu::create_depth_texture(width, height);
  }

  // Submits the frame's work as the presentation would, without a surface.
  gfx::PresentJob submit_job() {
    return [queue = device_->queue()](WGPUCommandEncoder encoder, std::vector<std::function<void()>> callbacks) {
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
      wgpuQueueSubmit(queue, 1, &commands);
      wgpuCommandBufferRelease(commands);
      for (auto& callback : callbacks) callback();
      gfx::note_present();
    };
  }

  void end_frame() {
    gfx::finish();
    gfx::end_frame(submit_job());
  }

  // What the recorder does when a copy or readback closes a pass: seal it and continue.
  static void close_and_continue() {
    gfx::detail::RecordingState& r = gfx::detail::recording();
    gfx::close_pass(r.currentPassIndex);
    r.currentPacket->passes.emplace_back().label = "EFB";
    ++r.currentPassIndex;
  }

  // Waits until every staging buffer is mapped and back in its pool.
  bool all_staging_mapped() {
    gfx::render_worker::flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gfx::free_staging_slots() < gfx::kStagingSlotCount) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      gfx::detail::enqueue_process_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Bytes [offset, offset + size) of a buffer made with CopySrc.
  std::vector<uint8_t> read_buffer(WGPUBuffer source, uint64_t offset, uint64_t size) {
    gfx::render_worker::flush();
    const uint64_t from = offset & ~uint64_t{3};
    const uint64_t span = ((offset + size + 3) & ~uint64_t{3}) - from;
    WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = span;
    WGPUBuffer readback = wgpuDeviceCreateBuffer(device_->device(), &desc);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, source, from, readback, 0, span);
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* out, void*) {
      *static_cast<WGPUMapAsyncStatus*>(out) = s;
    };
    info.userdata1 = &status;
    std::vector<uint8_t> bytes;
    if (device_->wait(wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, span, info)) &&
        status == WGPUMapAsyncStatus_Success) {
      const auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, span));
      bytes.assign(mapped + (offset - from), mapped + (offset - from) + size);
      wgpuBufferUnmap(readback);
    }
    wgpuBufferDestroy(readback);
    wgpuBufferRelease(readback);
    return bytes;
  }

  std::vector<uint8_t> read_range(const gfx::BufferRef& buffer, BufferRange range) {
    return read_buffer(buffer.get(), range.offset, range.size);
  }

  WGPUTexture make_texture(uint32_t width, uint32_t height) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width, height, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    return wgpuDeviceCreateTexture(device_->device(), &desc);
  }

  void stage_rgba8(WGPUTexture texture, const std::vector<uint8_t>& texels, uint32_t width, uint32_t height) {
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture;
    gfx::stage_texture_upload(texels, width * 4, height, destination, WGPUExtent3D{width, height, 1});
  }

  static inline std::unique_ptr<WebGpuTestDevice> device_;
  bool initialized_ = false;
};

}  // namespace kestrel_test
