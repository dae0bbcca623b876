#pragma once
// EFB copy textures as the copy side asks for them: the texture that stands
// for a copy destination (a host address) at a size and format, remembered as
// that address's destination. FIFO processor thread (the texture cache's
// frame end and clear age and empty them on the main thread).
#include <cstdint>
#include <memory>

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gx {

struct CopyTextureKey {
  uint64_t destination = 0;  // host address of the copy's target texture data
  uint32_t width = 0;        // render-target pixels (the copy size scaled)
  uint32_t height = 0;
  uint32_t format = 0;  // GXTexFmt of the copy

  bool operator==(const CopyTextureKey&) const = default;
};

struct CopyTextureInfo {
  uint32_t generation = 0;  // times acquired
  CopyTextureKey key;
  uint32_t copyWidth = 0;  // the GX copy size before scaling, filled by the caller
  uint32_t copyHeight = 0;
  uint32_t efbFormat = 0;  // EFB pixel format at copy time, filled by the caller
};

struct CopyDestination {
  std::shared_ptr<gfx::TextureRef> texture;
  CopyTextureInfo info;
};

// Finds or makes the texture of `key` and makes it the destination of the
// key's address; the caller fills in the copy size and EFB format.
CopyDestination& acquire_copy_texture(const CopyTextureKey& key);
// Null when no copy went to `address`.
const CopyDestination* find_copy_destination(uint64_t address);
// Forgets the destination and every copy texture made for it (0x0034).
void invalidate_copy_destination(uint64_t address);
void set_copy_texture_budget(uint64_t bytes);

}  // namespace kestrel::gx
