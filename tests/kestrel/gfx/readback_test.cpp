// Readback: the sizes and tables the passes are planned with, the staging
// pool, and on a real device (lavapipe) the gather and pack passes and EFB
// peeks that travel through the FIFO handler and the frame cycle.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrel/gfx/readback_commands.h"
#include "kestrel/gfx/readback_gpu.h"
#include "kestrel/gfx/readback_store.h"
#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/reader.h"
#include "tests/kestrel/gfx/core_fixture.h"
#include "tests/support/gx_stream_builder.h"

namespace {

namespace gfx = kestrel::gfx;
namespace rb = kestrel::gfx::readback;
namespace rbgpu = kestrel::gfx::readback::gpu;
namespace gpu = kestrel::gpu;
namespace gx = kestrel::gx;
using kestrel_test::LogCapture;

// Catches staging and pack sizes below the copy's 256-byte floor or not a
// power of two, and dispatches that miss words past 65535 workgroups.
TEST(ReadbackPlanning, SizesAndDispatches) {
  EXPECT_EQ(rbgpu::power_of_two_size(4), 256u);
  EXPECT_EQ(rbgpu::power_of_two_size(256), 256u);
  EXPECT_EQ(rbgpu::power_of_two_size(300), 512u);
  EXPECT_EQ(rbgpu::power_of_two_size(1228800), 2097152u);
  const auto size = [](uint64_t words) {
    const rbgpu::DispatchSize d = rbgpu::dispatch_size(words);
    return std::array<uint32_t, 2>{d.x, d.y};
  };
  EXPECT_EQ(size(0), (std::array<uint32_t, 2>{1, 1}));
  EXPECT_EQ(size(64), (std::array<uint32_t, 2>{1, 1}));
  EXPECT_EQ(size(65), (std::array<uint32_t, 2>{2, 1}));
  EXPECT_EQ(size(5'000'000), (std::array<uint32_t, 2>{65535, 2}));
}

// Catches copy formats packed with the wrong tiling, and sizes that wrap.
TEST(ReadbackPlanning, CopyFormatsAndNativeSizes) {
  struct Case {
    uint32_t format, width, height, bytes;
  };
  for (const Case c : {Case{0x00, 8, 8, 32}, Case{0x06, 10, 10, 576}, Case{0x06, 640, 480, 1228800},
                       Case{0x04, 5, 4, 64}, Case{0x28, 9, 4, 64}, Case{0x16, 4, 4, 64}}) {
    const auto row = rb::copy_format_row(c.format);
    ASSERT_TRUE(row) << c.format;
    EXPECT_EQ(rb::native_copy_size(*row, c.width, c.height), c.bytes) << c.format;
  }
  EXPECT_TRUE(rb::copy_format_row(0x28)->quantizeRgba6);
  EXPECT_FALSE(rb::copy_format_row(0x16)->quantizeRgba6);
  EXPECT_FALSE(rb::copy_format_row(0x0E));  // CMPR
  EXPECT_FALSE(rb::copy_format_row(0x26));  // YUVA8
  EXPECT_EQ(rb::native_copy_size(*rb::copy_format_row(0x06), 65535 * 4, 65535 * 4), 0u);
}

// Catches points mapped off by one at the far edge of a scaled target.
TEST(ReadbackPlanning, EfbPointsMapToTargetPixels) {
  EXPECT_EQ(rb::to_target_pixel(639, {1280, 640}), 1279u);
  EXPECT_EQ(rb::to_target_pixel(479, {960, 480}), 959u);
  EXPECT_EQ(rb::to_target_pixel(0, {1280, 640}), 1u);
  EXPECT_EQ(rb::to_target_pixel(639, {64, 640}), 63u);
  EXPECT_EQ(rb::to_target_pixel(5, {1, 1}), 5u);
}

// Catches a pool that keeps more than its 16 MiB, or hands out a buffer of
// another size than asked for.
TEST(ReadbackStaging, PoolKeepsExactSizesUpToItsCapacity) {
  rb::set_available(true);
  rbgpu::return_staging_buffer({}, rbgpu::kStagingPoolCapacity);
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), rbgpu::kStagingPoolCapacity);
  rbgpu::return_staging_buffer({}, 256);  // over capacity: released
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), rbgpu::kStagingPoolCapacity);
  rbgpu::take_staging_buffer(rbgpu::kStagingPoolCapacity);
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), 0u);
  rbgpu::return_staging_buffer({}, 256);
  rbgpu::return_staging_buffer({}, 512);
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), 768u);
  rbgpu::shutdown();
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), 0u);
  EXPECT_FALSE(rb::is_available());
  rbgpu::return_staging_buffer({}, 256);  // unavailable: released
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), 0u);
}

