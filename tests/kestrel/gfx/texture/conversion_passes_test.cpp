// Copy conversion, depth snapshot and palette conversion passes on a real
// Dawn device (lavapipe): each colour and depth row gives its bytes from a
// known EFB colour or depth, and indexed copies expand through a TLUT.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/copy_conversion.h"
#include "kestrel/gfx/texture/palette_conversion.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "tests/kestrel/gfx/texture/texture_gpu_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
namespace conv = kestrel::gfx::tex_copy_conv;

// All sources and destinations share this edge, so a conversion maps texels one to one and no
// filtering or scaling blurs the expected bytes.
constexpr uint32_t kSize = 4;

// The helpers build a source, run one pass over it and read the result back. They use EXPECT, not
// ASSERT, because ASSERT returns without a value and so cannot stand in a function that returns
// one.
class ConversionPassesTest : public kestrel_test::TextureGpuFixture {
 protected:
  // A 4x4 texture of one RGBA8 colour, uploaded through a frame.
  std::shared_ptr<gfx::TextureRef> colour_source(const uint8_t rgba[4]) {
    std::vector<uint8_t> texels(kSize * kSize * 4);
    // Repeats the four channels over all 64 bytes, so whichever texel a pass samples has the same
    // colour.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = rgba[i % 4];
    // The texture is created between begin_frame and run_frame. Callers must have no frame open,
    // since this helper opens and finishes its own.
    EXPECT_TRUE(gfx::begin_frame());
    auto texture = gfx::new_static_texture_2d(kSize, kSize, 1, -1, texels, false, "EFB colour");
    run_frame();
    return texture;
  }

  // A depth target cleared to `depth` (the host's reversed depth).
  gfx::TextureRefHandle depth_source(float depth, gfx::TextureViewRef& view) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    desc.size = {kSize, kSize, 1};
    desc.format = WGPUTextureFormat_Depth32Float;
    auto texture = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &desc));
    view = gfx::TextureViewRef::adopt(wgpuTextureCreateView(texture.get(), nullptr));
    WGPURenderPassDepthStencilAttachment attachment = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    attachment.view = view.get();
    // No draw is recorded: the clear at the start of the pass writes the depth, and the store op
    // keeps it for the later sampling. With a discarding store op the value would be lost.
    attachment.depthLoadOp = WGPULoadOp_Clear;
    attachment.depthStoreOp = WGPUStoreOp_Store;
    attachment.depthClearValue = depth;
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.depthStencilAttachment = &attachment;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    WGPURenderPassEncoder p = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderEnd(p);
    wgpuRenderPassEncoderRelease(p);
    EXPECT_TRUE(device_->submit(encoder));
    // This drops only the local encoder reference, so it has to come after submit has used the
    // encoder.
    wgpuCommandEncoderRelease(encoder);
    return texture;
  }

  // The copy's uniform block over the whole source, at offset 0.
  void write_uniform(uint32_t opaqueAlpha) {
    // The array is uint32_t, so the two floats go in as bit patterns. The words after opaqueAlpha
    // are zero-filled, which makes the block 32 bytes, the size that convert passes on.
    const uint32_t block[8] = {0, 0, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(1.0f), opaqueAlpha};
    // Each call overwrites the same 32 bytes. Queue writes and submits run in the order they are
    // made, so an earlier conversion still sees its own values.
    wgpuQueueWriteBuffer(device_->queue(), gfx::shared_resources()->uniformBuffer.get(), 0, block, sizeof(block));
  }

  // The first texel the conversion of `format` writes.
  std::vector<uint8_t> convert(uint32_t format, WGPUTextureView source, uint32_t opaqueAlpha = 0) {
    // Must come before the submit below, or the pass would read the block of the previous
    // conversion.
    write_uniform(opaqueAlpha);
    auto destination = gfx::new_render_texture(kSize, kSize, int32_t(format), "Copy Conv Texture");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    conv::convert(encoder, {format, 1, source, 0, 32, destination, 0});
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    // The source has a single value everywhere, so one texel stands for the whole result.
    const std::vector<uint8_t> texels = read(*destination);
    return {texels.begin(), texels.begin() + 4};
  }
};

