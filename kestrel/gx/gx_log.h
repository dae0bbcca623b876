#pragma once
#include "kestrel/log.h"

// The log modules the GX units share: the API and the FIFO's decoders.
namespace kestrel::gx {
inline constexpr LogModule Log{"kestrel::gx"};
inline constexpr LogModule FifoLog{"kestrel::gx::fifo"};
}  // namespace kestrel::gx
