#pragma once
#include "kestrel/log.h"

namespace kestrel::texture {
// Every part of texture replacement and dumping logs under this one module.
inline constexpr LogModule Log{"kestrel::texture"};
}  // namespace kestrel::texture
