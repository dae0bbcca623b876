// Replacement lookups on the FIFO processor thread: the key's best
// registration, served from the GPU replacement cache, from its preview or
// in-memory image, or queued for a full load.
#include "kestrel/texture/replacement_lookup.h"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "kestrel/config.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/texture/replacement_cache.h"
#include "kestrel/texture/replacement_loading.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "kestrel/texture/texture_dump.h"

namespace kestrel::texture {
namespace {

bool dumping() { return library_config().dumpTextures; }

// Registration 7 without a label becomes "TextureReplacement 7".
std::string label_or_id(const std::string& label, uint64_t id) {
  return label.empty() ? fmt::format("TextureReplacement {}", id) : label;
}

// A Memory registration's GX texels as a texture; null when they cannot be one.
std::shared_ptr<gfx::TextureRef> create_texture_for_entry(const Registration& registration) {
  const InMemoryImage& image = registration.image;
  // These checks come before the format lookup and texture creation, so an empty image is refused
  // without a warning.
  if (image.size == 0 || image.width == 0 || image.height == 0 || image.mipCount == 0) return nullptr;
  const WGPUTextureFormat format = gfx::gx_texture_format(image.format);
  const std::string name = registration.label.empty() ? std::to_string(registration.id) : registration.label;
  if (!check_block_alignment(format, image.width, image.height, name)) return nullptr;
  const std::string label = label_or_id(registration.label, registration.id);
  auto texture = gfx::new_static_texture_2d(image.width, image.height, image.mipCount, image.format,
                                            {image.data, size_t(image.size)}, false, label.c_str());
  if (texture) texture->isReplacement = 1;
  return texture;
}

// Builds the texture within the lookup itself, as the texels are already in memory. A failure is
// remembered by registration id, so later lookups do not repeat the attempt. The result still says
// found, with an empty texture, because the key does have a registration.
ReplacementLookupResult load_now(const ReplacementLookupKey& key, const Registration& registration) {
  std::shared_ptr<gfx::TextureRef> texture;
  if (!is_failed(registration.id)) {
    texture = create_texture_for_entry(registration);
    if (texture) cache_replacement(key, registration.id, texture, true);
    else mark_failed(registration.id);
  }
  return {std::move(texture), registration.id, true};
}

// The preview is dereferenced unchecked, so the caller must test that there is one.
bool preview_usable(const Registration& registration) {
  const gfx::ConvertedTexture& preview = *registration.preview;
  return format_supported(preview.format, gfx::current_texture_caps()) &&
         check_block_alignment(preview.format, preview.width, preview.height, registration.label);
}

// Shows the preview at once where it can and leaves the full image to a worker. An incomplete
// preview is cached as such, which makes lookup() ask for the full load again while that entry
// stays. A complete preview already is the whole image, so its texture ends the work here.
ReplacementLookupResult load_from_source(const ReplacementLookupKey& key, const Registration& registration) {
  std::shared_ptr<gfx::TextureRef> texture;
  if (registration.preview && preview_usable(registration)) {
    texture = create_replacement_texture(make_load_request(key, registration), *registration.preview);
    cache_replacement(key, registration.id, texture, registration.previewComplete);
    if (texture && registration.previewComplete) return {std::move(texture), registration.id, true};
  }
  // A registration whose load has failed is not queued again, but a preview texture made above is
  // still returned.
  if (!is_failed(registration.id)) queue_load(make_load_request(key, registration));
  return {std::move(texture), registration.id, true};
}

ReplacementLookupResult lookup_reporting(const gx::LoadedTexObj& object, const TextureKey& key) {
  // A key counts as missing only after the wildcards have been tried too.
  if (const auto resolved = resolve_content_key(key)) return lookup(*resolved);
  if (dumping()) report_missing_key(key, object);
  return {};
}

}  // namespace

// An empty list counts as no registration, because registrations_for() can create one just by
// being asked for a key.
bool has_registration(const ReplacementLookupKey& key) {
  const std::vector<Registration>* list = find_registrations(key);
  return list && !list->empty();
}

// The most specific key wins. The texture wildcard is put into a copy of the original key, so the
// palette hash must still match there; a key with both wildcards is not tried.
std::optional<TextureKey> resolve_content_key(const TextureKey& key) {
  if (has_registration(key)) return key;
  if (key.hasPalette) {
    TextureKey anyPalette = key;
    anyPalette.paletteHash = kAnyPalette;
    if (has_registration(anyPalette)) return anyPalette;
  }
  TextureKey anyTexture = key;
  anyTexture.textureHash = kAnyTexture;
  if (has_registration(anyTexture)) return anyTexture;
  return std::nullopt;
}

ReplacementLookupResult lookup(const ReplacementLookupKey& key) {
  const Registration* best = best_registration(key);
  if (!best) return {};
  // The cached texture serves only while its registration is still the best. If the entry came
  // from registration 3 and registration 9 now wins, the entry is dropped below and 9 is loaded.
  if (const ReplacementCacheEntry* entry = find_cached(key); entry && entry->registrationId == best->id) {
    touch_cached(key);
    if (!entry->complete && !is_failed(best->id)) queue_load(make_load_request(key, *best));
    return {entry->texture, best->id, true};
  }
  erase_cached(key);
  if (best->source == ReplacementSource::Memory) return load_now(key, *best);
  return load_from_source(key, *best);
}

// The object's data value is the runtime key. Zero is turned away first, and register_memory()
// refuses it as a key too.
ReplacementLookupResult lookup_runtime_key(const gx::LoadedTexObj& object) {
  if (object.data == 0) return {};
  std::lock_guard lock(registry_mutex());
  const ReplacementLookupKey key = object.data;
  if (!has_registration(key)) return {};
  return lookup(key);
}

ReplacementLookupResult lookup_content_key(const gx::LoadedTexObj& object, const TextureKey& key) {
  std::lock_guard lock(registry_mutex());
  // While dumping, the search goes on even with no content keys, so that the missing key gets
  // reported.
  if (content_key_count() == 0 && !dumping()) return {};
  return lookup_reporting(object, key);
}

bool is_active() {
  if (dumping()) return true;
  std::lock_guard lock(registry_mutex());
  return content_key_count() != 0;
}

// Goes from cheap to costly: the content key is computed only when the runtime key finds nothing
// and some content key is registered. Only registrations are consulted, so true does not promise
// that the image will load.
bool has_replacement(const gx::LoadedTexObj& object, const gx::LoadedTlut* tlut) {
  std::lock_guard lock(registry_mutex());
  if (registry_empty()) return false;
  if (object.data != 0 && has_registration(ReplacementLookupKey{object.data})) return true;
  if (content_key_count() == 0) return false;
  const TextureKey key = tlut ? texture_key_with_tlut(object, *tlut) : texture_key(object);
  return resolve_content_key(key).has_value();
}

std::shared_ptr<gfx::TextureRef> create_replacement_texture(const LoadRequest& request,
                                                            const gfx::ConvertedTexture& image) {
  const std::string label = label_or_id(request.label, request.registrationId);
  auto texture = gfx::create_sampled_texture(image.width, image.height, image.mipCount, image.format, label.c_str());
  if (!texture) return nullptr;
  texture->isReplacement = 1;
  // A texture whose texels could not be written is dropped, so callers never get one with
  // undefined contents.
  if (!gfx::write_texture(*texture, {image.data.data(), image.data.size()})) return nullptr;
  return texture;
}

}  // namespace kestrel::texture
