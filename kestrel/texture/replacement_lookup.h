#pragma once
// What the GX texture cache asks of texture replacement: a replacement for a
// texture object by its runtime key or its content key, whether content
// lookups are worth making, and the frame-end upload of finished loads. Until
// the GPU replacement cache exists, the bodies in
// replacement_lookup_placeholder.cpp find nothing.
#include <cstdint>
#include <memory>

#include "kestrel/gx/gx_records.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::texture {

struct ReplacementLookupResult {
  std::shared_ptr<gfx::TextureRef> texture;  // empty while the image loads
  uint64_t registrationId = 0;
  bool found = false;
};

struct ReplacementUploadStats {
  uint64_t loadsOutstanding = 0;
  uint64_t texturesUploaded = 0;
  uint64_t bytesUploaded = 0;
};

// FIFO processor thread.
ReplacementLookupResult lookup_runtime_key(const gx::LoadedTexObj& object);
ReplacementLookupResult lookup_content_key(const gx::LoadedTexObj& object, const TextureKey& key);
bool is_active();
// Main thread, once per frame after the FIFO drained.
ReplacementUploadStats process_loaded();

}  // namespace kestrel::texture
