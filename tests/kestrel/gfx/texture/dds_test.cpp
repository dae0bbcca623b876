// DDS reading (whole, limited, from files) and the RGBA8 dump writer.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/texture_caps.h"
#include "tests/kestrel/gfx/texture/dds_fixture.h"
#include "tests/support/bytes_read.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::gfx {
namespace {

using test::dds_chain;
using test::DdsSpec;
using test::fourcc;
using test::make_dds;

// The temporary stream is closed at the end of the statement, so the file is complete when a test
// opens it. An empty vector still creates a file, of zero bytes.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One header and what the reader must make of it. The default offset is the 4-byte magic plus the
// 124-byte header; DX10 rows give 148, for 20 bytes more.
struct HeaderCase {
  const char* name;
  DdsSpec spec;
  WGPUTextureFormat format;  // Undefined: refused
  uint32_t levels = 1;
  uint64_t offset = 128;
};

// The spec is taken by value, so a shared base stays unchanged and variants can be built on
// variants.
DdsSpec with(DdsSpec spec, auto&& change) {
  change(spec);
  return spec;
}

TEST(DdsHeader, AcceptsTheSubsetAndRefusesTheRest) {
  const DdsSpec rgba;
  // Assigning pfFlags drops the RGB bit, so the format must come from fourCC. The RGBA masks are
  // still in the header and must have no say.
  const DdsSpec bc1 = with(rgba, [](DdsSpec& s) { s.pfFlags = 0x4, s.fourCC = fourcc("DXT1"); });
  const DdsSpec dx10 = with(rgba, [](DdsSpec& s) { s.dx10 = true; });
  // An 8x8 image has levels 8, 4, 2 and 1, so a count of 4 is the full chain and 5 is refused. A
  // count of 4 is also refused when its header flag 0x20000 or caps bit 0x400000 is absent.
  const HeaderCase cases[] = {
      {"rgba, mip count 0, no flags", with(rgba, [](DdsSpec& s) { s.flags = 0; }), WGPUTextureFormat_RGBA8Unorm},
      {"bgra masks", with(rgba, [](DdsSpec& s) { s.masks[0] = 0xFF0000, s.masks[2] = 0xFF; }),
       WGPUTextureFormat_BGRA8Unorm},
      {"alpha mask 0", with(rgba, [](DdsSpec& s) { s.masks[3] = 0; }), WGPUTextureFormat_Undefined},
      {"no rgb flag", with(rgba, [](DdsSpec& s) { s.pfFlags = 0x1; }), WGPUTextureFormat_Undefined},
      {"dxt1", bc1, WGPUTextureFormat_BC1RGBAUnorm},
      {"dxt5", with(bc1, [](DdsSpec& s) { s.fourCC = fourcc("DXT5"); }), WGPUTextureFormat_BC3RGBAUnorm},
      {"ati2", with(bc1, [](DdsSpec& s) { s.fourCC = fourcc("ATI2"); }), WGPUTextureFormat_BC5RGUnorm},
      {"dxt3 (BC2)", with(bc1, [](DdsSpec& s) { s.fourCC = fourcc("DXT3"); }), WGPUTextureFormat_Undefined},
      {"8x8 BC1 with its full chain of 4", with(dds_chain(8, 8, 4), [](DdsSpec& s) { s.pfFlags = 0x4, s.fourCC = fourcc("DXT1"); }),
       WGPUTextureFormat_BC1RGBAUnorm, 4},
      {"8x8 claiming 5 levels", dds_chain(8, 8, 5), WGPUTextureFormat_Undefined},
      {"4 levels without the mip-map caps bit", with(dds_chain(8, 8, 4), [](DdsSpec& s) { s.caps &= ~0x400000u; }),
       WGPUTextureFormat_Undefined},
      {"4 levels without the count flag", with(dds_chain(8, 8, 4), [](DdsSpec& s) { s.flags &= ~0x20000u; }),
       WGPUTextureFormat_Undefined},
      {"cube map", with(rgba, [](DdsSpec& s) { s.caps2 = 0x200; }), WGPUTextureFormat_Undefined},
      {"volume", with(rgba, [](DdsSpec& s) { s.caps2 = 0x200000; }), WGPUTextureFormat_Undefined},
      {"width 0", with(rgba, [](DdsSpec& s) { s.width = 0; }), WGPUTextureFormat_Undefined},
      {"wider than any texture", with(rgba, [](DdsSpec& s) { s.width = 0x7FFFFFFF; }), WGPUTextureFormat_Undefined},
      {"dx10 rgba", dx10, WGPUTextureFormat_RGBA8Unorm, 1, 148},
      {"dx10 bc7", with(dx10, [](DdsSpec& s) { s.dxgi = 98; }), WGPUTextureFormat_BC7RGBAUnorm, 1, 148},
      {"dx10 astc 4x4", with(dx10, [](DdsSpec& s) { s.dxgi = 134; }), WGPUTextureFormat_ASTC4x4Unorm, 1, 148},
      {"dx10 astc 12x12 srgb", with(dx10, [](DdsSpec& s) { s.dxgi = 187; }), WGPUTextureFormat_ASTC12x12UnormSrgb, 1,
       148},
      {"dx10 astc typeless", with(dx10, [](DdsSpec& s) { s.dxgi = 137; }), WGPUTextureFormat_Undefined},
      {"dx10 rgba srgb", with(dx10, [](DdsSpec& s) { s.dxgi = 29; }), WGPUTextureFormat_Undefined},
      {"dx10 array of 6", with(dx10, [](DdsSpec& s) { s.arraySize = 6; }), WGPUTextureFormat_Undefined},
      {"dx10 1-D", with(dx10, [](DdsSpec& s) { s.dimension = 2; }), WGPUTextureFormat_Undefined},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // These images have no texel bytes, so parsing has to succeed on the header alone. The vector
    // dies with this statement, yet the fields are read below, so the header must hold its own
    // values.
    const auto header = parse_dds_header(make_dds(c.spec));
    if (c.format == WGPUTextureFormat_Undefined) {
      EXPECT_FALSE(header);
      continue;
    }
    // Ends the test here, since the checks below dereference the optional.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->mipCount, c.levels);
    EXPECT_EQ(header->dataOffset, c.offset);
  }
}

// 140 bytes cover the basic header but not the whole DX10 part, which ends at 148; 127 is one byte
// short of a basic header. The vectors are named so that the spans point at living storage.
TEST(DdsHeader, ShortInputsAreRefused) {
  const auto dx10 = make_dds(with(DdsSpec{}, [](DdsSpec& s) { s.dx10 = true; }));
  EXPECT_FALSE(parse_dds_header(std::span(dx10).first(140)));
  const auto plain = make_dds(DdsSpec{});
  EXPECT_FALSE(parse_dds_header(std::span(plain).first(127)));
  EXPECT_FALSE(parse_dds_header({}));
}

TEST(DdsHeader, TheDeviceLimitBoundsTheSize) {
  // The limit is global state that other tests see, so it is put back at the end. The checks
  // between are EXPECT, as a failing ASSERT would return before the restore.
  const uint32_t saved = gpu::g_maxTextureSize.exchange(1024);
  // The limit itself is allowed: 1024 passes as a width and 1025 fails as a height.
  EXPECT_TRUE(parse_dds_header(make_dds(with(DdsSpec{}, [](DdsSpec& s) { s.width = 1024; }))));
  EXPECT_FALSE(parse_dds_header(make_dds(with(DdsSpec{}, [](DdsSpec& s) { s.height = 1025; }))));
  gpu::g_maxTextureSize = saved;
}

TEST(DdsLoad, NeedsTheWholeChainAndIgnoresTrailingBytes) {
  DdsSpec spec = dds_chain(8, 4, 4);  // 8x4, 4x2, 2x1, 1x1
  // 43 texels of 4 bytes make 172, so the complete file has 300 bytes.
  spec.dataBytes = (32 + 8 + 2 + 1) * 4;
  auto bytes = make_dds(spec);
  const auto texture = load_dds(bytes);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->mipCount, 4u);
  EXPECT_EQ(texture->data.size(), spec.dataBytes);
  EXPECT_EQ(0, std::memcmp(texture->data.data(), bytes.data() + 128, spec.dataBytes));
  EXPECT_FALSE(texture->hasArbitraryMips);

