#pragma once
// The device features that change how GX texels are converted. Passed in so
// the decoders stay pure; `current_texture_caps` reads the device's flags.
namespace kestrel::gfx {

struct TextureCaps {
  bool textureCompressionBC = false;
  bool textureComponentSwizzle = false;
};

// The device's adapter feature flags. Any thread: they are set once at
// bring-up, before texture work starts.
TextureCaps current_texture_caps();

}  // namespace kestrel::gfx
