/*
 * Builds content keys for game textures and converts them to and from file names. For a texture
 * object, the size and format are worked out first, then the first mip level is hashed, and for
 * indexed formats the texels are scanned for the palette range they use, which is hashed as well.
 * Names are split at underscores and parsed strictly, so one malformed part rejects the whole
 * name. The wildcard hashes are ordinary key values that stand for "$" in a name.
 */
#include "kestrel/texture/replacement_key.h"

#include <xxhash.h>

#include <vector>

#include <fmt/format.h>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"

namespace kestrel::texture {
namespace {

constexpr uint32_t kNoImage = 0xFFFFFFFF;

// An explicit width wins. Otherwise the low 10 bits of image0 hold the width minus one: 0x3F gives
// 64.
uint32_t key_width(const gx::LoadedTexObj& o) {
  if (o.width != 0) return o.width;
  return o.image0 == kNoImage ? 0 : (o.image0 & 0x3FF) + 1;
}

// Same scheme as the width, with the height minus one in bits 10 to 19.
uint32_t key_height(const gx::LoadedTexObj& o) {
  if (o.height != 0) return o.height;
  return o.image0 == kNoImage ? 0 : ((o.image0 >> 10) & 0x3FF) + 1;
}

uint32_t key_format(const gx::LoadedTexObj& o) {
  return o.format != -1 ? static_cast<uint32_t>(o.format) : (o.image0 >> 20) & 0xF;
}

// Values up to 0xFFFF are not taken as addresses; the callers then go without a hash or an index
// range.
const uint8_t* texel_pointer(const gx::LoadedTexObj& o) {
  return o.data > 0xFFFF ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(o.data)) : nullptr;
}

std::string hash_text(uint64_t value, uint64_t wildcard) {
  return value == wildcard ? std::string("$") : fmt::format("{:016x}", value);
}

std::optional<uint64_t> parse_hash(std::string_view part, uint64_t wildcard) {
  if (part == "$") return wildcard;
  return parse_hex_u64(part);
}

// Splits at every '_' (empty parts count); none past `max` parts.
std::optional<std::vector<std::string_view>> split_parts(std::string_view stem, size_t max) {
  std::vector<std::string_view> parts;
  for (;;) {
    // Checked before each cut, so with a limit of 6 a seventh part rejects the name.
    if (parts.size() == max) return std::nullopt;
    const size_t cut = stem.find('_');
    parts.push_back(stem.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    stem.remove_prefix(cut + 1);
  }
}

}  // namespace

size_t ReplacementLookupKeyHash::operator()(const ReplacementLookupKey& key) const {
  if (const auto* runtime = std::get_if<uint64_t>(&key)) return XXH3_64bits_withSeed(runtime, 8, 0);
  const TextureKey& k = std::get<TextureKey>(key);
  // Copying the fields into 64-bit words keeps the struct's padding bytes, whose content is
  // unspecified, out of the hash. The seeds 0 and 1 separate the two kinds of key.
  const uint64_t fields[5] = {k.textureHash, k.paletteHash, uint64_t{k.width} << 32 | k.height, k.format,
                              k.hasPalette};
  return XXH3_64bits_withSeed(fields, sizeof(fields), 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
    // Testing after each digit keeps the value small enough that the next multiplication cannot
    // overflow 64 bits. 4294967296 fails on its last digit.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<uint64_t> parse_hex_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') digit = uint64_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = uint64_t(c - 'A' + 10);
    else return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_dimensions(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parse_decimal_u32(text.substr(0, x));
  // A second 'x' ends up in this part and fails as a non-digit.
  const auto height = parse_decimal_u32(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

// The extension may be in either case, but the "tex1_" prefix, the "m" and the "arb" must be lower
// case.
std::optional<TextureKey> parse_texture_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot);
  if (!iequals_ascii(extension, ".dds") && !iequals_ascii(extension, ".png")) return std::nullopt;
  if (dot < 5 || !name.starts_with("tex1_")) return std::nullopt;

  const auto parts = split_parts(name.substr(0, dot), 6);
  if (!parts || parts->size() < 4 || (*parts)[0] != "tex1") return std::nullopt;
  const auto size = parse_dimensions((*parts)[1]);
  if (!size) return std::nullopt;

  // An optional "m" part shifts the hash by one. For tex1_64x32_m_12ab_9_arb.png the hash is part
  // 3 and last starts at 5; "arb" moves it back to 4, the format. The distance from hash to format
  // is then 1, so there is no palette.
  const size_t hashIndex = (*parts)[2] == "m" ? 3 : 2;
  size_t last = parts->size() - 1;
  // Two parts are hash and format. Three have either a palette hash between them or "arb" at the
  // end.
  const size_t remaining = parts->size() - hashIndex;
  if (remaining != 2 && remaining != 3) return std::nullopt;
  TextureKey key;
  const auto hash = parse_hash((*parts)[hashIndex], kAnyTexture);
  if (!hash) return std::nullopt;
  key.textureHash = *hash;
  if ((*parts)[last] == "arb") {
    --last;  // the format comes before the marker, never the hash itself
    if (last == hashIndex) return std::nullopt;
  }
  const auto format = parse_decimal_u32((*parts)[last]);
  if (!format) return std::nullopt;
  // Tested after the "arb" step, so a distance of 2 means that a palette hash lies between hash
  // and format.
  if (last - hashIndex == 2) {
    const auto palette = parse_hash((*parts)[hashIndex + 1], kAnyPalette);
    if (!palette) return std::nullopt;
    key.paletteHash = *palette;
    key.hasPalette = 1;
  }
  key.width = size->first;
  key.height = size->second;
  key.format = *format;
  return key;
}

uint32_t gx_first_mip_size(const gx::LoadedTexObj& object) {
  const uint64_t w = key_width(object), h = key_height(object);
  uint64_t bytes;
  switch (key_format(object)) {
    case GX_TF_R8_PC: bytes = w * h; break;
    case GX_TF_RG8_PC: bytes = 2 * w * h; break;
    case GX_TF_RGBA8_PC: bytes = 4 * w * h; break;
    // BC1 takes 8 bytes per 4x4 block, with partial blocks rounded up: 10x6 is 3 by 2 blocks, 48
    // bytes.
    case GX_TF_BC1_PC: bytes = 8 * ((w + 3) / 4) * ((h + 3) / 4); break;
    default:
      // As GXGetTexBufferSize sizes one level: dimensions as 16-bit values.
      bytes = gfx::gx_level_size(gfx::gx_buffer_block(key_format(object)), uint16_t(w), uint16_t(h));
      break;
  }
  // The sum is done in 64 bits so that a size too big for 32 bits shows up here and becomes 0,
  // which callers treat as unknown.
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

TextureKey texture_key(const gx::LoadedTexObj& object) {
  TextureKey key;
  key.width = key_width(object);
  key.height = key_height(object);
  key.format = key_format(object);
  key.hasPalette = gfx::is_indexed(key.format);
  const uint8_t* texels = texel_pointer(object);
  const uint32_t size = gx_first_mip_size(object);
  // Without texels or a known size the hash stays 0.
  if (texels && size != 0) key.textureHash = XXH64(texels, size, 0);
  return key;
}

std::optional<IndexRange> palette_index_range(const gx::LoadedTexObj& object) {
  const uint32_t format = key_format(object);
  const uint8_t* texels = texel_pointer(object);
  const uint32_t size = gx_first_mip_size(object);
  if (!gfx::is_indexed(format) || !texels || size == 0) return std::nullopt;
  // Starts inverted, so the first index noted sets both ends.
  IndexRange range{0xFFFF, 0};
  const auto note = [&](uint32_t index) {
    range.lowest = index < range.lowest ? index : range.lowest;
    range.highest = index > range.highest ? index : range.highest;
  };
  if (format == GX_TF_C4) {
    // Each byte holds two 4-bit indices: 0x3A notes 3 and 10.
    for (uint32_t i = 0; i < size; ++i) note(texels[i] >> 4), note(texels[i] & 0xF);
  } else if (format == GX_TF_C8) {
    for (uint32_t i = 0; i < size; ++i) note(texels[i]);
  } else {
    // Indices are big-endian 16-bit values of which the low 14 bits count: bytes C1 05 give
    // 0x0105, or 261. The bound i + 1 avoids reading past an odd size.
    for (uint32_t i = 0; i + 1 < size; i += 2) note((uint32_t(texels[i]) << 8 | texels[i + 1]) & 0x3FFF);
  }
  return range;
}

std::optional<uint64_t> range_hash(IndexRange range, std::span<const uint8_t> palette) {
  // Entries are two bytes each, so a highest index of 15 needs at least 32 bytes. Widening before
  // the + 1 prevents a wrap to 0.
  if (palette.size() / 2 < uint64_t{range.highest} + 1) return std::nullopt;
  // Range 4 to 7 skips 8 bytes and hashes the next 8, so changes to entries outside the range
  // leave the key as it was. The range must have lowest no greater than highest.
  return XXH64(palette.data() + size_t{range.lowest} * 2, size_t{range.highest - range.lowest + 1} * 2, 0);
}

std::optional<uint64_t> tlut_range_hash(const gx::LoadedTexObj& object, std::span<const uint8_t> palette) {
  const std::optional<IndexRange> range = palette_index_range(object);
  if (!range || palette.empty()) return std::nullopt;
  return range_hash(*range, palette);
}

std::optional<uint64_t> add_tlut_hash(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts) {
  // The object's tlut is an index into tluts; an index past the end or a slot with a zero address
  // gives no hash.
  if (!gfx::is_indexed(key_format(object)) || object.tlut >= tluts.size() || tluts[object.tlut].data == 0) {
    return std::nullopt;
  }
  const gx::LoadedTlut& tlut = tluts[object.tlut];
  const auto* entries = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(tlut.data));
  return tlut_range_hash(object, {entries, size_t{tlut.entryCount} * 2});
}

TextureKey texture_key_for(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts) {
  TextureKey key = texture_key(object);
  if (key.hasPalette) key.paletteHash = add_tlut_hash(object, tluts).value_or(0);
  return key;
}

TextureKey texture_key_with_tlut(const gx::LoadedTexObj& object, const gx::LoadedTlut& tlut) {
  gx::LoadedTexObj own = object;
  // The span passed on holds just this one palette, so the copied object has to point at slot 0.
  own.tlut = 0;
  return texture_key_for(own, {&tlut, 1});
}

std::string describe_key(const TextureKey& key) {
  const std::string texture = hash_text(key.textureHash, kAnyTexture);
  if (key.hasPalette) {
    return fmt::format("{}x{} tex={} tlut={} fmt={}", key.width, key.height, texture,
                       hash_text(key.paletteHash, kAnyPalette), key.format);
  }
  return fmt::format("{}x{} tex={} fmt={}", key.width, key.height, texture, key.format);
}

// Wildcards are written as plain digits here, not as "$": kAnyTexture becomes sixteen f's, which
// parse back to the same value.
std::string dump_file_name(const TextureKey& key) {
  if (key.hasPalette) {
    return fmt::format("tex1_{}x{}_{:016x}_{:016x}_{}.dds", key.width, key.height, key.textureHash,
                       key.paletteHash, key.format);
  }
  return fmt::format("tex1_{}x{}_{:016x}_{}.dds", key.width, key.height, key.textureHash, key.format);
}

std::string dump_file_name_for(const gx::LoadedTexObj& object, std::span<const gx::LoadedTlut> tluts) {
  return dump_file_name(texture_key_for(object, tluts));
}

}  // namespace kestrel::texture