  bytes.push_back(0xAB);
  ASSERT_TRUE(load_dds(bytes));
  EXPECT_EQ(load_dds(bytes)->data.size(), spec.dataBytes);
  // From 301 bytes down to 299, one less than header and chain need. A chain cut short is refused
  // whole, not loaded with fewer levels.
  bytes.resize(bytes.size() - 2);
  EXPECT_FALSE(load_dds(bytes));
}

// With a limit of 64, levels 256x128 and 128x64 are skipped: (32768 + 8192) * 4 = 163840 bytes.
// Levels 2 to 8 remain, seven in all, starting at 64x32.
TEST(DdsLoad, LimitedKeepsTheSmallLevels) {
  DdsSpec spec = dds_chain(256, 128, 9);
  spec.dataBytes = 0;
  for (uint32_t i = 0; i < 9; ++i) spec.dataBytes += uint64_t(mip_dimension(256, i)) * mip_dimension(128, i) * 4;
  const auto bytes = make_dds(spec);
  const auto preview = load_dds_limited(bytes, 64);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->complete);
  EXPECT_EQ(preview->texture.width, 64u);
  EXPECT_EQ(preview->texture.height, 32u);
  EXPECT_EQ(preview->texture.mipCount, 7u);
  EXPECT_EQ(0, std::memcmp(preview->texture.data.data(), bytes.data() + 128 + 163840, preview->texture.data.size()));

  const auto header = parse_dds_header(bytes);
  ASSERT_TRUE(header);
  // The range runs from the given level to the end of the chain: 174764 bytes of levels less
  // 163840 leaves 10924, starting at file offset 163968.
  const auto range = dds_mip_range(*header, 2);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->offset, 128u + 163840u);
  EXPECT_EQ(range->size, spec.dataBytes - 163840u);

  qvtest::TempDir dir;
  write_bytes(dir / "a.dds", bytes);
  // The file path must pick the same levels and bytes as the in-memory load above.
  const auto fromFile = load_dds_file_limited(dir / "a.dds", 64);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->texture.mipCount, 7u);
  EXPECT_EQ(0, std::memcmp(fromFile->texture.data.data(), preview->texture.data.data(), preview->texture.data.size()));
}

