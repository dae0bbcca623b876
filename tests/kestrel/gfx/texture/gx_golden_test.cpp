// Decoding checked against textures encoded by gx_reference_encoder.py, an
// independent encoder that also states the texels a decoder must produce.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace {

// Independent bits of a case's flags. The first two become the device caps passed to the decoder,
// so flags of 3 turn both on. The last two choose which conversion runs, and run() tests kFlagTlut
// before kFlagPaletted.
constexpr uint32_t kFlagBC = 1, kFlagSwizzle = 2, kFlagPaletted = 4, kFlagTlut = 8;

struct GoldenCase {
  std::string name;
  uint32_t format = 0, width = 0, height = 0, mips = 0, flags = 0, tlutFormat = 0, entries = 0, outFormat = 0;
  uint32_t asked = 0;  // levels asked for when more than the chain's `mips`
  // -1 leaves hasArbitraryMips unchecked; 0 or 1 is the value it must have.
  int32_t arbitrary = -1;
  std::vector<uint8_t> data, palette, expected;
};

// A forward cursor over the file's bytes. A read past the end returns zero or an empty blob,
// leaves the position alone and clears ok_ for good, so a caller can make many reads and check
// ok() once at the end.
class Reader {
 public:
  explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ok() const { return ok_; }
  template <typename T>
  T value() {
    // Zeroed so that a length that could not be read asks for an empty blob.
    T v{};
    if (pos_ + sizeof(T) > bytes_.size()) {
      ok_ = false;
      return v;
    }
    // Copied rather than cast, because names and blobs of any length leave later fields unaligned.
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::vector<uint8_t> blob(size_t n) {
    if (pos_ + n > bytes_.size()) {
      ok_ = false;
      return {};
    }
    std::vector<uint8_t> out(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::vector<GoldenCase> load_golden() {
  // A file that cannot be opened yields no bytes, so the magic read fails and the list comes back
  // empty.
  std::ifstream file(QV_GX_GOLDEN, std::ios::binary);
  Reader in(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
  const std::vector<uint8_t> magic = in.blob(8);
  // Eight bytes are seven characters plus the terminating zero. ok() goes first because a failed
  // blob holds nothing to compare.
  if (!in.ok() || std::memcmp(magic.data(), "GXGOLD1", 8) != 0) return {};
  std::vector<GoldenCase> cases(in.value<uint32_t>());
  for (GoldenCase& c : cases) {
    const std::vector<uint8_t> name = in.blob(in.value<uint16_t>());
    c.name.assign(name.begin(), name.end());
    // The order here is the record layout in the file.
    for (uint32_t* field : {&c.format, &c.width, &c.height, &c.mips, &c.flags, &c.tlutFormat, &c.entries,
                            &c.outFormat}) {
      *field = in.value<uint32_t>();
    }
    c.asked = in.value<uint32_t>();
    c.arbitrary = in.value<int32_t>();
    c.data = in.blob(in.value<uint32_t>());
    c.palette = in.blob(in.value<uint32_t>());
    c.expected = in.blob(in.value<uint32_t>());
  }
  // One truncated record discards every case, which then trips the size check in
  // FileHasEveryFormat.
  return in.ok() ? cases : std::vector<GoldenCase>{};
}

const std::vector<GoldenCase>& golden() {
  // Loaded on first use and shared by both tests.
  static const std::vector<GoldenCase> cases = load_golden();
  return cases;
}

ConvertedTexture run(const GoldenCase& c, bool reference) {
  const uint32_t mips = c.asked != 0 ? c.asked : c.mips;
  const TextureCaps caps{(c.flags & kFlagBC) != 0, (c.flags & kFlagSwizzle) != 0};
  // Palette conversions take no notice of `reference`, so both passes of such a case run the same
  // code.
  if (c.flags & kFlagTlut) return convert_tlut(c.format, c.entries, c.data);
  if (c.flags & kFlagPaletted) {
    return convert_paletted_texture(c.format, c.width, c.height, mips, c.data,
                                    static_cast<GXTlutFmt>(c.tlutFormat), static_cast<uint16_t>(c.entries),
                                    c.palette);
  }
  return reference ? reference::convert_texture(c.format, c.width, c.height, mips, c.data, caps)
                   : convert_texture(c.format, c.width, c.height, mips, c.data, caps);
}

// Catches a broken or missing golden file, which would make the tests below vacuous.
TEST(GxGolden, FileHasEveryFormat) {
  ASSERT_GE(golden().size(), 100u);
  // The mask below gives at most 0x4F, so 0x50 slots cover every index.
  std::vector<bool> seen(0x50, false);
  for (const GoldenCase& c : golden()) seen[c.format & 0x4F] = true;
  for (uint32_t f : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 14u, 0x41u, 0x43u, 0x46u, 0x4Eu}) {
    EXPECT_TRUE(seen[f]) << "format " << f;
  }
}

// Catches any decoding fault (tile order, partial tiles, bit expansion, CMPR
// three-colour blocks, RGB5A3 edge words, C14X2 masking, palette overruns,
// level offsets, hand-made-mip scoring, levels asked past the full chain) in
// the fast and the plain path alike.
TEST(GxGolden, DecodersMatchReferenceEncoder) {
  for (const GoldenCase& c : golden()) {
    for (bool reference : {false, true}) {
      SCOPED_TRACE(c.name + (reference ? " (plain)" : " (fast)"));
      const ConvertedTexture out = run(c, reference);
      EXPECT_EQ(static_cast<uint32_t>(out.format), c.outFormat);
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
      EXPECT_EQ(out.mipCount, c.mips);
      // Stops the whole test on a mismatch, which keeps the byte loop below inside both buffers.
      ASSERT_EQ(out.data.size(), c.expected.size());
      if (!c.expected.empty()) {
        const auto* got = out.data.data();
        // Ends at the full size when all bytes match. Otherwise the failure prints the offset:
        // with four-byte texels, 37 means texel 9, channel 1.
        size_t firstDiff = 0;
        while (firstDiff < c.expected.size() && got[firstDiff] == c.expected[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, c.expected.size()) << "first differing byte";
      }
      if (c.arbitrary >= 0) {
        EXPECT_EQ(out.hasArbitraryMips, c.arbitrary);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::gfx
