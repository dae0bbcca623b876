#pragma once
// What draw recording asks of the GX texture cache: the eight texture bindings
// of GXState resolved for the maps a draw samples, and the epoch that says when
// they must be resolved again. FIFO processor thread; built by the GX texture
// cache (texture_cache.h).
#include <cstdint>

namespace kestrel::gx {

struct ShaderInfo;

// Resolves the texture objects (and palettes) of every sampled map into
// GXState's eight BoundTexture records.
void bind_textures(const ShaderInfo& info);
// Applies pending invalidations and returns the epoch; a draw keeps its bound
// textures while the epoch stays the same.
uint64_t texture_epoch();
// Empties every texture cache (main thread, at graphics shutdown).
void clear_texture_cache();

}  // namespace kestrel::gx
