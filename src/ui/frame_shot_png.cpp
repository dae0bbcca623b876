/*
 * Builds an uncompressed PNG in memory and hands it to the atomic file writer. writeMinimalPng
 * checks the size, minimalPngBytes lays out the rows, storedZlib wraps them as a zlib stream, and
 * writePngChunk frames each part with length and CRC. The only state kept between calls is the CRC
 * table, built on first use.
 */
#include "ui/frame_shot_png.h"

#include "util/atomic_file_writer.h"

#include <array>

namespace ui {
namespace {

// A stored block gives its length in 16 bits, so longer data has to be split.
constexpr size_t kStoredBlockMax = 65535;

std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

uint32_t adler32(std::span<const uint8_t> data) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// zlib stream of stored deflate blocks holding `raw`.
std::vector<uint8_t> storedZlib(std::span<const uint8_t> raw) {
  std::vector<uint8_t> out{0x78, 0x01};
  // Five header bytes per full block; the 16 covers the last block's header, the two leading bytes
  // and the checksum.
  out.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
  size_t offset = 0;
  // Runs at least once, so empty input still gets its final block. A full shot of 922080 bytes
  // makes 14 full blocks and one of 4590.
  do {
    const size_t len = std::min(kStoredBlockMax, raw.size() - offset);
    const bool last = offset + len == raw.size();
    const auto len16 = static_cast<uint16_t>(len);
    const auto nlen16 = static_cast<uint16_t>(~len16);
    out.insert(out.end(), {uint8_t(last ? 1 : 0), uint8_t(len16), uint8_t(len16 >> 8), uint8_t(nlen16),
                           uint8_t(nlen16 >> 8)});
    out.insert(out.end(), raw.begin() + offset, raw.begin() + offset + len);
    offset += len;
  } while (offset < raw.size());
  putBe32(out, adler32(raw));
  return out;
}

}  // namespace

uint32_t pngCrc32(const uint8_t* bytes, size_t count) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void writePngChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
  putBe32(out, static_cast<uint32_t>(data.size()));
  // The CRC starts at the type, leaving out the length just written.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBe32(out, pngCrc32(out.data() + typeAt, 4 + data.size()));
}

std::vector<uint8_t> minimalPngBytes(std::span<const uint8_t> rgb) {
  constexpr size_t rowBytes = kShotWidth * 3;
  std::vector<uint8_t> raw;
  raw.reserve(kShotHeight * (rowBytes + 1));
  for (uint32_t y = 0; y < kShotHeight; ++y) {
    // Each PNG row begins with its filter type; 0 means unfiltered.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + y * rowBytes, rgb.begin() + (y + 1) * rowBytes);
  }
  std::vector<uint8_t> header;
  putBe32(header, kShotWidth);
  putBe32(header, kShotHeight);
  // 8 bits a channel, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});

  std::vector<uint8_t> png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  writePngChunk(png, "IHDR", header);
  writePngChunk(png, "IDAT", storedZlib(raw));
  writePngChunk(png, "IEND", {});
  return png;
}

bool writeMinimalPng(const std::filesystem::path& path, std::span<const uint8_t> rgb) {
  // minimalPngBytes reads rows without checking, so a wrong size, including an empty picture, must
  // stop here.
  if (rgb.size() != size_t{kShotWidth} * kShotHeight * 3) return false;
  return write_file_atomic(path, minimalPngBytes(rgb));
}

}  // namespace ui
