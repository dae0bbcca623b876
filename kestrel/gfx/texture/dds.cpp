/*
 * Turns DDS bytes into a texture holding one contiguous run of mip levels, and pixels back into a
 * DDS image. Loads go through parse_dds_header, which refuses a header it can't handle, then
 * dds_mip_range, which turns a first level into a byte offset and size. That range is compared
 * with the real byte count before a buffer of its size is allocated. In-memory loads then copy the
 * range, while file loads read only the header and the range. Going the other way, make_dds_rgba8
 * builds the image and write_dds_rgba8 puts it on disk.
 */
#include "kestrel/gfx/texture/dds.h"

#include <algorithm>
#include <cstring>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/checked_math.h"
#include "kestrel/gfx/texture/texture_caps.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::gfx {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
// Four magic bytes and the 124-byte header; the DX10 extension adds five 32-bit words, which gives
// 148.
constexpr uint64_t kHeaderEnd = 128;
constexpr uint64_t kDx10HeaderEnd = 148;

constexpr uint32_t kFlagMipMapCount = 0x20000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsMipMap = 0x400000;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;

// The first character lands in the lowest byte, matching how word() reads the field: "DXT1"
// becomes 0x31545844. The array length of 5 counts the terminating zero.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Does no bounds check, so callers must know that offset + 4 bytes exist. The copy also makes
// unaligned data fine to read.
uint32_t word(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);  // DDS is little-endian, as is every host we build for
  return v;
}

// Field offsets from the start of the file.
enum : size_t {
  // The last three offsets lie past byte 128, in the DX10 extension, so they may be read only once
  // 148 bytes are known to be there.
  kSize = 4, kFlags = 8, kHeight = 12, kWidth = 16, kMipCount = 28, kPfSize = 76, kPfFlags = 80,
  kFourCC = 84, kRgbBits = 88, kRedMask = 92, kGreenMask = 96, kBlueMask = 100, kAlphaMask = 104,
  kCaps = 108, kCaps2 = 112, kDxgiFormat = 128, kResourceDimension = 132, kArraySize = 140,
};

// Needs at least 128 bytes. Cube maps and volumes are refused because the range arithmetic below
// assumes one 2-D mip chain, and the size limit keeps that arithmetic bounded.
bool dds_header_ok(std::span<const uint8_t> h) {
  const uint32_t width = word(h, kWidth), height = word(h, kHeight);
  const uint32_t largest = max_image_dimension();
  return word(h, kSize) == 124 && word(h, kPfSize) == 32 && width != 0 && height != 0 &&
         width <= largest && height <= largest && (word(h, kCaps2) & (kCaps2CubeMap | kCaps2Volume)) == 0;
}

// Formats outside this list give nullopt, which refuses the file. Only ASTC keeps its sRGB
// variants; the other entries are the plain UNORM ones.
std::optional<WGPUTextureFormat> dxgi_to_texture_format(uint32_t dxgi) {
  switch (dxgi) {
    case 28: return WGPUTextureFormat_RGBA8Unorm;
    case 87: return WGPUTextureFormat_BGRA8Unorm;
    case 71: return WGPUTextureFormat_BC1RGBAUnorm;
    case 77: return WGPUTextureFormat_BC3RGBAUnorm;
    case 83: return WGPUTextureFormat_BC5RGUnorm;
    case 98: return WGPUTextureFormat_BC7RGBAUnorm;
    default: break;
  }
  // ASTC: UNORM and UNORM_SRGB at 134 + 4k and 135 + 4k for the 14 block sizes,
  // which WebGPU lists as consecutive (Unorm, UnormSrgb) pairs.
  if (dxgi < 134 || dxgi > 134 + 4 * 13 + 1 || (dxgi - 134) % 4 > 1) return std::nullopt;
  // For 139, k is 1 and srgb is 1, so the result is three past ASTC4x4Unorm: the sRGB form of the
  // second block size. Remainders 2 and 3 were refused above.
  const uint32_t k = (dxgi - 134) / 4, srgb = (dxgi - 134) % 4;
  return static_cast<WGPUTextureFormat>(WGPUTextureFormat_ASTC4x4Unorm + 2 * k + srgb);
}

