// The frame-end drain on the main thread: finished loads become GPU textures
// within the per-frame upload budget, oldest request first; previews that
// arrived make their texture objects resolve again.
#include <algorithm>
#include <mutex>
#include <vector>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/texture/replacement_cache.h"
#include "kestrel/texture/replacement_lookup.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"

namespace kestrel::texture {
namespace {

// Both callers release the registry mutex before they come here.
void resolve_again(uint64_t registrationId) {
  gx::invalidate_replacement_key(registrationId);
  gx::mark_textures_dirty();
}

// Registry mutex held. Comparing ids, not just finding a registration, also catches a request
// whose key now belongs to a better one.
bool is_best(const LoadRequest& request) {
  const Registration* best = best_registration(request.key);
  return best && best->id == request.registrationId;
}

// A stored preview only matters while its registration is the best of its
// key and the key's texture was not made from it already.
void announce_previews(const std::vector<LoadResult>& previews) {
  for (const LoadResult& result : previews) {
    if (!result.previewStored) continue;
    bool wanted;
    {
      std::lock_guard lock(registry_mutex());
      const ReplacementCacheEntry* entry = find_cached(result.request.key);
      // An entry made from another registration does not count: if the key's texture came from
      // registration 4 and the preview belongs to 7, now the best, the texture is resolved again.
      wanted = is_best(result.request) && !(entry && entry->registrationId == result.request.registrationId);
    }
    if (wanted) resolve_again(result.request.registrationId);
  }
}

// Kept leaves the result for the next drain; after the other two it is discarded.
enum class Outcome { Dropped, Kept, Uploaded };

// The registry mutex is taken twice and released while the texture is made. A registration can be
// removed or outranked in that gap, so is_best is asked again before anything is cached or marked
// failed.
Outcome upload_result(LoadResult& result, uint64_t& uploadedBytes, uint64_t& uploads) {
  const uint64_t id = result.request.registrationId;
  bool drop;
  {
    std::lock_guard lock(registry_mutex());
    drop = !is_best(result.request);  // removed or superseded while it loaded
    if (!drop && !result.image) {
      mark_failed(id);
      drop = true;
    }
  }
  if (drop) {
    // Ends the registration's queued state, so that a later queue_load really queues it again.
    forget_queued_load(id);
    return Outcome::Dropped;
  }
  const uint64_t size = upload_size(*result.image);
  // The id stays queued on this path, so asking for the same load again only refreshes its
  // sequence.
  if (!fits_upload_budget(uploadedBytes, size, uploads == 0)) return Outcome::Kept;
  auto texture = create_replacement_texture(result.request, *result.image);
  bool cached = false;
  {
    std::lock_guard lock(registry_mutex());
    if (texture && is_best(result.request)) {
      cache_replacement(result.request.key, id, texture, true);
      forget_failed(id);
      cached = true;
    } else if (!texture && is_best(result.request)) {
      mark_failed(id);  // the device could not make it: loading again would not help
    }
  }
  forget_queued_load(id);
  if (!cached) return Outcome::Dropped;
  resolve_again(id);
  ++uploads;
  uploadedBytes = size > UINT64_MAX - uploadedBytes ? UINT64_MAX : uploadedBytes + size;
  return Outcome::Uploaded;
}

// Only the main thread touches them (this drain and stop_workers).
std::deque<LoadResult>& carried_over() {
  static auto* results = new std::deque<LoadResult>;
  return *results;
}

}  // namespace

// Counts whole blocks and rounds each row up to a multiple of 256 bytes. A 10x10 level in 4x4
// blocks of 8 bytes has 3 blocks a row, 24 bytes rounded to 256, and 3 rows: 768 bytes. A sum that
// would overflow becomes UINT64_MAX.
uint64_t upload_size(const gfx::ConvertedTexture& image) {
  if (image.format == WGPUTextureFormat_Undefined) return 0;
  const gfx::TexelBlockInfo info = gfx::texel_block_info(image.format);
  uint64_t total = 0;
  for (uint32_t i = 0; i < image.mipCount; ++i) {
    const uint64_t w = gfx::mip_dimension(image.width, i), h = gfx::mip_dimension(image.height, i);
    const uint64_t rows = (h + info.blockHeight - 1) / info.blockHeight;
    const uint64_t rowBytes = ((w + info.blockWidth - 1) / info.blockWidth * info.bytesPerBlock + 255) / 256 * 256;
    const uint64_t level = rows * rowBytes;
    if (level > UINT64_MAX - total) return UINT64_MAX;
    total += level;
  }
  return total;
}

// The first upload of a frame always passes; otherwise an image larger than the whole budget would
// wait forever. Testing `size` first keeps the subtraction from wrapping.
bool fits_upload_budget(uint64_t uploadedSoFar, uint64_t size, bool first) {
  if (first) return true;
  return size <= kUploadBudget && uploadedSoFar <= kUploadBudget - size;
}

// Each sequence is read once, up front: reading takes the queue mutex, and a value changing
// between comparisons would break the sort. Ids no longer queued read as 0 and go first; equal
// values keep their arrival order.
void sort_results(std::deque<LoadResult>& results) {
  std::vector<std::pair<uint64_t, LoadResult>> keyed;
  keyed.reserve(results.size());
  for (LoadResult& result : results) keyed.emplace_back(queued_sequence(result.request.registrationId), std::move(result));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  results.clear();
  for (auto& [sequence, result] : keyed) results.push_back(std::move(result));
}

ReplacementUploadStats process_loaded() {
  std::deque<LoadResult>& pending = carried_over();
  std::vector<LoadResult> previews;
  for (LoadResult& result : take_results()) {
    if (result.type == LoadType::Full) pending.push_back(std::move(result));
    else previews.push_back(std::move(result));
  }
  announce_previews(previews);
  sort_results(pending);
  ReplacementUploadStats stats;
  std::deque<LoadResult> kept;
  // The loop goes on after a kept result, so a smaller, later one may still use what is left of
  // the budget. The stats fields double as the running totals.
  for (LoadResult& result : pending) {
    if (upload_result(result, stats.bytesUploaded, stats.texturesUploaded) == Outcome::Kept) {
      kept.push_back(std::move(result));
    }
  }
  pending = std::move(kept);
  // Read after the loop, so it includes the results just kept.
  stats.loadsOutstanding = pending_load_count();
  return stats;
}

// Takes no lock: stop_workers calls it with the queue mutex held.
void drop_carried_over_results() { carried_over().clear(); }

}  // namespace kestrel::texture