class ReadbackGpu : public kestrel_test::CoreFixture {
 protected:
  void SetUp() override {
    gpu::g_features.coreFeaturesAndLimits = true;
    CoreFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(rb::is_available()) << LogCapture::get().dump();
    handle = rb::allocate_handle();
  }
  void TearDown() override {
    gx::g_gxState = gx::GXState{};
    CoreFixture::TearDown();
    gpu::g_features = {};
  }

  // Encodes `job` as the render worker would, submits it, runs the frame's
  // completion callbacks and waits until its result is published.
  std::shared_ptr<const rb::Packet> run_job(const std::shared_ptr<rb::Job>& job) {
    gfx::detail::FramePacket packet;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    rbgpu::encode_job(encoder, packet, job);
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    for (auto& callback : packet.completionCallbacks) callback();
    return wait_for_result(job->packet->sequence);
  }

  std::shared_ptr<const rb::Packet> wait_for_result(uint64_t sequence) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      wgpuInstanceProcessEvents(device_->instance());
      std::shared_ptr<const rb::Packet> p = rb::latest_packet(handle);
      if (p && p->sequence >= sequence) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }

  // Writes `bytes` at offset 0 of a shared buffer (nothing else runs meanwhile).
  void write_shared(const gfx::BufferRef& buffer, const void* bytes, size_t size) {
    wgpuQueueWriteBuffer(device_->queue(), buffer.get(), 0, bytes, size);
  }

  void write_rgba8(WGPUTexture texture, const std::vector<uint8_t>& texels, uint32_t width, uint32_t height) {
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = texture;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = width * 4;
    layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuQueueWriteTexture(device_->queue(), &to, texels.data(), texels.size(), &layout, &extent);
  }

  // Clears colour and depth attachments as a pass of the frame would.
  void clear_targets(WGPUTextureView color, std::array<double, 4> rgba, WGPUTextureView depth, float depthValue) {
    WGPURenderPassColorAttachment c = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    c.view = color;
    c.loadOp = WGPULoadOp_Clear;
    c.storeOp = WGPUStoreOp_Store;
    c.clearValue = {rgba[0], rgba[1], rgba[2], rgba[3]};
    WGPURenderPassDepthStencilAttachment d = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    d.view = depth;
    d.depthLoadOp = WGPULoadOp_Clear;
    d.depthStoreOp = WGPUStoreOp_Store;
    d.depthClearValue = depthValue;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = color ? 1 : 0;
    desc.colorAttachments = &c;
    desc.depthStencilAttachment = depth ? &d : nullptr;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
  }

  // Reads `items` as a game would: a frame after another until they are found
  // (bounded); false when they never were.
  bool read_when_published(GXKestrelReadItem* items, uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int frame = 0; std::chrono::steady_clock::now() < deadline; ++frame) {
      if (frame < 3) {
        if (!gfx::begin_frame()) return false;
        end_frame();
      }
      gfx::render_worker::flush();
      gfx::detail::enqueue_process_events();
      if (kestrel::gx::readback::read(handle, items, count)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  static uint32_t word(const rb::Packet& p, size_t i) {
    uint32_t w;
    std::memcpy(&w, p.output.data() + 4 * i, 4);
    return w;
  }

  uint64_t handle = 0;
};

// Catches gathered points read from the wrong target pixel of a scaled EFB,
// depth not converted to the console's 24-bit Z, and colour words without the
// EFB format's quantisation or the alpha mode.
TEST_F(ReadbackGpu, GatherReadsScaledPointsOfColourAndDepth) {
  constexpr uint32_t W = 16, H = 8;  // an 8 x 4 EFB at twice its size
  WGPUTexture color = make_texture(W, H);
  std::vector<uint8_t> texels(W * H * 4);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* t = &texels[(y * W + x) * 4];
      t[0] = uint8_t(x * 16), t[1] = uint8_t(y * 32 + 1), t[2] = 200, t[3] = 77;
    }
  texels[(7 * W + 15) * 4 + 0] = 255, texels[(7 * W + 15) * 4 + 1] = 128, texels[(7 * W + 15) * 4 + 2] = 1;
  write_rgba8(color, texels, W, H);
  WGPUTextureView colorView = wgpuTextureCreateView(color, nullptr);

  WGPUTextureDescriptor dd = WGPU_TEXTURE_DESCRIPTOR_INIT;
  dd.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  dd.size = {W, H, 1};
  dd.format = WGPUTextureFormat_Depth32Float;
  WGPUTexture depth = wgpuDeviceCreateTexture(device_->device(), &dd);
  WGPUTextureView depthView = wgpuTextureCreateView(depth, nullptr);
  clear_targets(nullptr, {}, depthView, 0.5f);

  // x, y, width, height, outWord, color, alphaMode, pixelFormat
  const rb::GatherJob jobs[] = {
      {0, 0, 1, 1, 0, 1, 1, 0},  // RGB8, alpha read as 255
      {7, 3, 1, 1, 1, 1, 2, 1},  // RGBA6, the EFB's own alpha
      {3, 1, 1, 1, 2, 1, 0, 2},  // RGB565, alpha read as 0
      {2, 2, 1, 1, 3, 0, 0, 0},  // depth
  };
  const rb::GatherParams params{4, 4, {}, W, 8, H, 4, W, H, {}};
  const gfx::SharedResources& shared = *gfx::shared_resources();
  write_shared(shared.storageBuffer, jobs, sizeof(jobs));
  write_shared(shared.uniformBuffer, &params, sizeof(params));
  auto job = rb::create_job(handle, 1, rb::JobKind_EfbCapture, {{10, 0, 4}, {11, 4, 4}, {12, 8, 4}, {13, 12, 4}}, 16);
  job->depthView = gfx::TextureViewRef::adopt(depthView);
  job->colorView = gfx::TextureViewRef::adopt(colorView);
  job->gatherJobs = {0, sizeof(jobs)};
  job->gatherParams = {0, sizeof(params)};
  job->gatherJobCount = 4;

  const auto result = run_job(job);
  ASSERT_TRUE(result) << LogCapture::get().dump();
  EXPECT_EQ(word(*result, 0), 0xFF1021C8u);  // target (1, 1): 16, 33, 200
  EXPECT_EQ(word(*result, 1), 0x4DFF8200u);  // target (15, 7): (255, 128, 1, 77) as RGBA6
  EXPECT_EQ(word(*result, 2), 0x007361CEu);  // target (7, 3): (112, 97, 200) as RGB565
  EXPECT_EQ(word(*result, 3), 0x800000u);    // reversed depth 0.5 is halfway
  EXPECT_EQ(rbgpu::pack_buffer_capacity(), 256u);
  EXPECT_EQ(rbgpu::pooled_staging_bytes(), 256u);  // the staging buffer came back
  wgpuTextureRelease(depth);
  wgpuTextureRelease(color);
}

