/*
 * Parses a DOL header and derives from it the declared length and a content id. id parses the
 * header itself and hashes exactly extent() bytes.
 */
#include "runtime/dol.h"

#include <algorithm>

#include "runtime/fnv.h"
#include "runtime/memory.h"

namespace dol {

uint64_t Header::extent() const {
  uint64_t end = 0;
  // Ends are summed in 64 bits, so a large offset plus size cannot wrap to a small extent.
  for (const Section& section : sections)
    if (section.size != 0) end = std::max(end, uint64_t{section.offset} + section.size);
  return end;
}

// The header holds three parallel arrays of 18 words: offsets at 0, addresses at 0x48, sizes at
// 0x90.
Header parseHeader(const uint8_t* bytes) {
  Header header;
  for (int s = 0; s < kSections; ++s) {
    header.sections[s].offset = guest::readBe32(bytes + 4 * s);
    header.sections[s].address = guest::readBe32(bytes + 0x48 + 4 * s);
    header.sections[s].size = guest::readBe32(bytes + 0x90 + 4 * s);
  }
  header.entry = guest::readBe32(bytes + 0xE0);
  return header;
}

std::string id(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return {};
  const uint64_t extent = parseHeader(file.data()).extent();
  if (extent > kMaxSize) return {};
  Fnv1a64 hash;
  const size_t present = static_cast<size_t>(std::min<uint64_t>(extent, file.size()));
  hash.update(file.first(present));
  static constexpr uint8_t kZeros[4096] = {};
  // With an extent of 10000 and 1000 bytes present, this hashes 4096, 4096 and 808 zeros.
  for (uint64_t left = extent - present; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    hash.update(std::span<const uint8_t>(kZeros, n));
    left -= n;
  }
  return hash.hex();
}

}  // namespace dol