uint8_t unorm(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A difference of 1 is allowed because shader arithmetic and the unorm store may round differently
// from the CPU. The size check comes first, as the loop indexes four bytes.
void expect_near(const std::vector<uint8_t>& got, const std::array<uint8_t, 4>& want, const char* label) {
  ASSERT_EQ(got.size(), 4u) << label;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << label << " channel " << i;
}

// The four channels differ, so a row that reads the wrong channel or swaps two of them misses its
// expected bytes.
TEST_F(ConversionPassesTest, ColourRowsGiveTheirChannels) {
  const uint8_t rgba[4] = {204, 102, 51, 153};
  auto source = colour_source(rgba);
  const float r = 0.8f, g = 0.4f, b = 0.2f, a = 0.6f;
  // With these channels i is about 0.4895, so I8 expects 125.
  const float i = 0.257f * r + 0.504f * g + 0.098f * b + 16.0f / 255.0f;
  // Four-bit rows floor to a step of 1/16 but expand by 1/15. For i, 0.4895 * 16 = 7.83 becomes 7,
  // and 7/15 gives 119; for r, 12.8 becomes 12, and 12/15 gives 204 again.
  const auto q = [](float v) { return unorm(std::floor(v * 16.0f) / 15.0f); };
  struct Row {
    uint32_t format;
    std::array<uint8_t, 4> want;
  };
  // One-channel rows repeat their value in all four channels; two-channel rows put the first in
  // RGB and the second in alpha. RGB565 expects the full 8-bit channels, not reduced to 5 or 6
  // bits, with alpha at 255.
  const Row rows[] = {
      {GX_TF_I4, {q(i), q(i), q(i), q(i)}},
      {GX_TF_I8, {unorm(i), unorm(i), unorm(i), unorm(i)}},
      {GX_TF_IA4, {q(i), q(i), q(i), q(a)}},
      {GX_TF_IA8, {unorm(i), unorm(i), unorm(i), 153}},
      {GX_TF_RGB565, {204, 102, 51, 255}},
      {GX_CTF_R4, {q(r), q(r), q(r), q(r)}},
      {GX_CTF_RA4, {q(r), q(r), q(r), q(a)}},
      {GX_CTF_RA8, {204, 204, 204, 153}},
      {GX_CTF_A8, {153, 153, 153, 153}},
      {GX_CTF_R8, {204, 204, 204, 204}},
      {GX_CTF_G8, {102, 102, 102, 102}},
      {GX_CTF_B8, {51, 51, 51, 51}},
      {GX_CTF_RG8, {204, 204, 204, 102}},
      {GX_CTF_GB8, {102, 102, 102, 51}},
  };
  for (const Row& row : rows) {
    // Asserted first, so a format without a conversion ends the test before convert is asked to
    // run it.
    ASSERT_TRUE(conv::has_conversion(row.format)) << row.format;
    expect_near(convert(row.format, source->view.get()), row.want, std::to_string(row.format).c_str());
  }
  EXPECT_FALSE(conv::has_conversion(GX_TF_RGBA8));
  EXPECT_FALSE(conv::has_conversion(GX_TF_RGB5A3));
}

// quantize4(1.0) is 16/15, written as 1.0; white's intensity is 235/255.
TEST_F(ConversionPassesTest, FullChannelsSaturateAndOpaqueAlphaReadsOne) {
  // Alpha is 0 here, so the two A8 cases can tell alpha read from the source (0) from alpha forced
  // to one (255).
  const uint8_t white[4] = {255, 255, 255, 0};
  auto source = colour_source(white);
  expect_near(convert(GX_CTF_R4, source->view.get()), {255, 255, 255, 255}, "R4 white");
  // 235/255 * 16 is 14.7, floored to 14, and 14/15 gives 238. Even white therefore stays below 255
  // in I4.
  expect_near(convert(GX_TF_I4, source->view.get()), {238, 238, 238, 238}, "I4 white");
  expect_near(convert(GX_CTF_A8, source->view.get()), {0, 0, 0, 0}, "A8");
  expect_near(convert(GX_CTF_A8, source->view.get(), 1), {255, 255, 255, 255}, "A8 opaque");
}

// The expected bytes are those of the 24-bit console depth, which runs opposite to the host's:
// host 0 is the largest value and host 1 is zero.
TEST_F(ConversionPassesTest, DepthRowsTakeTheBytesOfTheConsoleDepth) {
  gfx::TextureViewRef view;
  auto half = depth_source(0.5f, view);  // 0x800000 on the console
  struct Row {
    uint32_t format;
    std::array<uint8_t, 4> want;
  };
  // 0x800000 splits into bytes 128, 0, 0. Z8 takes the top one, Z16 puts the top in RGB and the
  // middle in alpha, and Z24X8 spreads all three over RGB with alpha 255. Z4 keeps the top four
  // bits: 8/15 gives 136.
  const Row rows[] = {{GX_CTF_Z4, {136, 136, 136, 136}}, {GX_TF_Z8, {128, 128, 128, 128}},
                      {GX_CTF_Z8M, {0, 0, 0, 0}},         {GX_CTF_Z8L, {0, 0, 0, 0}},
                      {GX_TF_Z16, {128, 128, 128, 0}},    {GX_CTF_Z16L, {0, 0, 0, 0}},
                      {GX_TF_Z24X8, {128, 0, 0, 255}}};
  for (const Row& row : rows) expect_near(convert(row.format, view.get()), row.want, std::to_string(row.format).c_str());
  gfx::TextureViewRef nearView, farView;
  // The top end must stop at 0xFFFFFF. One step more, 0x1000000, no longer fits in three bytes and
  // would read as 0.
  auto nearest = depth_source(0.0f, nearView);  // host near plane: the console's far 0xFFFFFF
  auto farthest = depth_source(1.0f, farView);
  expect_near(convert(GX_TF_Z24X8, nearView.get()), {255, 255, 255, 255}, "depth 0");
  expect_near(convert(GX_TF_Z24X8, farView.get()), {0, 0, 0, 255}, "depth 1");
}

// Unlike the conversions above, the snapshot keeps the host's depth as it is: 0.25 must come back
// as 0.25, not reversed to 0.75.
TEST_F(ConversionPassesTest, DepthSnapshotCopiesDepthIntoAFloatTarget) {
  ASSERT_TRUE(conv::depth_snapshot_supported());
  gfx::TextureViewRef view;
  auto depth = depth_source(0.25f, view);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // The snapshot renders into the target, and the read-back then copies out of it, so both usages
  // are needed.
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  desc.size = {kSize, kSize, 1};
  desc.format = WGPUTextureFormat_R32Float;
  auto target = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &desc));
  auto targetView = gfx::TextureViewRef::adopt(wgpuTextureCreateView(target.get(), nullptr));
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
  conv::snapshot_depth(encoder, view.get(), 1, targetView.get());
  EXPECT_TRUE(device_->submit(encoder));
  wgpuCommandEncoderRelease(encoder);
  const std::vector<uint8_t> texels = device_->read_texels(target.get(), kSize, kSize, 4, 0);
  float value = 0;
  // Texel 5 is column 1, row 1 of the 4x4 image. The bytes are copied because a byte buffer may
  // not be read through a float pointer.
  std::memcpy(&value, texels.data() + 4 * 5, 4);
  EXPECT_FLOAT_EQ(value, 0.25f);
}

