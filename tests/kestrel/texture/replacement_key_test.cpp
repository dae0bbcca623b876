// Replacement names, keys of texture objects, the palette range hash and the
// texts made from keys.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <vector>

#include "kestrel/texture/replacement_key.h"

namespace kestrel::texture {
namespace {

// One file name and the key it must parse to; nullopt means the name must be refused.
struct NameCase {
  const char* name;
  std::optional<TextureKey> key;
};

// A missing palette and a palette hash of 0 both store 0 as the hash, so only the last field tells
// them apart: it is 1 for key(8, 8, t, 9, 0) and 0 for key(8, 8, t, 9).
TextureKey key(uint32_t w, uint32_t h, uint64_t tex, uint32_t format, std::optional<uint64_t> palette = {}) {
  return {tex, palette.value_or(0), w, h, format, uint8_t(palette.has_value())};
}

TEST(ReplacementName, Grammar) {
  // The rows pin these rules: the extension ignores case but the prefix does not; `$` is a
  // wildcard for either hash, and sixteen f digits read as the texture wildcard too; a 17-digit
  // hash keeps its low 64 bits, so 10123456789abcdef gives 0x0123456789ABCDEF; a width of
  // 4294967295 is accepted, while one more is refused instead of wrapping to 0; `_arb` is accepted
  // only on names without a palette hash.
  const NameCase cases[] = {
      {"tex1_64x32_0123456789abcdef_14.dds", key(64, 32, 0x0123456789ABCDEF, 14)},
      {"tex1_64x32_0123456789abcdef_14.DDS", key(64, 32, 0x0123456789ABCDEF, 14)},
      {"tex1_64x32_0123456789abcdef_14.Png", key(64, 32, 0x0123456789ABCDEF, 14)},
      {"Tex1_64x32_0123456789abcdef_14.dds", std::nullopt},
      {"tex1_64x32_0123456789abcdef_14.tga", std::nullopt},
      {"tex1_8x8_m_$_0000000000000000_9.png", key(8, 8, kAnyTexture, 9, 0)},
      {"tex1_8x8_00000000000000ff_$_9.dds", key(8, 8, 0xFF, 9, kAnyPalette)},
      {"tex1_8x8_ffffffffffffffff_9.dds", key(8, 8, kAnyTexture, 9)},
      {"tex1_16x16_abcdef_5_arb.dds", key(16, 16, 0xABCDEF, 5)},
      {"tex1_16x16_m_abcdef_5_arb.dds", key(16, 16, 0xABCDEF, 5)},
      {"tex1_16x16_abcdef_arb.dds", std::nullopt},
      {"tex1_16x16_abcdef_1234_5_arb.dds", std::nullopt},
      {"tex1_16x16_m_abcdef_1234_5_arb.dds", std::nullopt},
      {"tex1_16X16_abcdef_5.dds", std::nullopt},
      {"tex1_16x16__5.dds", std::nullopt},
      {"tex1_16x16_abcdef_+5.dds", std::nullopt},
      {"tex1_4294967296x16_abcdef_5.dds", std::nullopt},
      {"tex1_4294967295x16_abcdef_5.dds", key(4294967295u, 16, 0xABCDEF, 5)},
      {"tex1_0064x16_abcdef_5.dds", key(64, 16, 0xABCDEF, 5)},
      {"tex1_8x8_10123456789abcdef_5.dds", key(8, 8, 0x0123456789ABCDEF, 5)},
      {"tex1_8x8_abcdefg_5.dds", std::nullopt},
      {"tex1_8x8_abc_5_mip1.dds", std::nullopt},
      {"tex1_8x8.dds", std::nullopt},
      {"tex1_.dds", std::nullopt},
      {"tex1.dds", std::nullopt},
      {".dds", std::nullopt},
      {"tex1_8x8_abc_5", std::nullopt},
      {"", std::nullopt},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_texture_name(c.name), c.key);
  }
}

TEST(ReplacementName, DumpNamesRoundTripAndDescribe) {
  const TextureKey palette = key(32, 16, 1, 9, 2);
  EXPECT_EQ(dump_file_name(palette), "tex1_32x16_0000000000000001_0000000000000002_9.dds");
  const TextureKey plain = key(64, 32, 0x0123456789ABCDEF, 14);
  EXPECT_EQ(dump_file_name(plain), "tex1_64x32_0123456789abcdef_14.dds");
  // The large hashes stop short of all ones, because that value reads back as a wildcard. The zero
  // hash checks that leading zeros survive the trip.
  for (const TextureKey& k : {palette, plain, key(1, 1, 0, 0x4E), key(1024, 8, ~0ull - 5, 10, ~0ull - 7)}) {
    EXPECT_EQ(parse_texture_name(dump_file_name(k)), k);
  }
  EXPECT_EQ(describe_key(plain), "64x32 tex=0123456789abcdef fmt=14");
  EXPECT_EQ(describe_key(key(8, 8, kAnyTexture, 9, kAnyPalette)), "8x8 tex=$ tlut=$ fmt=9");
}

TEST(ReplacementKey, LookupKeysOfBothKindsHashAndCompare) {
  const ReplacementLookupKey runtime = uint64_t{0x1234};
  const ReplacementLookupKey content = key(8, 8, 0x1234, 9, 5);
  // The same number as a bare 64-bit key and as a texture hash must stay two different keys, or an
  // in-memory registration could answer for a content one.
  EXPECT_NE(runtime, content);
  EXPECT_EQ(content, ReplacementLookupKey(key(8, 8, 0x1234, 9, 5)));
  EXPECT_NE(content, ReplacementLookupKey(key(8, 8, 0x1234, 9, 6)));
  ReplacementLookupKeyHash hash;
  // Only equal keys are required to hash alike; differing hashes for unequal keys are not
  // asserted, since collisions are legal.
  EXPECT_EQ(hash(content), hash(ReplacementLookupKey(key(8, 8, 0x1234, 9, 5))));
}

// Packs the size as the object's image word does: width minus one from bit 0, height minus one
// from bit 10, format from bit 20. An 8x8 object of format 6 gives 7 | 7 << 10 | 6 << 20 =
// 0x601C07. Each side must be 1 to 1024, or its bits run into the next field. Only the address of
// `data` is kept, so the buffer must outlive the object.
gx::LoadedTexObj object(uint32_t w, uint32_t h, uint32_t format, const void* data) {
  gx::LoadedTexObj o;
  o.image0 = (w - 1) | (h - 1) << 10 | format << 20;
  o.data = reinterpret_cast<uintptr_t>(data);
  return o;
}

TEST(ReplacementKey, TextureObjectsHashTheirFirstLevel) {
  std::vector<uint8_t> texels(8 * 8 * 4 * 2);  // RGBA8: two levels' worth
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 13);
  const auto o = object(8, 8, 6, texels.data());
  EXPECT_EQ(gx_first_mip_size(o), 256u);
  const TextureKey k = texture_key(o);
  // 8 * 8 * 4 = 256 bytes are hashed out of the 512 supplied, so a hash that ran on into the
  // second level would differ.
  EXPECT_EQ(k, key(8, 8, XXH64(texels.data(), 256, 0), 6));

