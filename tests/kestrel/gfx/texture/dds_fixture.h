#pragma once
// DDS files built field by field for the reader and loader tests.
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrel::test {

struct DdsSpec {
  uint32_t width = 8, height = 8;
  uint32_t mipCount = 0;
  uint32_t flags = 0x1007;
  uint32_t pfFlags = 0x41;  // RGB with alpha
  uint32_t fourCC = 0;
  uint32_t masks[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
  uint32_t caps = 0x1000;
  uint32_t caps2 = 0;
  bool dx10 = false;
  uint32_t dxgi = 28, dimension = 3, arraySize = 1;
  uint64_t dataBytes = 0;  // texel bytes after the header, filled with a counting pattern
};

inline constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A spec with a mip chain of `levels` levels, flagged as the format asks.
inline DdsSpec dds_chain(uint32_t width, uint32_t height, uint32_t levels) {
  DdsSpec spec;
  spec.width = width;
  spec.height = height;
  spec.mipCount = levels;
  spec.flags |= 0x20000;
  spec.caps |= 0x8 | 0x400000;
  return spec;
}

inline std::vector<uint8_t> make_dds(const DdsSpec& s) {
  const size_t header = s.dx10 ? 148 : 128;
  std::vector<uint8_t> out(header + s.dataBytes, 0);
  const auto put = [&](size_t offset, uint32_t v) { std::memcpy(out.data() + offset, &v, 4); };
  put(0, 0x20534444);
  put(4, 124);
  put(8, s.flags);
  put(12, s.height);
  put(16, s.width);
  put(28, s.mipCount);
  put(76, 32);
  put(80, s.dx10 ? 0x4 : s.pfFlags);
  put(84, s.dx10 ? fourcc("DX10") : s.fourCC);
  put(88, 32);
  for (int i = 0; i < 4; ++i) put(92 + 4 * i, s.masks[i]);
  put(108, s.caps);
  put(112, s.caps2);
  if (s.dx10) {
    put(128, s.dxgi);
    put(132, s.dimension);
    put(140, s.arraySize);
  }
  for (uint64_t i = 0; i < s.dataBytes; ++i) out[header + i] = uint8_t(i * 7 + 1);
  return out;
}

}  // namespace kestrel::test
