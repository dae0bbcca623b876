#pragma once
// The device features that change how GX texels are converted and which
// replacement images can be sampled. Passed in so the decoders stay pure;
// `current_texture_caps` reads the device's flags.
#include <cstdint>

namespace kestrel::gfx {

struct TextureCaps {
  bool textureCompressionBC = false;
  bool textureComponentSwizzle = false;
  bool textureCompressionASTC = false;
};

// The device's adapter feature flags. Any thread: they are set once at
// bring-up, before texture work starts.
TextureCaps current_texture_caps();

// The largest width or height an image read from a file may have: the
// device's texture limit, or 8192 before a device exists. Any thread.
uint32_t max_image_dimension();

// Decoded bytes an image read from a file may take (256 MiB).
inline constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;
// The largest image file read at all: a full mip chain of the largest image
// with room for headers and chunks. Larger files are refused unread.
inline constexpr uint64_t kMaxImageFileBytes = uint64_t{512} << 20;

}  // namespace kestrel::gfx
