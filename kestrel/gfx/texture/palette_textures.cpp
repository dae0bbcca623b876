// Palette textures: indexed texels in guest memory expanded on the CPU, and
// indexed EFB copies expanded on the GPU through an uploaded TLUT.
#include <xxhash.h>

#include <span>
#include <vector>

#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {
namespace {

constexpr uint8_t kFromFloat8 = 1;
constexpr uint8_t kFromFloat4 = 2;
// Every new set of bytes in a TLUT without an id gets its own conversion, so
// those live only while drawn frame after frame: a palette animated that way
// would otherwise keep one render texture per step for the whole prune age.
constexpr uint64_t kUnnamedPaletteAge = 1;

bool stale(uint64_t lastUsed, uint64_t age) {
  const uint64_t frame = cache().frame;
  return lastUsed < frame && frame - lastUsed > age;
}

std::span<const uint8_t> tlut_bytes(const LoadedTlut& tlut) {
  return {reinterpret_cast<const uint8_t*>(uintptr_t(tlut.data)), size_t(tlut_size(tlut.entryCount))};
}

// What tells a TLUT without an id from another: its bytes and format.
uint64_t tlut_content(const LoadedTlut& tlut) {
  if (tlut.objectId != 0) return 0;
  const std::span<const uint8_t> bytes = tlut_bytes(tlut);
  count(Stat_BytesHashed, bytes.size());
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), tlut.format);
}

// A texture object hit needs the same TLUT id and version; TLUTs without an
// id cannot be told apart, so their textures are always found by content.
TextureHandle object_hit(const LoadedTexObj& object, const LoadedTlut& tlut) {
  TextureCacheState& c = cache();
  if (object.objectId == 0 || tlut.objectId == 0) return nullptr;
  const auto it = c.textureObjects.find(object.objectId);
  if (it == c.textureObjects.end()) return nullptr;
  TextureObjectEntry& e = it->second;
  if (!e.texture || e.version != object.version || e.tlutId != tlut.objectId || e.tlutVersion != tlut.version) {
    return nullptr;
  }
  e.lastUsed = c.frame;
  if (PaletteEntry* palette = find_palette_entry(tlut.objectId)) palette->lastUsed = c.frame;
  count(Stat_TextureObjectHits);
  return e.texture;
}

TextureHandle expand_on_cpu(const LoadedTexObj& object, const LoadedTlut& tlut) {
  const TexShape s = tex_shape(object);
  const uint64_t bytes = gx_texture_size(s.format, s.width, s.height, s.mipCount);
  const gfx::ConvertedTexture expanded = gfx::convert_paletted_texture(
      s.format, s.width, s.height, s.mipCount, {texel_data(object), size_t(bytes)}, GXTlutFmt(tlut.format),
      tlut.entryCount, tlut_bytes(tlut));
  if (expanded.data.empty()) return nullptr;
  TextureHandle texture =
      gfx::new_static_texture_2d(s.width, s.height, expanded.mipCount, GX_TF_RGBA8_PC,
                                 {expanded.data.data(), size_t(expanded.data.size())}, false,
                                 "GX Static Palette Texture");
  if (!texture) return nullptr;
  texture->hasArbitraryMips = expanded.hasArbitraryMips;
  return texture;
}

// The "Loaded TLUT" texture of a slot; a TLUT with an id keeps its texture
// while its version stays, and a new version drops what the old one made.
// One without an id gets a new texture at each call.
TextureHandle load_tlut_texture(uint32_t slot) {
  TextureCacheState& c = cache();
  const LoadedTlut tlut = g_gxState.tluts[slot];
  if (tlut.objectId != 0) {
    PaletteEntry& entry = c.paletteEntries[tlut.objectId];
    entry.lastUsed = c.frame;
    if (entry.tlutTexture && entry.tlutVersion == tlut.version) return entry.tlutTexture;
    entry.dynamicTextures.clear();
    const std::vector<uint32_t> ids(entry.ids.begin(), entry.ids.end());
    entry.ids.clear();
    for (uint32_t id : ids) drop_texture_object(id, 0u);
  }
  const std::optional<GXTexFmt> format = gfx::tlut_texture_format(GXTlutFmt(tlut.format));
  if (!format) return nullptr;
  TextureHandle texture =
      gfx::new_static_texture_2d(tlut.entryCount, 1, 1, int32_t(*format), tlut_bytes(tlut), true, "Loaded TLUT");
  if (texture && tlut.objectId != 0) {
    PaletteEntry& entry = c.paletteEntries[tlut.objectId];
    entry.tlutTexture = texture;
    entry.tlutVersion = tlut.version;
    entry.lastUsed = c.frame;
  }
  return texture;
}

