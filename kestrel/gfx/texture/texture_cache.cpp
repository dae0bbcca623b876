// The GX texture cache: binding, invalidation, static textures by id and by
// content, frame-end maintenance and the final clear.
#include "kestrel/gfx/texture/texture_cache.h"

#include <xxhash.h>

#include <vector>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/sampler_modes.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/bound_texture.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "kestrel/texture/replacement_cache.h"
#include "kestrel/texture/replacement_lookup.h"

namespace kestrel::gx {
namespace {

// An image0 word with every bit set means that no image register was loaded, so tex_shape takes no
// size from it.
constexpr uint32_t kNoImage = 0xFFFFFFFF;
// Reaching this many entries empties the whole memo instead of evicting single ones. Entries are
// derived from texel content alone, so losing them costs a recomputation and never a wrong result.
constexpr size_t kMemoLimit = 16384;

void on_static_evicted(TextureHandle&) { count(Stat_StaticEvictions); }

// The hash covers exactly `size` bytes from `data`, so the caller must have checked the address
// and the length first.
Hash128 hash128(const void* data, uint64_t size) {
  const XXH128_hash_t h = XXH3_128bits(data, size_t(size));
  return {h.low64, h.high64};
}

// The key arrives with its palette fields still unset, because make_texture_key calls this before
// it hashes the TLUT. One entry therefore serves the same texels under every palette. The
// reference points into the memo, whose next clear ends it, so use it at once.
const TextureKeyMemo& memo_for(const LoadedTexObj& object, const StaticTextureKey& key) {
  auto& memo = cache().contentKeyMemo;
  if (const auto it = memo.find(key); it != memo.end()) return it->second;
  if (memo.size() >= kMemoLimit) memo.clear();
  return memo.emplace(key, TextureKeyMemo{texture::texture_key(object), texture::palette_index_range(object)})
      .first->second;
}

// A registration can be found while its texture is still null. The id is handed out even then, so
// the caller registers the texture it falls back to under that id, and invalidate_replacement_key
// can later drop it.
TextureHandle take_replacement(const texture::ReplacementLookupResult& r, uint64_t& replacementKey) {
  if (!r.found) return nullptr;
  replacementKey = r.registrationId;
  if (r.texture) count(Stat_ReplacementHits);
  return r.texture;
}

// Tries the cheapest source first: the entry of the object's id, then a replacement, then the
// content cache, and last a new upload. Only the first avoids a lookup by replacement or content.
// A replacement is registered under the object id but not put in the content cache, which holds
// only textures made from the game's own texels.
TextureHandle get_static_texture(const LoadedTexObj& object) {
  TextureCacheState& c = cache();
  if (object.objectId != 0) {
    // The id alone is not enough. The version must match too, and an entry made with a palette
    // (tlutId not 0) belongs to an earlier indexed use of the same object.
    const auto it = c.textureObjects.find(object.objectId);
    if (it != c.textureObjects.end() && it->second.texture && it->second.version == object.version &&
        it->second.tlutId == 0) {
      it->second.lastUsed = c.frame;
      count(Stat_TextureObjectHits);
      return it->second.texture;
    }
  }
  uint64_t replacementKey = 0;
  std::optional<TextureCacheKey> key;
  TextureHandle texture = find_replacement(object, nullptr, replacementKey, key);
  if (!texture) {
    // The key is still empty when the runtime lookup found a registration without a texture, since
    // find_replacement then returns before hashing. Otherwise the key it built is used again, so
    // the texels are hashed once.
    if (!key) key = make_texture_key(object, nullptr, false);
    texture = find_cached_texture(key->key);
    if (!texture) {
      const TexShape s = tex_shape(object);
      const uint64_t bytes = gx_texture_size(s.format, s.width, s.height, s.mipCount);
      texture = gfx::new_static_texture_2d(s.width, s.height, s.mipCount, int32_t(s.format),
                                           {texel_data(object), size_t(bytes)}, false, "GX Static Texture");
      if (!texture) return nullptr;
      count(Stat_StaticCreated);
      count(Stat_StaticBytesCreated, texture_ref_size(texture));
      insert_cached_texture(key->key, texture);
    }
  }
  // Flag 0x80 marks a slot whose object was invalidated while loaded. Its texture may be used for
  // this binding but must not come back under the old id and version.
  if (!(object.flags & 0x80)) register_texture_object(object, texture, 0, 0, replacementKey);
  return texture;
}

// What a slot of the GX state stands for: a copy, a palette texture, a static
// texture or nothing. Bad registers from the game give nothing.
TextureHandle resolve(uint32_t map, const LoadedTexObj& object) {
  const TexShape s = tex_shape(object);
  if (!valid_wrap_modes(object.mode0)) {
    gfx::Log.error("texture map {}: invalid wrap mode in {:#x}", map, object.mode0);
    return nullptr;
  }
  // The copy lookup comes before the address test, so a copy destination counts even where the
  // address is below kMinDataAddress.
  const CopyDestination* copy = find_copy_destination(object.data);
  const bool hasData = object.data >= kMinDataAddress;
  // A size of 0 means the format and dimensions describe no texture. A copy is exempt because its
  // texture exists already and no texels are read.
  if (!copy && hasData && gx_texture_size(s.format, s.width, s.height, s.mipCount) == 0) {
    gfx::Log.error("texture map {}: no texture of format {} at {}x{}", map, GXTexFmt(s.format), s.width, s.height);
    return nullptr;
  }
  if (gfx::is_indexed(s.format)) {
    // The slot index comes from the game, so it is range-checked before it indexes tluts. A slot
    // without data cannot colour an indexed texture.
    if (object.tlut >= kTlutSlots || g_gxState.tluts[object.tlut].data == 0) return nullptr;
    if (copy) return get_dynamic_palette_texture(object, *copy, object.tlut);
    return hasData ? get_static_palette_texture(object, object.tlut) : nullptr;
  }
  if (copy) return copy->texture;
  return hasData ? get_static_texture(object) : nullptr;
}

// The palette a record was bound with: a reuse needs the same one.
void note_palette(BoundTexture& record, const LoadedTexObj& object) {
  const bool named = gfx::is_indexed(tex_shape(object).format) && object.tlut < kTlutSlots;
  record.tlutId = named ? g_gxState.tluts[object.tlut].objectId : 0;
  record.tlutVersion = named ? g_gxState.tluts[object.tlut].version : 0;
}

// A record is kept only if resolving again would start from the same inputs. The texel address is
// not compared: id and version stand for the content, which is why an object with id 0 is resolved
// every time. mode1 counts because the mip level count depends on it.
bool can_reuse(const BoundTexture& record, const LoadedTexObj& object) {
  const LoadedTexObj& old = record.object;
  if (record.epoch != cache().epoch || object.objectId == 0 || object.objectId != old.objectId ||
      object.version != old.version || object.mode0 != old.mode0 || object.mode1 != old.mode1 ||
      object.tlut != old.tlut) {
    return false;
  }
  if (!gfx::is_indexed(tex_shape(object).format)) return true;
  // note_palette stored no palette for an out-of-range slot and resolve gives nothing for an
  // indexed format there, so there is no palette to compare.
  if (object.tlut >= kTlutSlots) return true;
  const LoadedTlut& tlut = g_gxState.tluts[object.tlut];
  // TLUTs without an id cannot be told apart by version.
  return tlut.objectId != 0 && tlut.objectId == record.tlutId && tlut.version == record.tlutVersion;
}

// A reused binding never reaches get_static_texture, which would renew lastUsed. Without this call
// prune_texture_objects would drop entries that are still drawn every frame.
void touch_texture_object(const LoadedTexObj& object) {
  TextureCacheState& c = cache();
  uint32_t tlutId = 0;
  if (const auto it = c.textureObjects.find(object.objectId); it != c.textureObjects.end()) {
    it->second.lastUsed = c.frame;
    tlutId = it->second.tlutId;
  }
  touch_palette_entries(object, tlutId);
}

void apply_texture_invalidations() {
  TextureCacheState& c = cache();
  // Each exchange reads and zeroes the counter in one step, so a request from another thread lands
  // either in this round or in the next and is not lost.
  const uint64_t rebinds = c.rebindCount.exchange(0);
  const uint64_t invalidations = c.invalidationCount.exchange(0);
  if (rebinds != 0) {
    c.textureObjects.clear();
    c.replacementIndex.clear();
    // The palette entries themselves stay. Only their links to the object ids just cleared are
    // removed.
    for (auto& [id, entry] : c.paletteEntries) entry.ids.clear();
  }
  // With an epoch of 7, two rebinds and three invalidations give 12. With nothing pending the
  // epoch does not move, so repeated calls within a frame keep the bindings.
  c.epoch += rebinds + invalidations;
  // If the sum wraps to 0 it becomes 1, so 0 is never the current epoch.
  if (c.epoch == 0) c.epoch = 1;
}

void prune_texture_objects() {
  TextureCacheState& c = cache();
  // The ids are collected first because drop_texture_object erases from the map being walked,
  // which would invalidate the loop's iterator.
  std::vector<uint32_t> stale;
  for (const auto& [id, entry] : c.textureObjects)
    if (entry.lastUsed < c.frame && c.frame - entry.lastUsed > kPruneAge) stale.push_back(id);
  for (uint32_t id : stale) drop_texture_object(id);
  prune_palette_entries();
}

}  // namespace

TextureCacheState::TextureCacheState()
    : staticTextures(kStaticBudget, 0, false, 1, on_static_evicted),
      copyTextures(kCopyBudget, 32, true, 16, on_copy_texture_evicted) {}

// Never destroyed: clear_texture_cache releases the textures with the device.
TextureCacheState& cache() {
  // The first call constructs the state exactly once even when threads race, which matters because
  // mark_textures_dirty may come from any thread.
  static TextureCacheState* const state = new TextureCacheState;
  return *state;
}

size_t StaticTextureKeyHash::operator()(const StaticTextureKey& k) const {
  // Fields are packed into whole 64-bit words, so no padding bytes reach the hash. Width sits
  // above height, so 64x32 and 32x64 give different words.
  const uint64_t fields[8] = {k.texelHash.low, k.texelHash.high, uint64_t{k.width} << 32 | k.height,
                              uint64_t{k.format} << 32 | k.mipCount, k.tlutHash.low, k.tlutHash.high,
                              uint64_t{k.tlutFormat} << 16 | k.tlutEntries, 0};
  return XXH3_64bits(fields, sizeof(fields));
}

// Explicit fields win over the register word, each on its own. Otherwise image0 holds width minus
// 1 in bits 0-9, height minus 1 in bits 10-19 and the format in bits 20-23: 0x507C3F gives 63 + 1
// = 64 wide, 31 + 1 = 32 high, format 5. Without either source the size is 0.
TexShape tex_shape(const LoadedTexObj& o) {
  const bool image = o.image0 != kNoImage;
  TexShape s;
  s.width = o.width != 0 ? o.width : image ? (o.image0 & 0x3FF) + 1 : 0;
  s.height = o.height != 0 ? o.height : image ? (o.image0 >> 10 & 0x3FF) + 1 : 0;
  s.format = o.format != -1 ? uint32_t(o.format) : o.image0 >> 20 & 0xF;
  s.mipCount = gfx::clamp_mip_count(s.width, s.height, gx_slot_levels(o.flags & 1, o.mode1));
  return s;
}

const uint8_t* texel_data(const LoadedTexObj& o) {
  return o.data >= kMinDataAddress ? reinterpret_cast<const uint8_t*>(uintptr_t(o.data)) : nullptr;
}

TextureCacheKey make_texture_key(const LoadedTexObj& object, const LoadedTlut* tlut, bool withTextureKey) {
  const TexShape s = tex_shape(object);
  const uint64_t bytes = gx_texture_size(s.format, s.width, s.height, s.mipCount);
  count(Stat_BytesHashed, bytes);
  TextureCacheKey result;
  // texel_data gives null for a low address, so the address must be checked before this call, as
  // resolve does for static textures.
  result.key.texelHash = hash128(texel_data(object), bytes);
  result.key.width = s.width;
  result.key.height = s.height;
  result.key.format = s.format;
  result.key.mipCount = s.mipCount;
  // Taken here on purpose, while the palette fields are unset. Moving it below the TLUT hash would
  // make a separate memo entry for each palette.
  const TextureKeyMemo* memo = withTextureKey ? &memo_for(object, result.key) : nullptr;
  if (memo) result.textureKey = memo->key;
  if (tlut == nullptr) return result;
  const uint64_t tlutBytes = tlut_size(tlut->entryCount);
  const auto* entries = reinterpret_cast<const uint8_t*>(uintptr_t(tlut->data));
  count(Stat_BytesHashed, tlutBytes);
  result.key.tlutHash = hash128(entries, tlutBytes);
  result.key.tlutFormat = tlut->format;
  result.key.tlutEntries = tlut->entryCount;
  if (memo && memo->indices) {
    const auto hash = texture::range_hash(*memo->indices, {entries, size_t(tlutBytes)});
    // The palette hash goes into the result's own copy of the key. The memo's key is shared by
    // every palette used with these texels and must stay unchanged.
    if (hash) result.textureKey->paletteHash = *hash;
  }
  return result;
}

// The runtime lookup needs no hashing, so it goes first, and `key` stays empty when it finds a
// registration. Otherwise `key` is filled, also when the result is null, so the caller can search
// the content cache with it.
TextureHandle find_replacement(const LoadedTexObj& object, const LoadedTlut* tlut, uint64_t& replacementKey,
                               std::optional<TextureCacheKey>& key) {
  const texture::ReplacementLookupResult runtime = texture::lookup_runtime_key(object);
  if (runtime.found) return take_replacement(runtime, replacementKey);
  key = make_texture_key(object, tlut, texture::is_active());
  if (!key->textureKey) return nullptr;
  return take_replacement(texture::lookup_content_key(object, *key->textureKey), replacementKey);
}

void register_texture_object(const LoadedTexObj& object, const TextureHandle& texture, uint32_t tlutId,
                             uint32_t tlutVersion, uint64_t replacementKey) {
  if (object.objectId == 0) return;
  TextureCacheState& c = cache();
  TextureObjectEntry& entry = c.textureObjects[object.objectId];
  // The old links must go before the entry is overwritten, since the entry is what still names the
  // old palette and replacement.
  if (entry.tlutId != tlutId || entry.replacementKey != replacementKey) {
    drop_palette_entries(object.objectId, entry.tlutId, entry.replacementKey);
  }
  entry = {texture, object.version, tlutId, tlutVersion, replacementKey, c.frame};
  if (tlutId != 0) {
    PaletteEntry& palette = c.paletteEntries[tlutId];
    palette.ids.insert(object.objectId);
    palette.lastUsed = c.frame;
  }
  if (replacementKey != 0) c.replacementIndex[replacementKey].insert(object.objectId);
}

void drop_texture_object(uint32_t id, std::optional<uint32_t> tlutId) {
  TextureCacheState& c = cache();
  const auto it = c.textureObjects.find(id);
  if (it == c.textureObjects.end()) return;
  // The entry is moved out before the erase because its palette and replacement ids are needed
  // afterwards. A caller may name another palette than the stored one through `tlutId`.
  const TextureObjectEntry entry = std::move(it->second);
  c.textureObjects.erase(it);
  drop_palette_entries(id, tlutId.value_or(entry.tlutId), entry.replacementKey);
}

TextureHandle find_cached_texture(const StaticTextureKey& key) {
  StaticTextureCache::Entry* entry = cache().staticTextures.find(key);
  if (!entry) return nullptr;
  count(Stat_StaticHits);
  return entry->value;
}

void insert_cached_texture(const StaticTextureKey& key, const TextureHandle& texture) {
  StaticTextureCache& statics = cache().staticTextures;
  const uint64_t bytes = texture_ref_size(texture);
  // A texture of 0 bytes or larger than the whole budget is not cached. The caller still holds and
  // uses it.
  if (bytes >= 1 && bytes <= statics.budget()) {
    statics.insert(key, texture, bytes, false);
    statics.evict_over_budget();
  }
  update_texture_cache_stats();
}

// These are current levels, not running counts, so they are overwritten. Idle is the total minus
// what is in use.
void update_texture_cache_stats() {
  TextureCacheState& c = cache();
  uint64_t* n = c.stats.counters;
  n[Stat_StaticIdleBytes] = c.staticTextures.total_bytes() - c.staticTextures.in_use_bytes();
  n[Stat_StaticIdleEntries] = c.staticTextures.size() - c.staticTextures.in_use_count();
  n[Stat_CopyIdleBytes] = c.copyTextures.total_bytes() - c.copyTextures.in_use_bytes();
  n[Stat_CopyIdleEntries] = c.copyTextures.size() - c.copyTextures.in_use_count();
  n[Stat_CopyInUseBytes] = c.copyTextures.in_use_bytes();
}

void bind_textures(const ShaderInfo& info) {
  apply_texture_invalidations();
  const uint32_t mask = info.sampledTextureMask | info.indTextureMask;
  for (uint32_t map = 0; map < 8; ++map) {
    // Maps the draw does not sample keep their old records. Sampled mask 0b0101 and indirect mask
    // 0b0010 together visit maps 0, 1 and 2.
    if (!(mask & 1u << map)) continue;
    const LoadedTexObj object = g_gxState.texObjs[map];
    BoundTexture& record = g_gxState.textureBindings[map];
    if (can_reuse(record, object)) {
      touch_texture_object(object);
      continue;
    }
    record.texture = resolve(map, object);
    record.object = object;
    // The record carries the format of what was really bound, which can differ from the object's.
    // can_reuse therefore does not compare formats, and note_palette is given `object`, which
    // still has the original one.
    record.object.format = int32_t(bound_texture_format(record.texture));
    note_palette(record, object);
    record.epoch = cache().epoch;
  }
}

uint64_t texture_epoch() {
  apply_texture_invalidations();
  return cache().epoch;
}

void mark_textures_dirty() { cache().invalidationCount.fetch_add(1); }
void request_texture_rebind() { cache().rebindCount.fetch_add(1); }

// Flagging the slots is needed as well as dropping the entry: otherwise the next draw would
// register the same id and version again.
void invalidate_texture_object(uint32_t id) {
  drop_texture_object(id);
  for (LoadedTexObj& slot : g_gxState.texObjs)
    if (slot.objectId == id) slot.flags |= 0x80;
}

void invalidate_replacement_key(uint64_t key) {
  TextureCacheState& c = cache();
  // Extracting takes the id set out of the index before the loop, so it can be walked while links
  // are dropped. That is also why 0 is passed as the replacement key below.
  auto node = c.replacementIndex.extract(key);
  if (node.empty()) return;
  for (uint32_t id : node.mapped()) {
    const auto it = c.textureObjects.find(id);
    if (it == c.textureObjects.end()) continue;
    const uint32_t tlutId = it->second.tlutId;
    c.textureObjects.erase(it);
    drop_palette_entries(id, tlutId, 0);
  }
}

// Runs once the frame's draws are recorded. Pruning and ageing follow the frame increment, so an
// object used in the frame just ended has age 1.
void texture_cache_end_frame() {
  TextureCacheState& c = cache();
  const texture::ReplacementUploadStats uploads = texture::process_loaded();
  // Relies on the order of the enum: counters 0 to 14 restart here, and the three replacement
  // counters behind them are assigned. The idle and in-use levels are zeroed too, then refilled by
  // update_texture_cache_stats at the end.
  for (uint32_t i = 0; i < Stat_ReplacementLoadsOutstanding; ++i) c.stats.counters[i] = 0;
  c.stats.counters[Stat_ReplacementLoadsOutstanding] = uploads.loadsOutstanding;
  c.stats.counters[Stat_ReplacementUploads] = uploads.texturesUploaded;
  c.stats.counters[Stat_ReplacementUploadBytes] = uploads.bytesUploaded;
  ++c.frame;
  apply_texture_invalidations();
  prune_texture_objects();
  c.copyTextures.age();
  c.staticTextures.age();
  update_texture_cache_stats();
}

void clear_texture_cache() {
  TextureCacheState& c = cache();
  clear_copy_textures();
  c.copyTextures.set_budget(kCopyBudget);
  c.textureObjects.clear();
  c.paletteEntries.clear();
  c.replacementIndex.clear();
  c.staticTextures.clear();
  c.contentKeyMemo.clear();
  // Undoes an earlier set_static_texture_budget, so the next start begins with the default.
  c.staticTextures.set_budget(kStaticBudget);
  c.frame = 0;
  c.epoch = 1;
  c.invalidationCount = 0;
  c.rebindCount = 0;
  // Comes last, so whatever was counted while the caches were emptied is wiped too.
  c.stats = {};
}

void set_static_texture_budget(uint64_t bytes) {
  cache().staticTextures.set_budget(bytes);
  update_texture_cache_stats();
}

// The pointer stays valid for the life of the process, but the counters behind it change in place,
// so copy them to keep one frame's values.
const TextureCacheStats* texture_cache_stats() { return &cache().stats; }

// Two bytes per entry: 256 entries take 512 bytes.
uint64_t tlut_size(uint16_t entryCount) { return uint64_t{entryCount} * 2; }

uint64_t texture_ref_size(const TextureHandle& texture) {
  if (!texture) return 0;
  return gfx::texture_data_size(texture->format, texture->size.width, texture->size.height, texture->mipCount);
}

uint32_t bound_texture_format(const TextureHandle& texture) {
  if (!texture) return GX_TF_RGBA8;
  return texture->gxFormat == -1 ? GX_TF_RGBA8_PC : uint32_t(texture->gxFormat);
}

}  // namespace kestrel::gx
