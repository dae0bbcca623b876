// The frame cycle on a real Dawn device (lavapipe): packets and staging buffers
// cycling for hundreds of frames, window data and texture uploads arriving in
// the GPU where their ranges say, and the frame statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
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
#include "tests/kestrel/gfx/core_fixture.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
using gfx::BufferRange;
using kestrel_test::LogCapture;
using kestrel_test::random_bytes;
using qvtest::WebGpuTestDevice;

class FrameCycleTest : public kestrel_test::CoreFixture {};

// Serial and frame index key the worker's jobs and the caches' ages: each frame
// must take the next of both.
TEST_F(FrameCycleTest, FramesTakeConsecutiveSerialsAndFrameIndices) {
  for (uint32_t frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(gfx::begin_frame());
    const gfx::detail::FramePacket* packet = gfx::get_current_packet();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->serial, frame + 1);
    EXPECT_EQ(packet->frameIndex, frame);
    EXPECT_FALSE(packet->vertices.owned());
    EXPECT_EQ(packet->uniforms.capacity(), gfx::kUniformWindow.capacity);
    end_frame();
    EXPECT_EQ(gfx::current_frame_index(), frame + 1);
  }
}

// Each window's bytes must land in its shared buffer at the offset the push
// returned, with the device's alignments, also when a frame streams several ops
// that copy the windows piece by piece.
TEST_F(FrameCycleTest, PushedWindowDataArrivesAtItsOffsetsInTheSharedBuffers) {
  const WGPULimits& limits = gfx::shared_resources()->limits;
  const uint32_t uniformAlign = limits.minUniformBufferOffsetAlignment;
  const uint32_t storageAlign = limits.minStorageBufferOffsetAlignment;
  ASSERT_TRUE(gfx::begin_frame());

  const auto v1 = random_bytes(3, 1), v2 = random_bytes(8, 2), v3 = random_bytes(100'003, 3);
  const auto u1 = random_bytes(48, 4), u2 = random_bytes(48, 5);
  const auto i1 = random_bytes(6, 6), i2 = random_bytes(4, 7);
  const auto s1 = random_bytes(20, 8), s2 = random_bytes(64, 9);

  const BufferRange rv1 = gfx::push_verts(v1.data(), v1.size(), 4);
  const BufferRange ru1 = gfx::push_uniform(u1.data(), u1.size());
  const BufferRange ri1 = gfx::push_indices(i1.data(), i1.size(), 4);
  const BufferRange rs1 = gfx::push_storage(s1.data(), s1.size());
  close_and_continue();  // first op copies what exists so far
  const BufferRange rv2 = gfx::push_verts(v2.data(), v2.size(), 4);
  const BufferRange rv3 = gfx::push_verts(v3.data(), v3.size(), 0);
  const BufferRange ru2 = gfx::push_uniform(u2.data(), u2.size());
  const BufferRange ri2 = gfx::push_indices(i2.data(), i2.size(), 4);
  const BufferRange rs2 = gfx::push_storage(s2.data(), s2.size());
  end_frame();

  EXPECT_EQ(rv1, (BufferRange{0, 3}));
  EXPECT_EQ(rv2, (BufferRange{4, 8}));
  EXPECT_EQ(rv3, (BufferRange{12, 100'003}));  // alignment 0: right after the previous bytes
  EXPECT_EQ(ru1, (BufferRange{0, 48}));
  EXPECT_EQ(ru2, (BufferRange{uniformAlign, 48}));
  EXPECT_EQ(ri2, (BufferRange{8, 4}));
  EXPECT_EQ(rs2.offset, (20 + storageAlign - 1) / storageAlign * storageAlign);

  const gfx::SharedResources& shared = *gfx::shared_resources();
  EXPECT_EQ(read_range(shared.vertexBuffer, rv1), v1);
  EXPECT_EQ(read_range(shared.vertexBuffer, rv2), v2);
  EXPECT_EQ(read_range(shared.vertexBuffer, rv3), v3);
  EXPECT_EQ(read_range(shared.uniformBuffer, ru1), u1);
  EXPECT_EQ(read_range(shared.uniformBuffer, ru2), u2);
  EXPECT_EQ(read_range(shared.indexBuffer, ri1), i1);
  EXPECT_EQ(read_range(shared.indexBuffer, ri2), i2);
  EXPECT_EQ(read_range(shared.storageBuffer, rs1), s1);
  EXPECT_EQ(read_range(shared.storageBuffer, rs2), s2);
}

// The statistics block must carry the recorder's counters and each window's
// final size, the uniform window with the binding's headroom after `finish`.
TEST_F(FrameCycleTest, StatisticsOfAScriptedFrame) {
  ASSERT_TRUE(gfx::begin_frame());
  const auto bytes = random_bytes(1000, 11);
  gfx::push_verts(bytes.data(), 10, 4);
  gfx::push_verts(bytes.data(), 7, 16);  // 16 + 7
  const BufferRange u = gfx::push_uniform(bytes.data(), 100);
  gfx::push_indices(bytes.data(), 6, 2);
  gfx::push_storage(bytes.data(), 40);
  WGPUTexture texture = make_texture(100, 10);
  stage_rgba8(texture, random_bytes(100 * 4 * 10, 12), 100, 10);
  gfx::detail::recording().drawCount = 5;  // as the recorder's draws count them
  gfx::count_merged_draw();
  gfx::count_merged_draw();
  end_frame();
  gfx::render_worker::flush();
  wgpuTextureRelease(texture);

  const gfx::detail::FrameStats expected{5, 2, 23, u.offset + 100 + uint32_t(gfx::kUniformBindingSize), 6, 40,
                                         512 * 10};
  EXPECT_EQ(*gfx::last_frame_stats(), expected);
  gfx::count_merged_draw();  // outside a frame: nothing to count into
  EXPECT_EQ(gfx::detail::recording().mergedDrawCount, 2u);
}

// Texture rows must keep their 256-byte pitch through the window, and an upload
// larger than the whole window must take the overflow path and arrive intact.
TEST_F(FrameCycleTest, TextureUploadsArriveThroughTheWindowAndTheOverflowBuffer) {
  constexpr uint32_t kSmallW = 100, kSmallH = 10;
  constexpr uint32_t kBigW = 2500, kBigH = 2500;  // 10,240-byte pitch: 25.6 MB, beyond the 24 MiB window
  const auto small = random_bytes(kSmallW * 4 * kSmallH, 21);
  const auto big = random_bytes(size_t(kBigW) * 4 * kBigH, 22);
  WGPUTexture smallTexture = make_texture(kSmallW, kSmallH);
  WGPUTexture bigTexture = make_texture(kBigW, kBigH);

  ASSERT_TRUE(gfx::begin_frame());
  stage_rgba8(smallTexture, small, kSmallW, kSmallH);
  stage_rgba8(bigTexture, big, kBigW, kBigH);
  const gfx::detail::FramePacket& packet = *gfx::get_current_packet();
  ASSERT_EQ(packet.pendingUploads.size(), 2u);
  EXPECT_FALSE(packet.pendingUploads[0].overflowBuffer);
  EXPECT_TRUE(packet.pendingUploads[1].overflowBuffer);
  EXPECT_EQ(packet.textureStaging.size(), 512u * kSmallH);
  end_frame();
  gfx::render_worker::flush();

  EXPECT_EQ(device_->read_rgba8(smallTexture, kSmallW, kSmallH), small);
  EXPECT_TRUE(device_->read_rgba8(bigTexture, kBigW, kBigH) == big);
  wgpuTextureRelease(smallTexture);
  wgpuTextureRelease(bigTexture);
}

// Guest-sized uploads must be refused with an error before any byte is read:
// rows longer than the data (also when the size wraps in 32 bits), rows that
// do not cover the copy in the texture's format, and overflow buffers past the
// frame's budget, however many uploads ask for them.
TEST_F(FrameCycleTest, UploadsBeyondTheirDataOrBudgetAreRefused) {
  WGPUTexture texture = make_texture(4, 4);
  const uint8_t tiny[64] = {};
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  ASSERT_TRUE(gfx::begin_frame());
  gfx::stage_texture_upload(tiny, 0x10000, 0x10000, destination, WGPUExtent3D{0x4000, 0x10000, 1});
  gfx::stage_texture_upload(tiny, 0xFFFFFFFF, 0xFFFFFFFF, destination, WGPUExtent3D{4, 4, 1});
  EXPECT_TRUE(LogCapture::get().contains("4294967295 rows of 4294967295 bytes need more than the 64 bytes given"))
      << LogCapture::get().dump();
  gfx::stage_texture_upload(tiny, 12, 4, destination, WGPUExtent3D{4, 4, 1});  // rows of 3 texels
  gfx::stage_texture_upload(tiny, 16, 3, destination, WGPUExtent3D{4, 4, 1});  // 3 rows
  gfx::stage_texture_upload(tiny, 16, 4, destination, WGPUExtent3D{4, 2, 2});  // two layers
  EXPECT_TRUE(LogCapture::get().contains("4 rows of 12 bytes do not cover a 4x4x1 copy")) << LogCapture::get().dump();
  EXPECT_TRUE(gfx::get_current_packet()->pendingUploads.empty());
  EXPECT_EQ(gfx::get_current_packet()->textureStaging.size(), 0u);

  // 100 MiB each, past the staging window: the third would pass 256 MiB.
  constexpr uint32_t kRowBytes = 1 << 20, kRows = 100;
  const std::vector<uint8_t> big(size_t{kRowBytes} * kRows, 0x5A);
  for (int i = 0; i < 3; ++i) gfx::stage_texture_upload(big, kRowBytes, kRows, destination, WGPUExtent3D{4, 4, 1});
  EXPECT_EQ(gfx::get_current_packet()->pendingUploads.size(), 2u);
  EXPECT_TRUE(LogCapture::get().contains("upload of 104857600 bytes dropped: this frame's overflow buffers already "
                                         "hold 209715200 of at most 268435456 bytes"))
      << LogCapture::get().dump();
  end_frame();
  gfx::render_worker::flush();
  EXPECT_EQ(device_->read_rgba8(texture, 4, 4), std::vector<uint8_t>(64, 0x5A));
  wgpuTextureRelease(texture);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A game past the upload limits drops uploads at every resolve, frame after
// frame. Catches a log line per drop: the first drop of such a run is logged
// whole, the rest are summed up in one line once 60 frames pass without a
// drop, and a later run is logged whole again.
TEST_F(FrameCycleTest, ARunOfDroppedUploadsIsLoggedOnce) {
  WGPUTexture texture = make_texture(16, 16);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  const std::vector<uint8_t> texels(16 * 16 * 4, 0x5A);
  uint64_t& largest = gfx::shared_resources()->limits.maxBufferSize;
  const uint64_t savedLargest = largest;
  largest = 1024;  // below one 16x16 upload at its 256-byte pitch
  const auto frameOfDrops = [&](int drops) {
    ASSERT_TRUE(gfx::begin_frame());
    ASSERT_FALSE(gfx::reserve_texture_rows(1024, gfx::kTextureStagingWindow.capacity / 1024).bytes.empty());
    for (int i = 0; i < drops; ++i)
      EXPECT_FALSE(gfx::stage_texture_upload(texels, 64, 16, destination, WGPUExtent3D{16, 16, 1}));
    end_frame();
  };
  const auto quietFrames = [&](uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(gfx::begin_frame());
      end_frame();
    }
  };
  const std::string whole = "upload of 4096 bytes (16 rows at 256 bytes) exceeds the largest buffer 1024";
  const std::string summary = "stage_texture_upload: 9 uploads dropped over 3 frames";
  for (int frame = 0; frame < 3; ++frame) frameOfDrops(3);
  quietFrames(gfx::detail::kQuietFramesAfterDrops - 1);
  EXPECT_EQ(occurrences(LogCapture::get().dump(), whole), 1u) << LogCapture::get().dump();
  EXPECT_FALSE(LogCapture::get().contains(summary)) << LogCapture::get().dump();
  quietFrames(1);
  EXPECT_TRUE(LogCapture::get().contains("2 kestrel::gfx " + summary)) << LogCapture::get().dump();
  frameOfDrops(1);
  EXPECT_EQ(occurrences(LogCapture::get().dump(), whole), 2u) << LogCapture::get().dump();
  largest = savedLargest;
  gfx::render_worker::flush();
  wgpuTextureRelease(texture);
}

// An upload keeps its texture alive until the worker has issued it, even when
// the caller lets go of the texture at once.
TEST_F(FrameCycleTest, UploadHoldsItsOwnTextureReference) {
  WGPUTexture texture = make_texture(16, 16);
  ASSERT_TRUE(gfx::begin_frame());
  stage_rgba8(texture, random_bytes(16 * 16 * 4, 51), 16, 16);
  const gfx::detail::TextureUpload& upload = gfx::get_current_packet()->pendingUploads.at(0);
  EXPECT_EQ(upload.texture.get(), texture);
  wgpuTextureRelease(texture);  // the caller's only reference
  end_frame();
  gfx::render_worker::flush();
  EXPECT_TRUE(device_->uncaptured_errors().empty());
}

using FrameCycleDeathTest = FrameCycleTest;

// Catches an upload slipped into a pass that was already sealed and posted:
// the worker would never issue it.
TEST_F(FrameCycleDeathTest, UploadIntoASealedPassIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WGPUTexture texture = make_texture(4, 4);
  ASSERT_TRUE(gfx::begin_frame());
  gfx::detail::RecordingState& r = gfx::detail::recording();
  r.currentPacket->passes[r.currentPassIndex].sealed = true;
  EXPECT_DEATH(
      {
        kestrel::log_config() = {};  // the fatal line goes to standard error
        stage_rgba8(texture, random_bytes(64, 52), 4, 4);
      },
      "Attempted to append texture upload to sealed render pass 0");
  r.currentPacket->passes[r.currentPassIndex].sealed = false;
  end_frame();
  wgpuTextureRelease(texture);
}

// Catches a second map request for a staging buffer whose map is in flight or
// done: Dawn refuses it, and a refused map is fatal.
TEST_F(FrameCycleTest, RepeatedMapCallsMakeOneRequest) {
  ASSERT_TRUE(gfx::begin_frame());
  const auto slot = uint32_t(gfx::get_current_packet()->stagingSlot);
  end_frame();
  gfx::render_worker::flush();  // the end job unmapped the buffer and asked for its map
  EXPECT_NE(gfx::staging_map_state(slot), gfx::StagingMap_Idle);
  for (int i = 0; i < 2; ++i) gfx::map_staging_buffer(slot, false);
  ASSERT_TRUE(all_staging_mapped());
  gfx::map_staging_buffer(slot, false);
  EXPECT_EQ(gfx::staging_map_state(slot), gfx::StagingMap_Mapped);
  ASSERT_TRUE(gfx::begin_frame());
  end_frame();
  EXPECT_FALSE(LogCapture::get().contains("Buffer mapping")) << LogCapture::get().dump();
}

// Catches a staging buffer left unusable by the start: each must be mapped
// over its whole size without a frame asking for it.
TEST_F(FrameCycleTest, EveryStagingBufferIsMappedAfterTheStart) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint32_t slot = 0; slot < gfx::kStagingSlotCount; ++slot) {
    while (gfx::staging_map_state(slot) != gfx::StagingMap_Mapped && std::chrono::steady_clock::now() < deadline) {
      gfx::detail::enqueue_process_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(gfx::staging_map_state(slot), gfx::StagingMap_Mapped) << "slot " << slot;
    EXPECT_NE(wgpuBufferGetMappedRange(gfx::staging_buffer(slot), 0, gfx::kStagingBufferSize), nullptr)
        << "slot " << slot;
  }
  EXPECT_FALSE(LogCapture::get().contains("Buffer mapping")) << LogCapture::get().dump();
}

// Catches a begin that goes on with a staging buffer whose map was called off
// (here by the device going away): it returns false and gives its packet back.
TEST_F(FrameCycleTest, CancelledStagingMapFailsTheBegin) {
  ASSERT_TRUE(gfx::begin_frame());
  device_->destroy_device();
  end_frame();  // the end job's new map of this staging buffer is aborted
  gfx::render_worker::flush();
  EXPECT_FALSE(gfx::begin_frame());  // it takes that buffer first and maps it again
  EXPECT_EQ(gfx::free_packet_slots(), 2u);
  EXPECT_TRUE(LogCapture::get().contains("Buffer mapping Aborted")) << LogCapture::get().dump();
  gfx::shutdown();
  initialized_ = false;
  device_.reset();  // the next test needs a live device
}

// Catches a frame that hands the GPU staging bytes it did not write: staging
// buffers are never cleared, so they hold what earlier frames (or the system)
// left there. Every slot is marked first; no marker may reach a shared buffer
// or a texture, through alignment padding, the copies' 4-byte rounding or a
// texture's row pitch, however the frame's ops split the copies.
TEST_F(FrameCycleTest, FramesPassOnlyStagingBytesTheyWrote) {
  static constexpr uint8_t kStale = 0xA5;
  constexpr uint64_t kMarked = 1 << 20;  // of each window, far more than the frames use
  ASSERT_TRUE(all_staging_mapped());
  for (uint32_t slot = 0; slot < gfx::kStagingSlotCount; ++slot) {
    auto* bytes =
        static_cast<uint8_t*>(wgpuBufferGetMappedRange(gfx::staging_buffer(slot), 0, gfx::kStagingBufferSize));
    ASSERT_NE(bytes, nullptr) << "slot " << slot;
    for (const gfx::StagingWindow& w : {gfx::kVertexWindow, gfx::kUniformWindow, gfx::kIndexWindow,
                                        gfx::kStorageWindow, gfx::kTextureStagingWindow}) {
      std::memset(bytes + w.offset, kStale, kMarked);
    }
  }
  const auto fresh = [](size_t n, uint32_t seed) {
    std::vector<uint8_t> v = random_bytes(n, seed);
    for (auto& b : v) b = b == kStale ? 0 : b;
    return v;
  };
  const auto carries_marker = [](const std::vector<uint8_t>& v) {
    return std::find(v.begin(), v.end(), kStale) != v.end();
  };
  constexpr uint32_t kW = 37, kH = 5;  // 148-byte rows in a 256-byte pitch
  WGPUTexture texture = make_texture(kW, kH);
  const gfx::SharedResources& shared = *gfx::shared_resources();

  for (uint32_t frame = 0; frame < 2 * gfx::kStagingSlotCount; ++frame) {
    ASSERT_TRUE(gfx::begin_frame()) << frame;
    const uint32_t seed = 100 * frame;
    gfx::push_verts(fresh(3 + frame, seed).data(), 3 + frame, 4);
    gfx::push_uniform(fresh(40, seed + 1).data(), 40);
    gfx::push_indices(fresh(6, seed + 2).data(), 6, 4);
    gfx::push_storage(fresh(21, seed + 3).data(), 21);
    stage_rgba8(texture, fresh(kW * 4 * kH, seed + 4), kW, kH);
    if (frame % 2 == 0) close_and_continue();  // the next op copies from where this one stopped
    const BufferRange v = gfx::push_verts(fresh(5, seed + 5).data(), 5, 16);
    const BufferRange u = gfx::push_uniform(fresh(7, seed + 6).data(), 7);
    const BufferRange i = gfx::push_indices(fresh(2, seed + 7).data(), 2, 4);
    const BufferRange s = gfx::push_storage(fresh(9, seed + 8).data(), 9);
    end_frame();
    gfx::render_worker::flush();

    // Up to the next multiple of 4, as far as the copies go.
    const auto copied = [this](const gfx::BufferRef& buffer, BufferRange last) {
      return read_buffer(buffer.get(), 0, (last.offset + last.size + 3) & ~3u);
    };
    EXPECT_FALSE(carries_marker(copied(shared.vertexBuffer, v))) << frame;
    EXPECT_FALSE(carries_marker(copied(shared.uniformBuffer, u))) << frame;
    EXPECT_FALSE(carries_marker(copied(shared.indexBuffer, i))) << frame;
    EXPECT_FALSE(carries_marker(copied(shared.storageBuffer, s))) << frame;
    EXPECT_FALSE(carries_marker(device_->read_rgba8(texture, kW, kH))) << frame;
  }
  wgpuTextureRelease(texture);
}

// A window overflow (guest data) must drop that data with an error and keep the
// frame going; pushes outside a frame write nothing and warn with their name.
TEST_F(FrameCycleTest, FullWindowDropsDataAndOutsideFramePushesWarn) {
  EXPECT_EQ(gfx::push_storage("x", 1), BufferRange{});
  EXPECT_TRUE(LogCapture::get().contains("push_storage: called outside an active frame"));

  ASSERT_TRUE(gfx::begin_frame());
  std::vector<uint8_t> tooMuch(gfx::kVertexWindow.capacity + 1, 1);
  EXPECT_EQ(gfx::push_verts(tooMuch.data(), tooMuch.size(), 4), BufferRange{});
  EXPECT_TRUE(LogCapture::get().contains("Vertex window: 8388609 bytes needed, capacity 8388608"))
      << LogCapture::get().dump();
  const auto fits = random_bytes(16, 31);
  const BufferRange range = gfx::push_verts(fits.data(), fits.size(), 4);
  EXPECT_EQ(range, (BufferRange{0, 16}));
  end_frame();
  EXPECT_EQ(read_range(gfx::shared_resources()->vertexBuffer, range), fits);
}

// With the worker held up, two frames can be queued and the third begin must
// wait for a packet instead of overwriting one the worker still encodes.
TEST_F(FrameCycleTest, ThirdBeginWaitsWhileTheWorkerHoldsBothPackets) {
  ASSERT_TRUE(all_staging_mapped());  // the held worker pumps no map callbacks
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gfx::render_worker::post_task([released] { released.wait(); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(gfx::begin_frame());
    end_frame();
  }
  EXPECT_EQ(gfx::free_packet_slots(), 0u);
  auto third = std::async(std::launch::async, [] { return gfx::begin_frame(); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(gfx::get_current_packet()->serial, 3u);
  end_frame();
}

// Catches the main thread waiting for a frame of a lost device: a render worker
// stuck in the present that lost it never frees a packet, and a begin that keeps
// waiting never returns to the event pump that finds a display gone. Lost before
// the begin, it takes nothing; lost while it waits, it gives up.
TEST_F(FrameCycleTest, BeginGivesUpOnceTheDeviceIsLost) {
  namespace gpu = kestrel::gpu;
  const auto lose = [] {
    gpu::handle_device_lost(gpu::g_deviceGeneration, WGPUDeviceLostReason_Unknown,
                            "QueuePresent failed with VK_ERROR_SURFACE_LOST_KHR");
  };
  lose();
  EXPECT_FALSE(gfx::begin_frame());
  EXPECT_EQ(gfx::free_packet_slots(), 2u);
  EXPECT_EQ(gfx::free_staging_slots(), uint32_t(gfx::kStagingSlotCount));
  gpu::g_deviceLost = false;

  ASSERT_TRUE(all_staging_mapped());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gfx::render_worker::post_task([released] { released.wait(); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(gfx::begin_frame());
    end_frame();
  }
  auto third = std::async(std::launch::async, [] { return gfx::begin_frame(); });
  lose();
  const bool ended = third.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  const bool begun = third.get();
  if (begun) end_frame();
  gpu::g_deviceLost = false;
  EXPECT_TRUE(ended);
  EXPECT_FALSE(begun);
  gfx::render_worker::flush();
  EXPECT_EQ(gfx::free_packet_slots(), 2u);
}

// Hundreds of frames must cycle both packets and all five staging buffers without
// a stall or a validation error, and the last frame's data must still be right.
TEST_F(FrameCycleTest, HundredsOfFramesCycleWithoutStallOrValidationError) {
  constexpr int kFrames = 300;
  WGPUTexture texture = make_texture(16, 16);
  std::vector<uint8_t> last;
  BufferRange lastRange;
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_TRUE(gfx::begin_frame()) << frame;
    last = random_bytes(256 + frame, uint32_t(frame));
    gfx::push_uniform(last.data(), 64);
    close_and_continue();
    lastRange = gfx::push_verts(last.data(), last.size(), 4);
    if (frame % 10 == 0) stage_rgba8(texture, random_bytes(16 * 16 * 4, uint32_t(frame)), 16, 16);
    end_frame();
  }
  gfx::render_worker::flush();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d frames in %.2f s\n", kFrames, seconds);
  EXPECT_EQ(gfx::current_frame_index(), uint32_t(kFrames));
  EXPECT_EQ(gfx::free_packet_slots(), 2u);
  EXPECT_EQ(read_range(gfx::shared_resources()->vertexBuffer, lastRange), last);
  EXPECT_GT(gfx::present_rate(), 0.0f);
  EXPECT_TRUE(device_->uncaptured_errors().empty());
  EXPECT_FALSE(LogCapture::get().contains("Buffer mapping")) << LogCapture::get().dump();
  wgpuTextureRelease(texture);
}

// Every uniform block is bound with the 3,840-byte uniform binding at its own
// offset: a block accepted too close to the window's end would be bound past the
// buffer, a validation error that loses the whole frame.
TEST_F(FrameCycleTest, UniformBlocksNearTheWindowEndStayBindable) {
  const uint64_t capacity = gfx::kUniformWindow.capacity;
  const uint32_t align = gfx::shared_resources()->limits.minUniformBufferOffsetAlignment;
  ASSERT_TRUE(gfx::begin_frame());
  const std::vector<uint8_t> bulk(capacity - 8192, 7);
  ASSERT_NE(gfx::push_uniform(bulk.data(), bulk.size()), BufferRange{});
  const auto block = random_bytes(256, 41);
  BufferRange last{};
  for (int i = 0; i < 64; ++i) {
    const BufferRange r = gfx::push_uniform(block.data(), block.size());
    if (r == BufferRange{}) break;
    last = r;
  }
  ASSERT_NE(last, BufferRange{});
  EXPECT_LE(last.offset + gfx::kUniformBindingSize, capacity);
  LogCapture::get().clear();
  end_frame();
  EXPECT_FALSE(LogCapture::get().contains("Uniform window")) << LogCapture::get().dump();  // headroom fits

  // Bind the last block as a draw would, once the worker is done with the
  // device: this test device does not serialise calls from two threads.
  gfx::render_worker::flush();
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  const uint32_t dynamicOffset = last.offset;
  ASSERT_EQ(dynamicOffset % align, 0u);
  wgpuComputePassEncoderSetBindGroup(pass, 0, gfx::shared_resources()->uniformBindGroup.get(), 1, &dynamicOffset);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
  EXPECT_TRUE(device_->submit(encoder));
  wgpuCommandEncoderRelease(encoder);
  gfx::render_worker::flush();
  EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
}

// Catches shared buffers or bind groups the device refused being taken for
// good ones (Dawn hands out handles all the same), and a failed start that
// leaves the render worker running: in compatibility mode no vertex shader
// may read a storage buffer, which the static bind group needs.
TEST(FrameCycleStart, RefusedSharedResourcesFailTheStartAndStopTheWorker) {
  kestrel_test::isolate_environment();
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  std::string why;
  const std::unique_ptr<WebGpuTestDevice> device =
      WebGpuTestDevice::create(why, nullptr, WGPUFeatureLevel_Compatibility);
  ASSERT_TRUE(device) << why;
  LogCapture::get().clear();
  kestrel::log_config() = {0, LogCapture::record};
  kestrel::gpu::g_instance = device->instance();
  kestrel::gpu::g_device = device->device();
  kestrel::gpu::g_queue = device->queue();

  EXPECT_FALSE(gfx::initialize());
  EXPECT_TRUE(LogCapture::get().contains("Failed to create the shared buffers: number of storage buffers used in "
                                         "vertex stage"))
      << LogCapture::get().dump();
  EXPECT_TRUE(device->uncaptured_errors().empty());
  std::thread::id ranOn;
  gfx::render_worker::post_task([&ranOn] { ranOn = std::this_thread::get_id(); });
  gfx::render_worker::flush();
  EXPECT_EQ(ranOn, std::this_thread::get_id());  // no worker: jobs run where they are posted
  EXPECT_EQ(gfx::current_frame_index(), 0xFFFFFFFFu);

  kestrel::gpu::g_instance = nullptr;
  kestrel::gpu::g_device = nullptr;
  kestrel::gpu::g_queue = nullptr;
  kestrel::log_config() = {};
}

// Holds a frame's end job until the program's exit has run every static
// destructor registered after the gate, then waits (bounded) for the job.
struct ExitGate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  ~ExitGate() {
    open.set_value();
    done.wait_for(std::chrono::seconds(10));
  }
};

// A program that leaves while the render worker still ends a frame.
[[noreturn]] void exit_while_a_frame_ends() {
  static ExitGate gate;  // made before the core, so destroyed after anything the core made
  std::string why;
  WebGpuTestDevice* device = WebGpuTestDevice::create(why).release();  // lives on, as a program's device
  if (device == nullptr) std::_Exit(2);
  kestrel::gpu::g_instance = device->instance();
  kestrel::gpu::g_device = device->device();
  kestrel::gpu::g_queue = device->queue();
  if (!gfx::initialize() || !gfx::begin_frame()) std::_Exit(3);
  gfx::finish();
  gfx::end_frame([](WGPUCommandEncoder, std::vector<std::function<void()>>) {
    gate.opened.wait_for(std::chrono::seconds(10));
  });
  gfx::render_worker::post_task([] { gate.finished.set_value(); });
  std::exit(0);
}

// Catches GPU objects and frame state owned by static destructors: a job the
// worker still runs at exit would find its staging buffer already released.
TEST(FrameCycleExit, AFrameEndingAtExitFindsTheCoreIntact) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kestrel_test::isolate_environment();
  if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
  EXPECT_EXIT(exit_while_a_frame_ends(), testing::ExitedWithCode(0), "");
}

}  // namespace
