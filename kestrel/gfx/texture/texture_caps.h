#pragma once
// The device features that change how GX texels are converted. Passed in so
// the decoders stay pure; `current_texture_caps` reads the device's flags.
namespace kestrel::gfx {

struct TextureCaps {
  bool textureCompressionBC = false;
  bool textureComponentSwizzle = false;
};

// Thread-safe: the flags are set once at device bring-up.
TextureCaps current_texture_caps();

}  // namespace kestrel::gfx
