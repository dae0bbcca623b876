/*
 * Reads the device's feature flags and size limit from the gpu globals on each call, so nothing is
 * cached here.
 */
#include "kestrel/gfx/texture/texture_caps.h"

#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {

TextureCaps current_texture_caps() {
  return {gpu::g_features.textureCompressionBC, gpu::g_features.textureComponentSwizzle,
          gpu::g_features.textureCompressionASTC};
}

uint32_t max_image_dimension() {
  const uint32_t deviceMax = gpu::g_maxTextureSize.load();
  return deviceMax != 0 ? deviceMax : 8192;
}

}  // namespace kestrel::gfx
