#pragma once
// The DOL executable's 256-byte header (big-endian words): 18 sections (7
// text, then 11 data) by file offset, load address and size, and the entry
// point. One parser for the disc index, boot and the tools' checks.
#include <cstdint>
#include <span>
#include <string>

namespace dol {

inline constexpr uint32_t kHeaderSize = 0x100;
inline constexpr int kSections = 18;
// Every section lands in guest RAM (32 MiB), so no real DOL declares more than
// its header and that: sizes from an image are bounded by it.
inline constexpr uint64_t kMaxSize = kHeaderSize + 0x02000000;

struct Section {
  uint32_t offset = 0;   // in the DOL file
  uint32_t address = 0;  // guest load address
  uint32_t size = 0;     // 0: absent
};

struct Header {
  Section sections[kSections];
  uint32_t entry = 0;
  // The DOL's length as the header declares it: the largest end of a present
  // section. A real file may be shorter (its tail is then zeros) or longer.
  uint64_t extent() const;
};

// Reads the header from its first kHeaderSize bytes.
Header parseHeader(const uint8_t* bytes);

// The DOL's id: fnv1a64Hex of its declared extent, bytes past the end of
// `file` counted as zeros and bytes past the extent left out, so the file,
// the same bytes on a disc and a file with trailing bytes share one id.
// "" when the bytes hold no header or the extent exceeds kMaxSize.
std::string id(std::span<const uint8_t> file);

}  // namespace dol