// Fills format and data offset.
bool dds_texture_format(std::span<const uint8_t> h, ParsedDdsHeader& out) {
  out.dataOffset = kHeaderEnd;
  // The four-character code takes precedence: when its flag is set, the bit masks are not looked
  // at.
  if (word(h, kPfFlags) & kPixelFourCC) {
    const uint32_t code = word(h, kFourCC);
    if (code == fourcc("DX10")) {
      // The size test must come first, since it stops the two reads behind it from running past a
      // 128-byte header. Texture arrays are refused; only a single image passes.
      if (h.size() < kDx10HeaderEnd || word(h, kResourceDimension) != 3 || word(h, kArraySize) != 1) return false;
      const auto format = dxgi_to_texture_format(word(h, kDxgiFormat));
      if (!format) return false;
      out.format = *format;
      out.dataOffset = kDx10HeaderEnd;
      return true;
    }
    if (code == fourcc("DXT1")) out.format = WGPUTextureFormat_BC1RGBAUnorm;
    else if (code == fourcc("DXT5")) out.format = WGPUTextureFormat_BC3RGBAUnorm;
    else if (code == fourcc("ATI2")) out.format = WGPUTextureFormat_BC5RGUnorm;
    else return false;
    return true;
  }
  if (!(word(h, kPfFlags) & kPixelRgb) || word(h, kRgbBits) != 32) return false;
  const uint32_t r = word(h, kRedMask), g = word(h, kGreenMask), b = word(h, kBlueMask), a = word(h, kAlphaMask);
  // Green and alpha sit in the same place in both accepted layouts, so red and blue alone decide
  // between them. A file without a full alpha mask is refused.
  if (g != 0xFF00 || a != 0xFF000000) return false;
  // Masks apply to the little-endian pixel word, so a red mask of 0xFF means red is the first byte
  // in memory.
  if (r == 0xFF && b == 0xFF0000) out.format = WGPUTextureFormat_RGBA8Unorm;
  else if (r == 0xFF0000 && b == 0xFF) out.format = WGPUTextureFormat_BGRA8Unorm;
  else return false;
  return true;
}

// A stored count of 0 or 1 means one level whatever the flags say. A larger count needs the mip
// flag and both caps bits and may not exceed the full chain; otherwise the file is refused instead
// of being cut to one level.
std::optional<uint32_t> dds_mip_count(std::span<const uint8_t> h, uint32_t width, uint32_t height) {
  const uint32_t stored = word(h, kMipCount);
  if (stored <= 1) return 1;
  const bool flagged = (word(h, kFlags) & kFlagMipMapCount) != 0 &&
                       (word(h, kCaps) & (kCapsComplex | kCapsMipMap)) == (kCapsComplex | kCapsMipMap);
  if (!flagged || stored > full_mip_count(width, height)) return std::nullopt;
  return stored;
}

ConvertedTexture make_texture(WGPUTextureFormat format, uint32_t width, uint32_t height, uint32_t levels,
                              TexelBuffer data) {
  ConvertedTexture texture;
  texture.format = format;
  texture.width = width;
  texture.height = height;
  texture.mipCount = levels;
  texture.data = std::move(data);
  return texture;
}

// The range's bytes out of an in-memory file.
std::optional<ConvertedTexture> copy_dds_mips(std::span<const uint8_t> bytes, WGPUTextureFormat format,
                                              const DdsMipRange& range) {
  // Subtracting after the first test avoids an offset + size sum that could wrap. With 1000 bytes
  // and offset 128, at most 872 may be asked for.
  if (range.offset > bytes.size() || range.size > bytes.size() - range.offset) return std::nullopt;
  TexelBuffer data = TexelBuffer::zeroed(range.size);
  if (data.empty()) return std::nullopt;
  std::memcpy(data.data(), bytes.data() + range.offset, range.size);
  return make_texture(format, range.width, range.height, range.mipCount, std::move(data));
}