  gx::LoadedTexObj explicitSize = o;
  explicitSize.width = 5;
  explicitSize.height = 3;
  explicitSize.format = 0x46;  // RGBA8_PC
  // The explicit fields win over the packed word, and the size is not rounded up to tiles: 5 * 3 *
  // 4 = 60.
  EXPECT_EQ(gx_first_mip_size(explicitSize), 60u);

  gx::LoadedTexObj low = o;
  // An address this low is not read; the hash is 0 instead.
  low.data = 0xFFFF;
  EXPECT_EQ(texture_key(low).textureHash, 0u);
  gx::LoadedTexObj empty;
  empty.format = 0x46;
  empty.data = reinterpret_cast<uintptr_t>(texels.data());
  EXPECT_EQ(gx_first_mip_size(empty), 0u);
  // With no size set there is nothing to hash, and the result is a plain 0, not XXH64 of an empty
  // range, which is nonzero.
  EXPECT_EQ(texture_key(empty).textureHash, 0u);
}

TEST(ReplacementKey, PaletteRangeHashCoversTheUsedEntries) {
  std::vector<uint8_t> texels(8 * 4);  // C8 8x4: one tile
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(3 + i % 5);  // indices 3..7
  std::vector<uint8_t> palette(16 * 2);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i);
  auto o = object(8, 4, 9, texels.data());
  const auto hash = tlut_range_hash(o, palette);
  ASSERT_TRUE(hash);
  // The hash runs from the lowest used index to the highest. Indices 3 to 7 at two bytes an entry
  // start at byte 6 and cover 5 * 2 = 10 bytes.
  EXPECT_EQ(*hash, XXH64(palette.data() + 6, 10, 0));
  // Seven entries end at index 6, so index 7 has no colour and there is no hash; eight entries are
  // just enough.
  EXPECT_FALSE(tlut_range_hash(o, std::span(palette).first(7 * 2)));
  EXPECT_TRUE(tlut_range_hash(o, std::span(palette).first(8 * 2)));

  gx::LoadedTlut tluts[20];
  o.tlut = 4;
  EXPECT_EQ(texture_key_for(o, tluts).paletteHash, 0u);  // slot not loaded
  tluts[4].data = reinterpret_cast<uintptr_t>(palette.data());
  tluts[4].entryCount = 7;
  EXPECT_EQ(texture_key_for(o, tluts).paletteHash, 0u);  // too short
  tluts[4].entryCount = 16;
  const TextureKey full = texture_key_for(o, tluts);
  EXPECT_EQ(full.paletteHash, *hash);
  EXPECT_TRUE(full.hasPalette);
  // Passing the palette directly must give the same key as finding it through the object's slot
  // number.
  EXPECT_EQ(texture_key_with_tlut(o, tluts[4]), full);
  EXPECT_EQ(dump_file_name_for(o, tluts), dump_file_name(full));

  // C4: both halves of a byte are indices; C14X2: big-endian words masked to 14 bits.
  std::vector<uint8_t> c4(8 * 8 / 2, 0x21);
  // Byte 0x21 holds indices 2 and 1, so the range starts at entry 1 (byte 2) and spans two
  // entries, 4 bytes.
  EXPECT_EQ(tlut_range_hash(object(8, 8, 8, c4.data()), palette), XXH64(palette.data() + 2, 4, 0));
  std::vector<uint8_t> c14(4 * 4 * 2, 0);
  c14[0] = 0xC0, c14[1] = 0x02;  // 0xC002 & 0x3FFF = 2
  // The other words are 0, so the range is entries 0 to 2, 6 bytes. Without the mask, 0xC002 would
  // point far past the 16-entry palette and give no hash.
  EXPECT_EQ(tlut_range_hash(object(4, 4, 10, c14.data()), palette), XXH64(palette.data(), 6, 0));
  EXPECT_FALSE(tlut_range_hash(object(4, 4, 6, c14.data()), palette));  // not indexed
}

}  // namespace
}  // namespace kestrel::texture
