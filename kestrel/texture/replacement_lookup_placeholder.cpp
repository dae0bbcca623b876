// Placeholder replacement lookup: no GPU replacement cache yet, so no texture
// object is ever replaced and nothing is uploaded at frame end.
#include "kestrel/texture/replacement_lookup.h"

namespace kestrel::texture {

ReplacementLookupResult lookup_runtime_key(const gx::LoadedTexObj&) { return {}; }
ReplacementLookupResult lookup_content_key(const gx::LoadedTexObj&, const TextureKey&) { return {}; }
bool is_active() { return false; }
ReplacementUploadStats process_loaded() { return {}; }

}  // namespace kestrel::texture
