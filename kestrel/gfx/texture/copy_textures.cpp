// EFB copy textures: one render texture per destination address, size and
// format, pooled in a 64 MiB LRU cache; in use while a destination holds it.
#include <cstring>

#include <xxhash.h>

#include "kestrel/gfx/texture/copy_conversion.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gfx/texture/texture_ref.h"

namespace kestrel::gx {
namespace {

// Asks the same has_conversion as the copy pass, so the texture suits the pass that will draw into
// it. Formats without a conversion get a plain RGBA8 texture. The result is null for a size no
// texture can have.
TextureHandle make_copy_texture(const CopyTextureKey& key) {
  if (gfx::tex_copy_conv::has_conversion(key.format)) {
    return gfx::new_render_texture(key.width, key.height, int32_t(key.format), "Copy Conv Texture");
  }
  return gfx::new_resolve_texture(key.width, key.height, GX_TF_RGBA8, "Resolved Texture");
}

}  // namespace

size_t CopyTextureKeyHash::operator()(const CopyTextureKey& k) const {
  // Three 64-bit values leave no padding, so equal keys hash equal bytes.
  const uint64_t fields[3] = {k.destination, uint64_t{k.width} << 32 | k.height, k.format};
  return XXH3_64bits(fields, sizeof(fields));
}

CopyDestination& acquire_copy_texture(const CopyTextureKey& key) {
  TextureCacheState& c = cache();
  CopyTextureCache::Entry* entry = c.copyTextures.find(key);
  // Marked before the release below, whose eviction pass could otherwise drop the very entry just
  // found.
  if (entry) c.copyTextures.set_in_use(*entry, true);
  CopyDestination& destination = c.copyDestinations[key.destination];
  // The address changed size or format. Its former texture goes idle in the pool and can be found
  // again by its key.
  if (destination.texture && !(destination.info.key == key)) release_copy_texture(destination.info.key);
  if (entry) {
    count(Stat_CopyHits);
  } else if (TextureHandle texture = make_copy_texture(key)) {
    entry = &c.copyTextures.insert(key, {texture, {0, key}}, texture_ref_size(texture), true);
    count(Stat_CopyCreated);
  }
  if (entry) {
    // Raised on hits too, so a new copy into the same texture can be told from the previous one.
    ++entry->value.info.generation;
    destination.texture = entry->value.texture;
    destination.info = entry->value.info;
  } else {
    destination = {nullptr, {0, key}};  // a size no texture can have; already logged
  }
  update_texture_cache_stats();
  mark_textures_dirty();
  return destination;
}

const CopyDestination* find_copy_destination(uint64_t address) {
  const auto& destinations = cache().copyDestinations;
  const auto it = destinations.find(address);
  return it == destinations.end() ? nullptr : &it->second;
}

void invalidate_copy_destination(uint64_t address) {
  TextureCacheState& c = cache();
  c.copyDestinations.erase(address);
  // Removes the textures of every size and format at this address, not only the current one.
  c.copyTextures.erase_if([&](const CopyTextureCache::Entry& e) { return e.key.destination == address; });
  update_texture_cache_stats();
  mark_textures_dirty();
}

void clear_copy_textures() {
  TextureCacheState& c = cache();
  c.copyDestinations.clear();
  c.copyTextures.clear();
  update_texture_cache_stats();
  mark_textures_dirty();
}

void set_copy_texture_budget(uint64_t bytes) {
  cache().copyTextures.set_budget(bytes);
  update_texture_cache_stats();
}

void release_copy_texture(const CopyTextureKey& key) {
  CopyTextureCache& copies = cache().copyTextures;
  CopyTextureCache::Entry* entry = copies.peek(key);
  // A missing or already idle entry is left alone; only the eviction pass runs.
  if (entry && entry->inUse) {
    copies.set_in_use(*entry, false);
    // A texture larger than the whole budget could never fit as an idle entry, so it goes at once.
    if (entry->bytes > copies.budget()) copies.erase(key);
  }
  copies.evict_over_budget();
}

void on_copy_texture_evicted(CopyTextureValue& value) {
  // Textures derived from this one through a palette are looked up by its pointer, so they are
  // removed while it is still valid.
  if (!cache().paletteEntries.empty()) remove_dynamic_textures_of(value.texture.get());
  count(Stat_CopyEvictions);
}

}  // namespace kestrel::gx
