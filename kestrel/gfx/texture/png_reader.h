#pragma once
// PNG replacement images decoded with libpng into one RGBA8 level. Every
// colour type and bit depth becomes R, G, B, A bytes. Files come from
// players: width and height must be at most max_image_dimension() and the
// decoded size at most kMaxImageBytes, checked before the pixels are
// allocated. Each call has its own libpng state; any thread. Module logger
// "kestrel::gfx::png".
#include <filesystem>
#include <optional>
#include <span>

#include "kestrel/gfx/texture/converted_texture.h"

namespace kestrel::gfx {

std::optional<ConvertedTexture> load_png(std::span<const uint8_t> bytes);
std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path);

}  // namespace kestrel::gfx