// Records the expansion of the copy through the TLUT texture into `dynamic`,
// making its render texture first when it has none.
bool convert(DynamicPaletteTexture& dynamic, const CopyDestination& copy, uint32_t format,
             const TextureHandle& tlutTexture) {
  if (!dynamic.texture) {
    dynamic.texture = gfx::new_render_texture(copy.texture->size.width, copy.texture->size.height, GX_TF_RGBA8,
                                              "GX Dynamic Palette Texture");
    if (!dynamic.texture) return false;
  }
  gfx::push_palette_conversion(
      {format == GX_TF_C4 ? kFromFloat4 : kFromFloat8, copy.texture, dynamic.texture, tlutTexture});
  dynamic.copyGeneration = copy.info.generation;
  dynamic.convertedTlut = tlutTexture;
  return true;
}

}  // namespace

size_t DynamicPaletteKeyHash::operator()(const DynamicPaletteKey& k) const {
  const uint64_t fields[4] = {uint64_t(uintptr_t(k.copyTexture)), uint64_t{k.width} << 32 | k.height, k.format,
                              k.tlutContent};
  return XXH3_64bits(fields, sizeof(fields));
}

TextureHandle get_static_palette_texture(const LoadedTexObj& object, uint32_t tlutSlot) {
  const LoadedTlut tlut = g_gxState.tluts[tlutSlot];
  if (TextureHandle hit = object_hit(object, tlut)) return hit;
  uint64_t replacementKey = 0;
  std::optional<TextureCacheKey> key;
  TextureHandle texture = find_replacement(object, &tlut, replacementKey, key);
  if (!texture) {
    if (!key) key = make_texture_key(object, &tlut, false);
    texture = find_cached_texture(key->key);
    if (!texture) {
      texture = expand_on_cpu(object, tlut);
      if (!texture) return nullptr;
      count(Stat_StaticCreated);
      count(Stat_StaticBytesCreated, texture_ref_size(texture));
      insert_cached_texture(key->key, texture);
    }
  }
  if (!(object.flags & 0x80) && !(tlut.flags & 0x80)) {
    register_texture_object(object, texture, tlut.objectId, tlut.version, replacementKey);
  }
  return texture;
}

TextureHandle get_dynamic_palette_texture(const LoadedTexObj& object, const CopyDestination& copy,
                                          uint32_t tlutSlot) {
  TextureCacheState& c = cache();
  const LoadedTlut tlut = g_gxState.tluts[tlutSlot];
  const bool named = tlut.objectId != 0;
  // A named TLUT's texture comes first: a new version drops what the old one made.
  TextureHandle tlutTexture = named ? load_tlut_texture(tlutSlot) : nullptr;
  if ((named && !tlutTexture) || !copy.texture) return nullptr;
  PaletteEntry& entry = c.paletteEntries[tlut.objectId];
  entry.lastUsed = c.frame;
  const TexShape s = tex_shape(object);
  // Two unnamed palettes have two keys: a draw recorded earlier in this pass
  // keeps sampling the expansion through its own palette.
  const DynamicPaletteKey key{copy.texture.get(), s.width, s.height, s.format, tlut_content(tlut)};
  DynamicPaletteTexture& dynamic = entry.dynamicTextures[key];
  if (dynamic.source.lock() != copy.texture) {  // a new copy texture at a freed one's address
    dynamic = DynamicPaletteTexture{};
    dynamic.source = copy.texture;
  }
  dynamic.lastUsed = c.frame;
  const bool stale =
      dynamic.copyGeneration != copy.info.generation || (named && dynamic.convertedTlut != tlutTexture);
  if (dynamic.texture && !stale) return dynamic.texture;
  if (!named) tlutTexture = load_tlut_texture(tlutSlot);
  if (!tlutTexture) {  // a TLUT format without a texture format
    entry.dynamicTextures.erase(key);
    return nullptr;
  }
  return convert(dynamic, copy, s.format, tlutTexture) ? dynamic.texture : nullptr;
}