// The console's tiled layouts, written independently of the shader's byte
// formula: RGBA8 as 4 x 4 tiles of 16 AR pairs then 16 GB pairs, RGB565 as
// big-endian words in 4 x 4 tiles, I8 as 8 x 4 tiles of bytes.
std::vector<uint8_t> tiled(uint32_t format, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  const auto px = [&](uint32_t x, uint32_t y) { return &rgba[(y * w + x) * 4]; };
  const uint32_t tw = format == 0x01 ? 8 : 4, th = 4;
  for (uint32_t ty = 0; ty < h; ty += th)
    for (uint32_t tx = 0; tx < w; tx += tw) {
      if (format == 0x06) {
        for (uint32_t i = 0; i < 16; ++i) out.insert(out.end(), {px(tx + i % 4, ty + i / 4)[3], px(tx + i % 4, ty + i / 4)[0]});
        for (uint32_t i = 0; i < 16; ++i) out.insert(out.end(), {px(tx + i % 4, ty + i / 4)[1], px(tx + i % 4, ty + i / 4)[2]});
      } else if (format == 0x04) {
        for (uint32_t i = 0; i < 16; ++i) {
          const uint8_t* p = px(tx + i % 4, ty + i / 4);
          const uint16_t v = uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
          out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
        }
      } else {
        for (uint32_t i = 0; i < 32; ++i) out.push_back(px(tx + i % 8, ty + i / 8)[0]);
      }
    }
  return out;
}