TEST(DdsLoad, LimitedEdgeCases) {
  DdsSpec small = dds_chain(64, 64, 7);
  small.dataBytes = 64 * 64 * 4 * 2;  // more than enough
  // The largest level equals the limit, so nothing is skipped and the result counts as complete.
  const auto whole = load_dds_limited(make_dds(small), 64);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->texture.mipCount, 7u);

  // A single level wider than the limit leaves nothing to keep, and the loader does not scale it
  // down. All 4096 bytes are present, so missing data is not the cause of the refusal.
  DdsSpec line;
  line.width = 1024;
  line.height = 1;
  line.dataBytes = 4096;
  EXPECT_FALSE(load_dds_limited(make_dds(line), 64));
  // No level, not even 1x1, fits a limit of 0.
  EXPECT_FALSE(load_dds_limited(make_dds(small), 0));

  qvtest::TempDir dir;
  auto dx10 = make_dds(with(DdsSpec{}, [](DdsSpec& s) { s.dx10 = true, s.dataBytes = 256; }));
  // Cuts the file inside the DX10 part, after a basic header that is complete.
  dx10.resize(140);
  write_bytes(dir / "short.dds", dx10);
  EXPECT_FALSE(load_dds_file_limited(dir / "short.dds", 64));
  write_bytes(dir / "empty.dds", {});
  EXPECT_FALSE(load_dds_file_limited(dir / "empty.dds", 64));
  EXPECT_FALSE(load_dds_file_limited(dir / "missing.dds", 64));
  EXPECT_FALSE(load_dds_file(dir / "missing.dds"));
}

