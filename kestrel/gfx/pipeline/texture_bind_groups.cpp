/*
 * Hands out a pointer into the global GX state's texture bindings, so writes through it change
 * that state.
 */
#include "kestrel/gfx/pipeline/texture_bind_groups.h"

#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {

BoundTexture* get_texture_binding(int32_t map) { return &g_gxState.textureBindings[map]; }

}  // namespace kestrel::gx
