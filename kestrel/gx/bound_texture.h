#pragma once
// One of the eight texture bindings kept in the GX state. The texture side
// fills and reads these records; the GX state only reserves them.
#include <cstdint>
#include <memory>

#include "kestrel/gx/gx_records.h"

struct WGPUSamplerDescriptor;

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gx {

struct BoundTexture {
  std::shared_ptr<gfx::TextureRef> texture;  // empty when the map has no texture
  LoadedTexObj object;  // the slot at resolve time, format as bound
  uint64_t epoch = 0;   // texture-cache epoch at resolve time
  uint32_t tlutId = 0;  // palette of an indexed texture at resolve time
  uint32_t tlutVersion = 0;

  // The sampler of this map, from the snapshot's mode words (texture side).
  WGPUSamplerDescriptor sampler_descriptor() const;
};

}  // namespace kestrel::gx