// Passes a refusal through unchanged; otherwise moves the texture, so its pixels are not copied.
std::optional<PreviewImage> to_preview(std::optional<ConvertedTexture> texture, bool complete) {
  if (!texture) return std::nullopt;
  return PreviewImage{std::move(*texture), complete};
}

// Reads the header, then only the levels from the one `firstLevel` picks: the
// rest of the file, however large, is never read.
template <typename PickLevel>
std::optional<PreviewImage> load_dds_file_levels(const std::filesystem::path& path, PickLevel firstLevel) {
  const IoStreamHandle file = open_file(path, "rb");
  if (!file) return std::nullopt;
  const int64_t fileSize = SDL_GetIOSize(file.get());
  // Zero and negative sizes, the latter being SDL's error result, are refused before the value is
  // cast to unsigned.
  if (fileSize <= 0 || uint64_t(fileSize) > kMaxImageFileBytes) return std::nullopt;
  uint8_t head[kDx10HeaderEnd];
  // A valid file can be shorter than 148 bytes: a 4x4 BC1 image takes 128 + 8 = 136. Passing on
  // the true length lets the parser refuse a DX10 header that is cut short.
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(uint64_t(fileSize), kDx10HeaderEnd));
  if (!read_at(file.get(), 0, head, headSize)) return std::nullopt;
  const auto header = parse_dds_header({head, headSize});
  if (!header) return std::nullopt;
  const auto first = firstLevel(*header);
  if (!first) return std::nullopt;
  const auto range = dds_mip_range(*header, *first);
  // A header can claim far more data than the file holds, so the range is held against the file
  // size before memory is taken for it.
  if (!range || range->offset > uint64_t(fileSize) || range->size > uint64_t(fileSize) - range->offset) {
    return std::nullopt;
  }
  TexelBuffer data = TexelBuffer::zeroed(range->size);
  if (data.empty() || !read_at(file.get(), range->offset, data.data(), range->size)) return std::nullopt;
  return PreviewImage{make_texture(header->format, range->width, range->height, range->mipCount, std::move(data)),
                      range->complete};
}

}  // namespace

// The length test guards the reads after it. Width and height are already known to be non-zero and
// within the limit when the mip count is checked against them.
std::optional<ParsedDdsHeader> parse_dds_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderEnd || word(bytes, 0) != kMagic || !dds_header_ok(bytes)) return std::nullopt;
  ParsedDdsHeader header;
  if (!dds_texture_format(bytes, header)) return std::nullopt;
  header.width = word(bytes, kWidth);
  header.height = word(bytes, kHeight);
  const auto levels = dds_mip_count(bytes, header.width, header.height);
  if (!levels) return std::nullopt;
  header.mipCount = *levels;
  return header;
}

std::optional<ConvertedTexture> load_dds(std::span<const uint8_t> bytes) {
  const auto header = parse_dds_header(bytes);
  if (!header) return std::nullopt;
  const auto range = dds_mip_range(*header, 0);
  if (!range) return std::nullopt;
  return copy_dds_mips(bytes, header->format, *range);
}

// The picker returns level 0 for any header, so the image is complete and dropping that flag loses
// nothing.
std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path) {
  auto image = load_dds_file_levels(path, [](const ParsedDdsHeader&) { return std::optional<uint32_t>(0); });
  if (!image) return std::nullopt;
  return std::move(image->texture);
}

// Levels shrink as i grows, so the first match is the largest that fits. For 256x64 with limit 64
// that is level 2, at 64x16; with only two levels stored there is no match.
std::optional<uint32_t> first_mip_within(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t limit) {
  if (limit == 0) return std::nullopt;
  for (uint32_t i = 0; i < mipCount; ++i) {
    if (mip_dimension(width, i) <= limit && mip_dimension(height, i) <= limit) return i;
  }
  return std::nullopt;
}

