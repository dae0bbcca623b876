#pragma once
// The GX texture cache: what draw recording binds (texture_binding.h), what
// the extension commands and texture replacement invalidate, and the frame-end
// maintenance. Resolves texture objects by id and version without hashing,
// else by the content of their texels in a 128 MiB LRU cache.
//
// Threads: the FIFO processor while a frame is recorded, the main thread at
// frame end and shutdown (never both at once); only mark_textures_dirty and
// request_texture_rebind may be called from any thread. Logs nothing.
#include <cstdint>
#include <memory>

#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gfx/texture/texture_binding.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gx {

// Counts one invalidation: the epoch moves before the next draw. Any thread.
void mark_textures_dirty();
// Counts one rebind request: every texture-object entry is dropped before
// the next draw (the replacement registry changed). Any thread.
void request_texture_rebind();
// Drops the entry of a texture-object id and keeps the slots holding it from
// registering again until they are loaded anew (extension 0x0032).
void invalidate_texture_object(uint32_t id);
// Drops the palette entry of a TLUT id with everything made from it, and keeps
// the slots holding it from registering until they are loaded anew (0x0033).
void invalidate_tlut_object(uint32_t id);
// Drops the texture objects registered under a replacement's registration id.
void invalidate_replacement_key(uint64_t key);
// Frame end, after the FIFO drained: replacement uploads, statistics, prune, ageing.
void texture_cache_end_frame();
void set_static_texture_budget(uint64_t bytes);

enum TextureCacheCounter : uint32_t {
  Stat_StaticBytesCreated = 0,
  Stat_BytesHashed,
  Stat_TextureObjectHits,
  Stat_StaticHits,
  Stat_ReplacementHits,
  Stat_StaticCreated,
  Stat_StaticEvictions,
  Stat_StaticIdleBytes,
  Stat_StaticIdleEntries,
  Stat_CopyIdleBytes,
  Stat_CopyIdleEntries,
  Stat_CopyHits,
  Stat_CopyCreated,
  Stat_CopyEvictions,
  Stat_CopyInUseBytes,
  Stat_ReplacementLoadsOutstanding,
  Stat_ReplacementUploads,
  Stat_ReplacementUploadBytes,
  Stat_Count
};
struct TextureCacheStats {
  uint64_t counters[Stat_Count] = {};
};
const TextureCacheStats* texture_cache_stats();

uint64_t tlut_size(uint16_t entryCount);
// texture_data_size of the texture's format, size and levels; 0 for none.
uint64_t texture_ref_size(const std::shared_ptr<gfx::TextureRef>& texture);
// The format the shader configuration assumes: RGBA8 without a texture,
// RGBA8_PC for one without GX texels, else the texture's GX format.
uint32_t bound_texture_format(const std::shared_ptr<gfx::TextureRef>& texture);

}  // namespace kestrel::gx
