#pragma once
// Internal to the GX texture cache and its palette and copy parts: the one
// set of tables they share, and what each part calls in the others. Same
// threads as texture_cache.h; nothing here is locked.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gfx/texture/texture_lru_cache.h"
#include "kestrel/gx/gx_records.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::gx {

using TextureHandle = std::shared_ptr<gfx::TextureRef>;

constexpr uint64_t kMinDataAddress = 0x10000;
constexpr uint32_t kTlutSlots = 20;
constexpr uint64_t kStaticBudget = 128ull << 20;
constexpr uint64_t kCopyBudget = 64ull << 20;
constexpr uint64_t kPruneAge = 600;

struct Hash128 {
  uint64_t low = 0, high = 0;
  bool operator==(const Hash128&) const = default;
};

// The effective size, format and level count of a texture-object slot.
struct TexShape {
  uint32_t width, height, format, mipCount;
};
TexShape tex_shape(const LoadedTexObj& object);
const uint8_t* texel_data(const LoadedTexObj& object);

struct TextureObjectEntry {
  TextureHandle texture;
  uint32_t version = 0;
  uint32_t tlutId = 0;
  uint32_t tlutVersion = 0;
  uint64_t replacementKey = 0;
  uint64_t lastUsed = 0;
};

struct StaticTextureKey {
  Hash128 texelHash;
  uint32_t width = 0, height = 0, format = 0, mipCount = 0;
  Hash128 tlutHash;
  uint32_t tlutFormat = 0;
  uint16_t tlutEntries = 0;
  bool operator==(const StaticTextureKey&) const = default;
};
struct StaticTextureKeyHash {
  size_t operator()(const StaticTextureKey& key) const;
};

struct TextureCacheKey {
  StaticTextureKey key;
  std::optional<texture::TextureKey> textureKey;
};

struct TextureKeyMemo {
  texture::TextureKey key;
  std::optional<texture::IndexRange> indices;  // of the first level; none when not indexed
};

// `tlutContent` tells TLUTs without an id apart by their bytes and format; 0
// for a TLUT with an id, whose version does that.
struct DynamicPaletteKey {
  const gfx::TextureRef* copyTexture = nullptr;
  uint32_t width = 0, height = 0, format = 0;
  uint64_t tlutContent = 0;
  bool operator==(const DynamicPaletteKey&) const = default;
};
struct DynamicPaletteKeyHash {
  size_t operator()(const DynamicPaletteKey& key) const;
};

// The key names the copy texture by address; `source` tells a copy texture
// that is gone (its address may come back) from the one the key meant.
struct DynamicPaletteTexture {
  TextureHandle texture;
  std::weak_ptr<gfx::TextureRef> source;
  uint32_t copyGeneration = 0;
  TextureHandle convertedTlut;  // the TLUT texture last converted with
  uint64_t lastUsed = 0;
};

struct PaletteEntry {
  TextureHandle tlutTexture;
  uint32_t tlutVersion = 0;
  std::unordered_map<DynamicPaletteKey, DynamicPaletteTexture, DynamicPaletteKeyHash> dynamicTextures;
  std::unordered_set<uint32_t> ids;
  uint64_t lastUsed = 0;
};

struct CopyTextureKeyHash {
  size_t operator()(const CopyTextureKey& key) const;
};
struct CopyTextureValue {
  TextureHandle texture;
  CopyTextureInfo info;
};

using StaticTextureCache = TextureLruCache<StaticTextureKey, TextureHandle, StaticTextureKeyHash>;
using CopyTextureCache = TextureLruCache<CopyTextureKey, CopyTextureValue, CopyTextureKeyHash>;

struct TextureCacheState {
  uint64_t epoch = 1;
  std::atomic<uint64_t> invalidationCount{0};
  std::atomic<uint64_t> rebindCount{0};
  uint64_t frame = 0;
  std::unordered_map<uint32_t, TextureObjectEntry> textureObjects;
  std::unordered_map<uint64_t, std::unordered_set<uint32_t>> replacementIndex;
  std::unordered_map<uint32_t, PaletteEntry> paletteEntries;
  std::unordered_map<StaticTextureKey, TextureKeyMemo, StaticTextureKeyHash> contentKeyMemo;
  StaticTextureCache staticTextures;
  CopyTextureCache copyTextures;
  std::unordered_map<uint64_t, CopyDestination> copyDestinations;
  TextureCacheStats stats;

  TextureCacheState();
};

TextureCacheState& cache();

inline void count(TextureCacheCounter counter, uint64_t n = 1) { cache().stats.counters[counter] += n; }

// Static textures (texture_cache.cpp).
TextureCacheKey make_texture_key(const LoadedTexObj& object, const LoadedTlut* tlut, bool withTextureKey);
void register_texture_object(const LoadedTexObj& object, const TextureHandle& texture, uint32_t tlutId,
                             uint32_t tlutVersion, uint64_t replacementKey);
TextureHandle find_cached_texture(const StaticTextureKey& key);
void insert_cached_texture(const StaticTextureKey& key, const TextureHandle& texture);
void update_texture_cache_stats();
// Releases and removes a texture-object entry and detaches it from its palette
// and replacement key (`tlutId` overrides the entry's when given).
void drop_texture_object(uint32_t id, std::optional<uint32_t> tlutId = std::nullopt);
// Steps 2 and 3 of a static resolve: a replacement by runtime key, else by
// content key; fills `replacementKey`, and `key` when it was computed.
TextureHandle find_replacement(const LoadedTexObj& object, const LoadedTlut* tlut, uint64_t& replacementKey,
                               std::optional<TextureCacheKey>& key);

// Palette textures (palette_textures.cpp).
TextureHandle get_static_palette_texture(const LoadedTexObj& object, uint32_t tlutSlot);
TextureHandle get_dynamic_palette_texture(const LoadedTexObj& object, const CopyDestination& copy,
                                          uint32_t tlutSlot);
PaletteEntry* find_palette_entry(uint32_t tlutId);
void drop_palette_entries(uint32_t objectId, uint32_t tlutId, uint64_t replacementKey);
void prune_palette_entries();
void touch_palette_entries(const LoadedTexObj& object, uint32_t tlutId);
void remove_dynamic_textures_of(const gfx::TextureRef* copyTexture);

// Copy textures (copy_textures.cpp).
void clear_copy_textures();
void release_copy_texture(const CopyTextureKey& key);
void on_copy_texture_evicted(CopyTextureValue& value);

}  // namespace kestrel::gx