// Levels lie largest first without gaps, so the size of the skipped levels is the distance to the
// first kept one. For 4x4 RGBA8 with three levels and firstLevel 1, 64 bytes are skipped: offset
// 192, size 16 + 4 = 20.
std::optional<DdsMipRange> dds_mip_range(const ParsedDdsHeader& header, uint32_t firstLevel) {
  if (firstLevel >= header.mipCount) return std::nullopt;
  const uint64_t skipped =
      firstLevel == 0 ? 0 : texture_data_size(header.format, header.width, header.height, firstLevel);
  DdsMipRange range;
  range.offset = sat_add(header.dataOffset, skipped);
  range.width = mip_dimension(header.width, firstLevel);
  range.height = mip_dimension(header.height, firstLevel);
  range.mipCount = header.mipCount - firstLevel;
  range.size = texture_data_size(header.format, range.width, range.height, range.mipCount);
  range.complete = firstLevel == 0;
  // A saturated value means the arithmetic overflowed, so it is not a real offset or size and must
  // not reach an allocation.
  if (range.offset == kSaturated || range.size == 0 || range.size == kSaturated) return std::nullopt;
  return range;
}

std::optional<PreviewImage> load_dds_limited(std::span<const uint8_t> bytes, uint32_t limit) {
  const auto header = parse_dds_header(bytes);
  if (!header) return std::nullopt;
  // No match means even the smallest stored level exceeds the limit, and the load gives nothing
  // rather than an oversized preview.
  const auto first = first_mip_within(header->width, header->height, header->mipCount, limit);
  if (!first) return std::nullopt;
  const auto range = dds_mip_range(*header, *first);
  if (!range) return std::nullopt;
  return to_preview(copy_dds_mips(bytes, header->format, *range), range->complete);
}

std::optional<PreviewImage> load_dds_file_limited(const std::filesystem::path& path, uint32_t limit) {
  return load_dds_file_levels(path, [limit](const ParsedDdsHeader& header) {
    return first_mip_within(header.width, header.height, header.mipCount, limit);
  });
}

std::vector<uint8_t> make_dds_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  // Saturating products keep a huge width and height from wrapping to a small number that happens
  // to equal the span's size.
  const uint64_t pixelBytes = sat_mul(sat_mul(width, height), 4);
  if (width == 0 || height == 0 || pixels.size() != pixelBytes) return {};
  // Zero filling covers the header fields not set below.
  std::vector<uint8_t> out(kHeaderEnd + pixels.size(), 0);
  const auto put = [&](size_t offset, uint32_t value) { std::memcpy(out.data() + offset, &value, 4); };
  put(0, kMagic);
  put(kSize, 124);
  put(kFlags, 0x100F);  // caps, height, width, pitch, pixel format
  put(kHeight, height);
  put(kWidth, width);
  put(20, width * 4);  // pitch
  put(kMipCount, 1);
  put(kPfSize, 32);
  // This has kPixelRgb set and kPixelFourCC clear, so parse_dds_header takes the mask path and
  // reads the image back as RGBA8.
  put(kPfFlags, 0x41);  // RGB with alpha
  put(kRgbBits, 32);
  put(kRedMask, 0x000000FF);
  put(kGreenMask, 0x0000FF00);
  put(kBlueMask, 0x00FF0000);
  put(kAlphaMask, 0xFF000000);
  put(kCaps, 0x1000);  // texture
  std::memcpy(out.data() + kHeaderEnd, pixels.data(), pixels.size());
  return out;
}

bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> pixels) {
  const std::vector<uint8_t> image = make_dds_rgba8(width, height, pixels);
  // An empty image means the pixel count did not match or a side was zero. make_dds_rgba8 reports
  // no reason, so the error text is set here.
  if (image.empty()) {
    SDL_SetError("DDS dump of %ux%u needs %llu pixel bytes, got %zu", width, height,
                 static_cast<unsigned long long>(uint64_t(width) * height * 4), pixels.size());
    return false;
  }
  return write_file_atomic(path, image);
}

}  // namespace kestrel::gfx