// Catches copies packed out of the console's tile order or byte order, and
// packs of one job that overwrite each other's words.
TEST_F(ReadbackGpu, PackWritesCopiesInTheConsoleEncodings) {
  constexpr uint32_t W = 8, H = 8;
  WGPUTexture source = make_texture(W, H);
  std::vector<uint8_t> texels(W * H * 4);
  for (uint32_t i = 0; i < W * H; ++i) {
    texels[4 * i + 0] = uint8_t(i * 4);
    texels[4 * i + 1] = uint8_t(255 - i * 3);
    texels[4 * i + 2] = uint8_t(i * 7 + 5);
    texels[4 * i + 3] = uint8_t(i + 100);
  }
  write_rgba8(source, texels, W, H);

  struct Format {
    uint32_t gx, bytes;
  };
  const Format formats[] = {{0x06, 256}, {0x04, 128}, {0x01, 64}};
  std::vector<rb::PackParams> params;
  std::vector<rb::PacketItem> items;
  uint32_t words = 0;
  const uint32_t stride = uint32_t(gfx::align_uniform_size(sizeof(rb::PackParams)));
  std::vector<uint8_t> uniforms(stride * 3);
  std::vector<rb::CopyPack> packs;
  for (uint32_t i = 0; i < 3; ++i) {
    const rb::CopyFormatRow row = *rb::copy_format_row(formats[i].gx);
    const rb::PackParams p{row.family, row.encoding, row.tileWidth, row.tileHeight, row.tileBytes,
                           W / row.tileWidth, W, H, W, H, formats[i].bytes / 4, words, 0, {}};
    std::memcpy(&uniforms[stride * i], &p, sizeof(p));
    items.push_back({formats[i].gx, 4 * words, formats[i].bytes});
    packs.push_back({nullptr, gfx::TextureViewRef::adopt(wgpuTextureCreateView(source, nullptr)),
                              {stride * i, sizeof(p)}, formats[i].bytes / 4});
    words += formats[i].bytes / 4;
  }
  write_shared(gfx::shared_resources()->uniformBuffer, uniforms.data(), uniforms.size());
  auto job = rb::create_job(handle, 1, rb::JobKind_CopyReadback, items, 4 * words);
  job->copyPacks = std::move(packs);

  const auto result = run_job(job);
  ASSERT_TRUE(result) << LogCapture::get().dump();
  uint32_t offset = 0;
  for (const Format& f : formats) {
    const std::vector<uint8_t> expected = tiled(f.gx, texels, W, H);
    const std::vector<uint8_t> got(result->output.begin() + offset, result->output.begin() + offset + f.bytes);
    EXPECT_EQ(got, expected) << "format " << f.gx;
    offset += f.bytes;
  }
  wgpuTextureRelease(source);
}

// Catches EFB peeks that never come back from a frame, or come back before
// the frame's work: the targets start out holding other values than the GX
// clear values, which only the frame's first pass writes, and each point
// must read the cleared values.
TEST_F(ReadbackGpu, EfbPeeksOfAFrameArriveOneOrMoreFramesLater) {
  make_render_targets(64, 48);
  gx::GXState& g = gx::g_gxState;
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  std::copy(clear, clear + 4, g.clearColor);
  g.clearDepth = 0x400000;
  clear_targets(gpu::g_renderTexture.view, {0.9, 0.1, 0.8, 0.5}, gpu::g_depthTexture.view, 0.125f);

  const auto execute = [](const gxtest::StreamBuilder& b) {
    gx::Reader reader{b.bytes.data(), b.bytes.size(), 3};  // after the opcode and sub-command
    rb::execute_efb_capture(reader);
    EXPECT_EQ(reader.remaining(), 0u);
  };
  ASSERT_TRUE(gfx::begin_frame());
  gxtest::StreamBuilder peek;
  peek.peek_efb(handle, 1, 1, {{1, 1, 10, 20}, {2, 0, 639, 479}});
  execute(peek);
  gxtest::StreamBuilder refused;  // GX_READ_NONE on an EFB without alpha
  refused.peek_efb(handle, 2, 2, {{1, 1, 0, 0}});
  execute(refused);
  EXPECT_TRUE(LogCapture::get().contains("GX_READ_NONE alpha requires an EFB format with alpha"));
  end_frame();

  uint32_t colour = 0, z = 0;
  GXKestrelReadItem items[] = {{1, &colour, 4, false}, {2, &z, 4, false}};
  ASSERT_TRUE(read_when_published(items, 2)) << LogCapture::get().dump();
  EXPECT_TRUE(items[0].found && items[1].found);
  EXPECT_EQ(colour, 0xFF336699u);
  EXPECT_EQ(z, 0x400000u);
}

// Runs the host GX calls made since the last run on this thread, as the FIFO
// processor would.
void run_gx_calls() {
  namespace fifo = kestrel::gx::fifo;
  const std::vector<uint8_t> bytes(fifo::buffer(), fifo::buffer() + fifo::size());
  fifo::clear_buffer();
  gx::command_processor(bytes.data(), uint32_t(bytes.size()));
}

