#pragma once
// The minimal PNG writer of the test frame shots: 8-bit RGB, the pixel data in
// stored (uncompressed) deflate blocks, so no compression library is needed
// and the files are byte-for-byte predictable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ui {

inline constexpr uint32_t kShotWidth = 640;
inline constexpr uint32_t kShotHeight = 480;

// CRC-32 as PNG uses it (reflected 0xEDB88320, start and final complement).
uint32_t pngCrc32(const uint8_t* bytes, size_t count);

// Appends one chunk: length, type, data, CRC over type and data.
void writePngChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data);

// The whole file for a kShotWidth x kShotHeight RGB image (3 bytes a pixel,
// rows top to bottom).
std::vector<uint8_t> minimalPngBytes(std::span<const uint8_t> rgb);

// Writes the file whole or not at all; false when it could not be written.
bool writeMinimalPng(const std::filesystem::path& path, std::span<const uint8_t> rgb);

}  // namespace ui
