#include "kestrel/gfx/texture/texture_caps.h"

#include "kestrel/gfx/gpu.h"

namespace kestrel::gfx {

TextureCaps current_texture_caps() {
  return {gpu::g_features.textureCompressionBC, gpu::g_features.textureComponentSwizzle};
}

}  // namespace kestrel::gfx
