// Placeholder GPU replacement cache: nothing is cached yet, so there is
// nothing to drop.
#include "kestrel/texture/replacement_cache.h"

namespace kestrel::texture {

void erase_cached(const ReplacementLookupKey&) {}
void forget_failed(uint64_t) {}
void clear_replacement_cache() {}

}  // namespace kestrel::texture
