// Placeholder copy source: no EFB copy textures exist yet, so no address is a
// texture copy destination and copy readbacks are refused.
#include "kestrel/gfx/readback_commands.h"

namespace kestrel::gfx::readback {

std::optional<CopySource> find_copy_source(uint64_t) { return std::nullopt; }

}  // namespace kestrel::gfx::readback
