#pragma once
// DDS files: the subset replacement images use (uncompressed 32-bit RGBA or
// BGRA, BC1, BC3, BC5, BC7 and ASTC; 2-D, optionally with a mip chain), read
// whole or limited to the small levels, and single-level RGBA8 files for
// texture dumps. Files come from players, so every field is checked and sizes
// are bounded before anything is allocated. Keeps no state and logs nothing:
// a refused file is an empty result that the caller reports. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/gfx/texture/converted_texture.h"

namespace kestrel::gfx {

struct ParsedDdsHeader {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint64_t dataOffset = 0;  // 128, or 148 with a DX10 header
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipCount = 0;
};

// The levels a limited load keeps.
struct DdsMipRange {
  uint64_t offset = 0;  // file offset of the first kept level
  uint64_t size = 0;    // bytes of the kept levels
  uint32_t width = 0;   // of the first kept level
  uint32_t height = 0;
  uint32_t mipCount = 0;
  bool complete = false;  // the first kept level is level 0
};

// Small mip levels loaded ahead of the whole image.
struct PreviewImage {
  ConvertedTexture texture;
  bool complete = false;  // the kept levels start at level 0
};

// Header and format checks; width and height must also be at most
// max_image_dimension().
std::optional<ParsedDdsHeader> parse_dds_header(std::span<const uint8_t> bytes);

// All levels; trailing bytes after the chain are ignored.
std::optional<ConvertedTexture> load_dds(std::span<const uint8_t> bytes);
std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path);

// Only the levels whose width and height are both at most `limit`. The file
// form reads just the header and those levels.
std::optional<PreviewImage> load_dds_limited(std::span<const uint8_t> bytes, uint32_t limit);
std::optional<PreviewImage> load_dds_file_limited(const std::filesystem::path& path, uint32_t limit);

// The first level, counting from 0, whose size fits `limit` in both
// directions; none for limit 0 or when no level fits.
std::optional<uint32_t> first_mip_within(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t limit);
std::optional<DdsMipRange> dds_mip_range(const ParsedDdsHeader& header, uint32_t firstLevel);

// A single-level RGBA8 DDS image of `pixels` (width * height * 4 bytes, top row
// first); empty when the pixel count does not match the size.
std::vector<uint8_t> make_dds_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);
// Writes that image through the atomic file writer after creating the parent
// folder; false with SDL's error text on failure.
bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> pixels);

}  // namespace kestrel::gfx