// Catches copy readbacks that read another texture than the copy's, pack at
// the copy texture's size instead of the copy's, or ignore the EFB format the
// copy was made from. Copies of the 640 x 480 EFB rendered at a tenth of its
// size are made through the host GX API; their textures then hold known
// texels (the colour copy a pattern, the depth copy a Z24X8 value, as the copy
// passes leave them) and the next frame reads both back.
TEST_F(ReadbackGpu, CopyReadbacksReturnTheCopiedTexels) {
  constexpr uint32_t W = 64, H = 48;
  make_render_targets(W, H);
  gx::fifo::init();
  GXInit(nullptr, 0);
  gx::fifo::clear_buffer();  // only the state the test sets is decoded
  alignas(32) static uint8_t colourCopy[32], depthCopy[32];
  const uint64_t colourAddress = reinterpret_cast<uintptr_t>(colourCopy);
  const uint64_t depthAddress = reinterpret_cast<uintptr_t>(depthCopy);

  ASSERT_TRUE(gfx::begin_frame());
  GXSetPixelFmt(1, 0);  // RGBA6: the colour copy is quantised, the depth copy is not
  GXSetTexCopySrc(0, 0, 640, 480);
  GXSetTexCopyDst(640, 480, GX_TF_RGBA8, false);
  GXCopyTex(colourCopy, false);
  GXSetTexCopyDst(640, 480, GX_TF_Z24X8, false);
  GXCopyTex(depthCopy, false);
  run_gx_calls();
  end_frame();
  gfx::render_worker::flush();

  const gx::CopyDestination* colour = gx::find_copy_destination(colourAddress);
  const gx::CopyDestination* depth = gx::find_copy_destination(depthAddress);
  ASSERT_TRUE(colour && colour->texture && depth && depth->texture) << LogCapture::get().dump();
  ASSERT_EQ(colour->texture->size.width, W);
  ASSERT_EQ(depth->texture->size.height, H);
  std::vector<uint8_t> texels(W * H * 4);
  for (uint32_t i = 0; i < W * H; ++i) {
    texels[4 * i + 0] = uint8_t(i % W * 4);
    texels[4 * i + 1] = uint8_t(i / W * 5 + 1);
    texels[4 * i + 2] = 0x57;
    texels[4 * i + 3] = 0xFF;
  }
  write_rgba8(colour->texture->texture.get(), texels, W, H);
  clear_targets(depth->texture->attachmentView.get(), {0x12 / 255.0, 0x34 / 255.0, 0x57 / 255.0, 1.0},
                nullptr, 0);

  ASSERT_TRUE(gfx::begin_frame());
  const GXKestrelCopyItem copies[] = {{1, colourAddress}, {2, depthAddress}};
  ASSERT_TRUE(GXKestrelReadbackCopy(handle, copies, 2)) << LogCapture::get().dump();
  run_gx_calls();
  end_frame();
  std::vector<uint8_t> colourBytes(1228800), depthBytes(1228800);
  GXKestrelReadItem items[] = {{1, colourBytes.data(), 1228800, false}, {2, depthBytes.data(), 1228800, false}};
  ASSERT_TRUE(read_when_published(items, 2)) << LogCapture::get().dump();
  gx::fifo::shutdown();
  EXPECT_TRUE(items[0].found && items[1].found);

  // Each copy texel stands for 10 x 10 pixels of the copy.
  const auto six_bits = [](uint8_t v) { return uint8_t((v & 0xFC) | v >> 6); };
  std::vector<uint8_t> expectedColour(640 * 480 * 4), expectedDepth(640 * 480 * 4);
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      const uint8_t* t = &texels[((y / 10) * W + x / 10) * 4];
      uint8_t* c = &expectedColour[(y * 640 + x) * 4];
      for (int k = 0; k < 4; ++k) c[k] = six_bits(t[k]);
      const uint8_t z[4] = {0x12, 0x34, 0x57, 0xFF};
      std::memcpy(&expectedDepth[(y * 640 + x) * 4], z, 4);
    }
  EXPECT_TRUE(colourBytes == tiled(0x06, expectedColour, 640, 480));
  EXPECT_TRUE(depthBytes == tiled(0x06, expectedDepth, 640, 480));
}

// Catches a copy readback of an address no copy went to that records a job
// anyway, or loses step with the stream.
TEST_F(ReadbackGpu, CopyReadbackOfAnUnknownDestinationIsRefused) {
  make_render_targets(64, 48);
  ASSERT_TRUE(gfx::begin_frame());
  gxtest::StreamBuilder b;
  b.readback_copy(handle, 1, {{1, 0x80001000}});
  gx::Reader reader{b.bytes.data(), b.bytes.size(), 3};
  rb::execute_copy_readback(reader);
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_TRUE(gfx::get_current_packet()->readbackJobs.empty());
  EXPECT_TRUE(LogCapture::get().contains("capture failed: 0x80001000 is not a texture copy destination"));
  end_frame();
}

}  // namespace
