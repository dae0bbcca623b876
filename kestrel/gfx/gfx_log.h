#pragma once
#include "kestrel/log.h"

// The log modules the graphics core's units share.
namespace kestrel::gfx {
inline constexpr LogModule Log{"kestrel::gfx"};
inline constexpr LogModule ReadbackLog{"kestrel::gfx::readback"};
inline constexpr LogModule ShaderLog{"kestrel::gfx::gx"};
}  // namespace kestrel::gfx

namespace kestrel::gpu {
inline constexpr LogModule Log{"kestrel::gpu"};
}  // namespace kestrel::gpu