PaletteEntry* find_palette_entry(uint32_t tlutId) {
  auto& entries = cache().paletteEntries;
  const auto it = entries.find(tlutId);
  return it == entries.end() ? nullptr : &it->second;
}

void invalidate_tlut_object(uint32_t id) {
  TextureCacheState& c = cache();
  if (const auto it = c.paletteEntries.find(id); it != c.paletteEntries.end()) {
    const std::vector<uint32_t> ids(it->second.ids.begin(), it->second.ids.end());
    for (uint32_t objectId : ids) drop_texture_object(objectId, 0u);
    c.paletteEntries.erase(id);
  }
  for (LoadedTlut& tlut : g_gxState.tluts)
    if (tlut.objectId == id) tlut.flags |= 0x80;
  mark_textures_dirty();
}

void drop_palette_entries(uint32_t objectId, uint32_t tlutId, uint64_t replacementKey) {
  if (objectId == 0) return;
  TextureCacheState& c = cache();
  if (tlutId != 0) {
    if (const auto it = c.paletteEntries.find(tlutId); it != c.paletteEntries.end()) {
      PaletteEntry& entry = it->second;
      entry.ids.erase(objectId);
      if (!entry.tlutTexture && entry.dynamicTextures.empty() && entry.ids.empty()) c.paletteEntries.erase(it);
    }
  }
  if (replacementKey != 0) {
    if (const auto it = c.replacementIndex.find(replacementKey); it != c.replacementIndex.end()) {
      it->second.erase(objectId);
      if (it->second.empty()) c.replacementIndex.erase(it);
    }
  }
}

void prune_palette_entries() {
  TextureCacheState& c = cache();
  for (auto it = c.paletteEntries.begin(); it != c.paletteEntries.end();) {
    PaletteEntry& entry = it->second;
    const uint64_t age = it->first == 0 ? kUnnamedPaletteAge : kPruneAge;
    std::erase_if(entry.dynamicTextures, [&](const auto& item) { return stale(item.second.lastUsed, age); });
    const bool drop = stale(entry.lastUsed, age) && entry.ids.empty() && entry.dynamicTextures.empty();
    it = drop ? c.paletteEntries.erase(it) : std::next(it);
  }
}

void touch_palette_entries(const LoadedTexObj& object, uint32_t tlutId) {
  TextureCacheState& c = cache();
  if (tlutId != 0)
    if (PaletteEntry* entry = find_palette_entry(tlutId)) entry->lastUsed = c.frame;
  const TexShape s = tex_shape(object);
  if (!gfx::is_indexed(s.format) || object.tlut >= kTlutSlots) return;
  const CopyDestination* copy = find_copy_destination(object.data);
  if (!copy) return;
  PaletteEntry* entry = find_palette_entry(g_gxState.tluts[object.tlut].objectId);
  if (!entry) return;
  entry->lastUsed = c.frame;
  const auto it = entry->dynamicTextures.find({copy->texture.get(), s.width, s.height, s.format});
  if (it != entry->dynamicTextures.end()) it->second.lastUsed = c.frame;
}

void remove_dynamic_textures_of(const gfx::TextureRef* copyTexture) {
  for (auto& [id, entry] : cache().paletteEntries)
    std::erase_if(entry.dynamicTextures, [&](const auto& item) { return item.first.copyTexture == copyTexture; });
}

}  // namespace kestrel::gx
