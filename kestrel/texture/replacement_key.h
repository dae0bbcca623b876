#pragma once
// Keys of texture replacement: the content key of a game texture, the file
// name grammar of replacement images that carries such a key, the key a
// texture object and its palette give, and the texts made from a key (its
// description and the file name of a dump). Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kestrel/gx/gx_records.h"

namespace kestrel::texture {

inline constexpr uint64_t kAnyTexture = 0xFFFFFFFFFFFFFFFFull;  // "$" as texture hash
inline constexpr uint64_t kAnyPalette = 0xFFFFFFFFFFFFFFFEull;  // "$" as palette hash

struct TextureKey {
  uint64_t textureHash = 0;  // XXH64 of the first mip level as the game stores it
  uint64_t paletteHash = 0;  // XXH64 of the palette entries the texels use; 0 without
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // GXTexFmt
  uint8_t hasPalette = 0;

  bool operator==(const TextureKey&) const = default;
};

// Alternative 0: the host address of one texture buffer's texels (a runtime
// key); alternative 1: a content key.
using ReplacementLookupKey = std::variant<uint64_t, TextureKey>;

struct ReplacementLookupKeyHash {
  size_t operator()(const ReplacementLookupKey& key) const;
};

// The key a replacement file name carries; none when the name (without
// folders) is not a replacement name.
std::optional<TextureKey> parse_texture_name(std::string_view name);

// Key of a texture object with palette hash 0.
TextureKey texture_key(const gx::LoadedTexObj& object);
// Bytes of the object's first mip level as the game stores it; 0 when unknown.
uint32_t gx_first_mip_size(const gx::LoadedTexObj& object);
// The smallest and largest palette index the first level uses; none for
// non-indexed formats or without texels.
struct IndexRange {
  uint32_t lowest = 0, highest = 0;
};
std::optional<IndexRange> palette_index_range(const gx::LoadedTexObj& object);
// XXH64 of the palette entries of the range; none when the palette is too short.
std::optional<uint64_t> range_hash(IndexRange range, std::span<const uint8_t> palette);
// Hash of the palette entries from the smallest to the largest index the
// first level uses; none for non-indexed formats or a palette too short.
std::optional<uint64_t> tlut_range_hash(const gx::LoadedTexObj& object, std::span<const uint8_t> palette);
// tlut_range_hash over the object's own palette slot of `tluts`.
std::optional<uint64_t> add_tlut_hash(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts);
// texture_key completed with the palette hash for indexed formats (0 when none).
TextureKey texture_key_for(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts);
TextureKey texture_key_with_tlut(const gx::LoadedTexObj& object, const gx::LoadedTlut& tlut);

// "64x32 tex=0123456789abcdef fmt=14", with " tlut=..." for palette keys.
std::string describe_key(const TextureKey& key);
// "tex1_{}x{}_{:016x}[_{:016x}]_{}.dds": parsing it gives the key back.
std::string dump_file_name(const TextureKey& key);
std::string dump_file_name_for(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts);

char ascii_lower(char c);
bool iequals_ascii(std::string_view a, std::string_view b);
// Decimal digits only, at most 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);
// Hexadecimal digits only; more than 16 digits keep the last 16.
std::optional<uint64_t> parse_hex_u64(std::string_view text);
// "<W>x<H>" with decimal numbers, lower-case x.
std::optional<std::pair<uint32_t, uint32_t>> parse_dimensions(std::string_view text);

}  // namespace kestrel::texture
