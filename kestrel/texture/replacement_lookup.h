#pragma once
// What the GX texture cache asks of texture replacement: a replacement for a
// texture object by its runtime key or its content key, whether content
// lookups are worth making, and the frame-end upload of finished loads.
//
// A lookup answers with the GPU texture of the key's best registration, or
// "found" without a texture while its image loads (the load is queued), or
// nothing. Lookups take the registry mutex for their whole run; they create
// textures only from images already in memory (previews, in-memory images).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "kestrel/gx/gx_records.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::gfx {
struct TextureRef;
struct ConvertedTexture;
}  // namespace kestrel::gfx

namespace kestrel::texture {

struct LoadRequest;
struct LoadResult;

struct ReplacementLookupResult {
  std::shared_ptr<gfx::TextureRef> texture;  // empty while the image loads
  uint64_t registrationId = 0;  // of the key's best registration when found
  bool found = false;
};

struct ReplacementUploadStats {
  uint64_t loadsOutstanding = 0;
  uint64_t texturesUploaded = 0;
  uint64_t bytesUploaded = 0;
};

// Staging bytes the frame-end drain uploads at most, past its first upload.
inline constexpr uint64_t kUploadBudget = 0xC00000;

// FIFO processor thread.
ReplacementLookupResult lookup_runtime_key(const gx::LoadedTexObj& object);
ReplacementLookupResult lookup_content_key(const gx::LoadedTexObj& object, const TextureKey& key);
// Some registration is keyed by content, or texture dumping is on.
bool is_active();
// For hosts, any thread: whether a lookup would find a replacement (nothing
// is loaded or reported).
bool has_replacement(const gx::LoadedTexObj& object, const gx::LoadedTlut* tlut);
// Main thread, once per frame after the FIFO drained.
ReplacementUploadStats process_loaded();

// Registry mutex held.
ReplacementLookupResult lookup(const ReplacementLookupKey& key);
bool has_registration(const ReplacementLookupKey& key);
// The registered key a content key resolves to: itself, then with the palette
// wildcard (palette keys only), then with the texture wildcard.
std::optional<TextureKey> resolve_content_key(const TextureKey& key);

// A GPU texture holding every level of a loaded image; null when the device
// cannot make it.
std::shared_ptr<gfx::TextureRef> create_replacement_texture(const LoadRequest& request,
                                                            const gfx::ConvertedTexture& image);

// Staging bytes an image takes: rows padded to 256 bytes, every level; the
// largest value on overflow.
uint64_t upload_size(const gfx::ConvertedTexture& image);
// The first upload of a drain always fits; later ones while the drain stays
// within kUploadBudget.
bool fits_upload_budget(uint64_t uploadedSoFar, uint64_t size, bool first);
// Oldest request first by the registration's sequence in the queued-full-load
// map (0 when absent), keeping the order of equal ones.
void sort_results(std::deque<LoadResult>& results);
// Main thread: forgets the results the drain kept for later frames.
void drop_carried_over_results();

}  // namespace kestrel::texture
