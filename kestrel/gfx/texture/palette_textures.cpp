// Palette textures: indexed texels in guest memory expanded on the CPU, and
// indexed EFB copies expanded on the GPU through an uploaded TLUT.
#include <xxhash.h>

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

bool stale(uint64_t lastUsed) {
  const uint64_t frame = cache().frame;
  return lastUsed < frame && frame - lastUsed > kPruneAge;
}

std::span<const uint8_t> tlut_bytes(const LoadedTlut& tlut) {
  return {reinterpret_cast<const uint8_t*>(uintptr_t(tlut.data)), size_t(tlut_size(tlut.entryCount))};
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

}  // namespace

size_t DynamicPaletteKeyHash::operator()(const DynamicPaletteKey& k) const {
  const uint64_t fields[3] = {uint64_t(uintptr_t(k.copyTexture)), uint64_t{k.width} << 32 | k.height, k.format};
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
  const TextureHandle tlutTexture = load_tlut_texture(tlutSlot);
  if (!tlutTexture || !copy.texture) return nullptr;
  const uint32_t tlutId = g_gxState.tluts[tlutSlot].objectId;
  PaletteEntry& entry = c.paletteEntries[tlutId];
  entry.lastUsed = c.frame;
  const TexShape s = tex_shape(object);
  DynamicPaletteTexture& dynamic = entry.dynamicTextures[{copy.texture.get(), s.width, s.height, s.format}];
  if (dynamic.source.lock() != copy.texture) {  // a new copy texture at a freed one's address
    dynamic = DynamicPaletteTexture{};
    dynamic.source = copy.texture;
  }
  dynamic.lastUsed = c.frame;
  const bool stale = dynamic.copyGeneration != copy.info.generation || dynamic.convertedTlut != tlutTexture;
  // A palette without an id may differ at every resolve, while a draw recorded
  // earlier in this pass still samples the last expansion: never overwrite it.
  if (!dynamic.texture || (stale && tlutId == 0)) {
    dynamic.texture = gfx::new_render_texture(copy.texture->size.width, copy.texture->size.height, GX_TF_RGBA8,
                                              "GX Dynamic Palette Texture");
    if (!dynamic.texture) return nullptr;
  }
  if (stale) {
    gfx::push_palette_conversion(
        {s.format == GX_TF_C4 ? kFromFloat4 : kFromFloat8, copy.texture, dynamic.texture, tlutTexture});
    dynamic.copyGeneration = copy.info.generation;
    dynamic.convertedTlut = tlutTexture;
  }
  return dynamic.texture;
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
    std::erase_if(entry.dynamicTextures, [](const auto& item) { return stale(item.second.lastUsed); });
    const bool drop = stale(entry.lastUsed) && entry.ids.empty() && entry.dynamicTextures.empty();
    it = drop ? c.paletteEntries.erase(it) : std::next(it);
  }
}

void touch_palette_entries(const LoadedTexObj& object, uint32_t tlutId) {
  TextureCacheState& c = cache();
  if (tlutId != 0)
    if (PaletteEntry* entry = find_palette_entry(tlutId)) entry->lastUsed = c.frame;
  const TexShape s = tex_shape(object);
  if (!is_indexed(s.format) || object.tlut >= kTlutSlots) return;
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
