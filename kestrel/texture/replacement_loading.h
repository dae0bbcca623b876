#pragma once
// Turning one load request into pixels, on a texture worker: previews read
// only the small mips of a .dds source; full loads read the whole image,
// complete a single-level image from its sibling mip files ("<stem>_mip<N>
// <ext>", up to the full chain) and refuse images the device cannot sample or
// whose size does not fit the format's blocks. Touches only files, the
// registration's read callback and the device's feature flags; never the GPU,
// the registry or the caches. Warnings go to "kestrel::texture".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/gfx/texture/converted_texture.h"
#include "kestrel/gfx/texture/dds.h"
#include "kestrel/gfx/texture/texture_caps.h"
#include "kestrel/texture/replacement_registry.h"

namespace kestrel::texture {

struct LoadRequest;

inline constexpr uint32_t kPreviewLimit = 64;

std::optional<gfx::PreviewImage> load_preview(const LoadRequest& request);
std::optional<gfx::ConvertedTexture> load_from_file(const LoadRequest& request);
std::optional<gfx::ConvertedTexture> load_from_virtual(const LoadRequest& request);

// Whether the device can sample `format` (BC and ASTC need their features).
bool format_supported(WGPUTextureFormat format, gfx::TextureCaps caps);
// Warns and returns false when the size is not whole texel blocks.
bool check_block_alignment(WGPUTextureFormat format, uint32_t width, uint32_t height, std::string_view name);

// One read through the registration's callback; false when the state is
// cancelled (before or during the call) or the callback fails or throws.
bool run_virtual_read(VirtualReadState* state, VirtualReadCallback callback, void* userData, const char* name,
                      std::vector<uint8_t>& out);

// PNG by a ".png" extension (any case), DDS otherwise.
std::optional<gfx::ConvertedTexture> load_image_file(const std::filesystem::path& path);
std::optional<gfx::ConvertedTexture> load_image_memory(std::string_view name, std::span<const uint8_t> bytes);

// Keeps only level 0; false when the data is too short for it.
bool slice_first_mip(gfx::ConvertedTexture& image);
// "packs/tree.png", 2 -> "packs/tree_mip2.png"; an extension only counts after the last '/'.
std::string mip_sibling_path(std::string_view name, uint32_t level);

std::optional<gfx::ConvertedTexture> load_file_with_mips(const std::filesystem::path& path);
std::optional<gfx::ConvertedTexture> load_virtual_with_mips(const std::string& name, VirtualReadCallback callback,
                                                            void* userData, VirtualReadState* state);

}  // namespace kestrel::texture