TEST_F(ConversionPassesTest, PaletteConversionLooksEveryIndexUp) {
  std::vector<uint8_t> entries(512);  // IA8 entries: intensity byte i, alpha byte 255 - i
  // Every entry has a different byte pair, so a lookup at a wrong index gives a wrong colour.
  for (uint32_t e = 0; e < 256; ++e) entries[2 * e] = uint8_t(255 - e), entries[2 * e + 1] = uint8_t(e);
  // The CPU expansion of the same entries is the reference: the test demands that the GPU pass
  // agrees with it.
  const gfx::ConvertedTexture row = gfx::convert_tlut(GX_TF_IA8, 256, entries);
  const auto entry = [&](uint32_t e) { return std::vector<uint8_t>(row.data.data() + e * 4, row.data.data() + e * 4 + 4); };

  std::vector<uint8_t> indices(32);  // C8 8x4: index = position
  // The largest index is 31 * 7 = 217, which fits a byte and the 256 entries. The step of 7 keeps
  // index and position apart, so a pass that used the position would fail.
  for (uint32_t i = 0; i < 32; ++i) indices[i] = uint8_t(i * 7);
  const uint8_t red[4] = {255, 0, 0, 255};
  ASSERT_TRUE(gfx::begin_frame());
  auto tlut = gfx::new_static_texture_2d(256, 1, 1, GX_TF_IA8, entries, true, "Loaded TLUT");
  auto direct = gfx::new_static_texture_2d(8, 4, 1, GX_TF_C8, indices, false, "indices");
  // Finishes the frame with both uploads before colour_source begins another one.
  run_frame();
  auto floatSource = colour_source(red);
  ASSERT_TRUE(tlut && direct && floatSource);

  // The destination takes the source's size: 8x4 for the index texture, 4x4 for the colour source.
  const auto run = [&](uint8_t variant, std::shared_ptr<gfx::TextureRef> source) {
    auto destination = gfx::new_render_texture(source->size.width, source->size.height, GX_TF_RGBA8, "palette");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    gfx::tex_palette_conv::convert(encoder, {variant, source, destination, tlut});
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    return read(*destination);
  };
  const std::vector<uint8_t> expanded = run(0, direct);
  for (uint32_t i = 0; i < 32; ++i)
    EXPECT_EQ(std::vector<uint8_t>(expanded.begin() + i * 4, expanded.begin() + i * 4 + 4), entry(i * 7)) << i;
  // Variants 1 and 2 take their index from a colour texture. A full channel must reach the last
  // index of the range, 255 for eight bits and 15 for four.
  const std::vector<uint8_t> from8 = run(1, floatSource), from4 = run(2, floatSource);
  EXPECT_EQ(std::vector<uint8_t>(from8.begin(), from8.begin() + 4), entry(255));
  EXPECT_EQ(std::vector<uint8_t>(from4.begin(), from4.begin() + 4), entry(15));
}

}  // namespace