TEST(DdsWrite, DumpIsASingleRgbaLevelThatReadsBack) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto image = make_dds_rgba8(2, 1, pixels);
  // A 128-byte header plus two pixels of 4 bytes.
  ASSERT_EQ(image.size(), 136u);
  // The field at offset 20 holds the bytes of one row: 2 pixels * 4 = 8.
  uint32_t pitch = 0;
  std::memcpy(&pitch, image.data() + 20, 4);
  EXPECT_EQ(pitch, 8u);
  EXPECT_TRUE(make_dds_rgba8(2, 2, pixels).empty());  // too few pixels

  qvtest::TempDir dir;
  // The test does not create the dumps directory, so the write succeeds only if write_dds_rgba8
  // makes it.
  const auto path = dir / "dumps" / "tex1_2x1_0000000000000001_6.dds";
  ASSERT_TRUE(write_dds_rgba8(path, 2, 1, pixels));
  const auto back = load_dds_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(back->width, 2u);
  // Asserted so that the comparison below cannot read past a shorter buffer.
  ASSERT_EQ(back->data.size(), 8u);
  EXPECT_EQ(0, std::memcmp(back->data.data(), pixels.data(), 8));
  // 3x1 needs 12 bytes and only 8 are given, so the file writer refuses just as the in-memory one
  // does.
  EXPECT_FALSE(write_dds_rgba8(dir / "x.dds", 3, 1, pixels));
}

}  // namespace
}  // namespace kestrel::gfx

namespace kestrel::gfx {
namespace {

// Catches a file loaded whole before its header is looked at: a small image
// followed by a sparse tail up to the file cap loads reading little more than
// its levels, and a file past the cap is refused unread.
TEST(DdsLoad, FilesAreReadOnlyAsFarAsTheirLevels) {
  qvtest::TempDir dir;
  DdsSpec spec = test::dds_chain(64, 64, 7);
  // The seven levels hold 5461 texels, 21844 bytes, tiny beside the size the file is stretched to.
  spec.dataBytes = (4096 + 1024 + 256 + 64 + 16 + 4 + 1) * 4;
  const auto bytes = test::make_dds(spec);
  for (const uint64_t size : {kMaxImageFileBytes, kMaxImageFileBytes + 1}) {
    // Written afresh in each round, then stretched by resize_file, which fills the added tail with
    // zeros.
    ASSERT_TRUE(write_file(dir / "big.dds", bytes));
    std::filesystem::resize_file(dir / "big.dds", size);
    // The counter covers the whole process, so it is sampled after the file is set up and only the
    // difference is used. Both loads together must stay under 1 MiB.
    const uint64_t before = qvtest::process_bytes_read();
    const auto whole = load_dds_file(dir / "big.dds");
    const auto preview = load_dds_file_limited(dir / "big.dds", 16);
    EXPECT_LT(qvtest::process_bytes_read() - before, uint64_t{1} << 20) << size;
    // The cap is inclusive: a file of exactly that size loads, and one byte more is refused by
    // both loaders.
    EXPECT_EQ(whole.has_value(), size == kMaxImageFileBytes) << size;
    EXPECT_EQ(preview.has_value(), size == kMaxImageFileBytes) << size;
    if (whole) {
      EXPECT_EQ(whole->mipCount, 7u);
    }
    if (preview) {
      EXPECT_EQ(preview->texture.width, 16u);
    }
  }
}

}  // namespace
}  // namespace kestrel::gfx
