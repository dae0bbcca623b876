/*
 * Decodes the image a load request points at, from disk or through a registration's read callback,
 * and checks that the device can use it. Both full-load paths decode the base first and hand it to
 * checked_with_mips with a loader that fetches one sibling level at a time, so both sources share
 * the same format, size and packing rules. Virtual reads go through run_virtual_read, which runs
 * one callback at a time per VirtualReadState and discards the result after a cancel. A failed
 * load comes back as an empty optional.
 */
#include "kestrel/texture/replacement_loading.h"

#include <cstring>
#include <functional>
#include <system_error>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/png_reader.h"
#include "kestrel/texture/replacement_workers.h"
#include "kestrel/texture/texture_log.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

namespace fs = std::filesystem;
using gfx::ConvertedTexture;


bool is_png_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && iequals_ascii(name.substr(dot), ".png");
}

// One sibling mip: absent ends the search quietly; present without an image
// ends it with a warning.
struct SiblingLoad {
  bool present = false;
  std::optional<ConvertedTexture> image;
  std::string label;
};
using SiblingLoader = std::function<SiblingLoad(uint32_t level)>;

// The base's format and caps, then its mip chain: its own levels when it has
// several, else the siblings found, never more than the full chain.
std::optional<ConvertedTexture> checked_with_mips(std::optional<ConvertedTexture> base, const std::string& label,
                                                 const SiblingLoader& sibling) {
  if (!base) {
    Log.warn("texture_replacement: failed to load texture {}", label);
    return std::nullopt;
  }
  if (!format_supported(base->format, gfx::current_texture_caps())) {
    Log.warn("texture_replacement: failed to load texture {} due to unsupported format: {}", label,
             static_cast<uint32_t>(base->format));
    return std::nullopt;
  }
  if (!check_block_alignment(base->format, base->width, base->height, label)) return std::nullopt;
  if (base->mipCount >= 2) return base;

  std::vector<ConvertedTexture> levels;
  const uint32_t fullChain = gfx::full_mip_count(base->width, base->height);
  // The first gap ends the loop, since a chain cannot skip a level: with mip1 and mip3 present,
  // only level 1 is used. Levels gathered before a break are kept.
  for (uint32_t level = 1; level < fullChain; ++level) {
    SiblingLoad found = sibling(level);
    if (!found.present) break;
    if (!found.image) {
      Log.warn("texture_replacement: could not load mip {}", found.label);
      break;
    }
    const uint32_t w = gfx::mip_dimension(base->width, level), h = gfx::mip_dimension(base->height, level);
    // The levels are packed into one buffer without sizes of their own, so each must have the size
    // its position implies: a 64x32 base needs 32x16 at level 1 and 16x8 at level 2.
    if (found.image->format != base->format || found.image->width != w || found.image->height != h) {
      Log.warn("texture_replacement: expected {}x{} for mip {}, got {}x{}", w, h, found.label, found.image->width,
               found.image->height);
      break;
    }
    // A sibling may carry a chain of its own; only its largest level belongs at this position.
    if (!slice_first_mip(*found.image)) {
      Log.warn("texture_replacement: could not slice first mip {}", found.label);
      break;
    }
    levels.push_back(std::move(*found.image));
  }
  if (levels.empty()) return base;

  const uint32_t count = 1 + static_cast<uint32_t>(levels.size());
  // For a 4x4 image at 4 bytes per texel with both siblings, count is 3 and the total is 64 + 16 +
  // 4 = 84 bytes.
  const uint64_t total = gfx::texture_data_size(base->format, base->width, base->height, count);
  gfx::TexelBuffer chain = gfx::TexelBuffer::zeroed(total);
  if (chain.empty()) return std::nullopt;
  uint64_t offset = 0;
  const auto append = [&](const ConvertedTexture& image) {
    // offset never exceeds total, so the subtraction cannot wrap and the copy stays inside the
    // buffer.
    if (image.data.size() > total - offset) return false;
    std::memcpy(chain.data() + offset, image.data.data(), image.data.size());
    offset += image.data.size();
    return true;
  };
  if (!append(*base)) return std::nullopt;
  for (const ConvertedTexture& image : levels) {
    if (!append(image)) return std::nullopt;
  }
  // A short chain is refused, as its tail would still hold zeros instead of texels.
  if (offset != total) return std::nullopt;
  base->data = std::move(chain);
  base->mipCount = count;
  return base;
}

}  // namespace

// The range tests rely on the BC formats lying together in the WebGPU enum, and likewise the ASTC
// ones. A format outside both ranges passes without a look at the caps.
bool format_supported(WGPUTextureFormat format, gfx::TextureCaps caps) {
  if (format >= WGPUTextureFormat_BC1RGBAUnorm && format <= WGPUTextureFormat_BC7RGBAUnormSrgb) {
    return caps.textureCompressionBC;
  }
  if (format >= WGPUTextureFormat_ASTC4x4Unorm && format <= WGPUTextureFormat_ASTC12x12UnormSrgb) {
    return caps.textureCompressionASTC;
  }
  return true;
}

// With 4x4 blocks, 12x8 passes and 10x8 fails, because 10 is not a multiple of 4.
bool check_block_alignment(WGPUTextureFormat format, uint32_t width, uint32_t height, std::string_view name) {
  if (gfx::is_block_aligned(format, width, height)) return true;
  const gfx::TexelBlockInfo block = gfx::texel_block_info(format);
  Log.warn("texture_replacement: failed to load texture {} because {}x{} is not aligned to {}x{} texel blocks for "
           "format {}",
           name, width, height, block.blockWidth, block.blockHeight, static_cast<uint32_t>(format));
  return false;
}

bool run_virtual_read(VirtualReadState* state, VirtualReadCallback callback, void* userData, const char* name,
                      std::vector<uint8_t>& out) {
  if (!state || !callback) return false;
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->cancelled || !state->busy; });
    if (state->cancelled) return false;
    // Set under the same lock as the cancelled check, so no new call can start after cancel() and
    // wait_idle() only has to outlast the running one.
    state->busy = true;
  }
  bool ok = false;
  // An escaping exception would skip the reset of busy and leave wait_idle() waiting forever. The
  // mutex is not held here, so cancel() need not wait for the callback.
  try {
    ok = callback(userData, name, out);
  } catch (...) {
    Log.warn("texture_replacement: virtual read callback threw for {}", name);
    ok = false;
  }
  bool cancelled;
  {
    std::lock_guard lock(state->mutex);
    cancelled = state->cancelled;
    state->busy = false;
  }
  // Wakes the next reader as well as wait_idle(). The state is still used after busy is cleared,
  // so the caller must keep it alive until this returns.
  state->changed.notify_all();
  return ok && !cancelled;
}

std::optional<ConvertedTexture> load_image_file(const fs::path& path) {
  return is_png_name(path_to_utf8(path.filename())) ? gfx::load_png_file(path) : gfx::load_dds_file(path);
}

std::optional<ConvertedTexture> load_image_memory(std::string_view name, std::span<const uint8_t> bytes) {
  return is_png_name(name) ? gfx::load_png(bytes) : gfx::load_dds(bytes);
}

bool slice_first_mip(ConvertedTexture& image) {
  if (image.mipCount <= 1) return true;
  const uint64_t size = gfx::texture_data_size(image.format, image.width, image.height, 1);
  // On failure the image is left as it was. With levels of 64 and 16 bytes, size is 64 and the
  // last 16 bytes are dropped.
  if (size == 0 || size > image.data.size()) return false;
  gfx::TexelBuffer first = gfx::TexelBuffer::zeroed(size);
  if (first.empty()) return false;
  std::memcpy(first.data(), image.data.data(), size);
  image.data = std::move(first);
  image.mipCount = 1;
  return true;
}

std::string mip_sibling_path(std::string_view name, uint32_t level) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // Without the slash test "packs.v2/tree" would be cut inside the folder name; with it, level 1
  // is "packs.v2/tree_mip1".
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  return std::string(stem) + "_mip" + std::to_string(level) + std::string(extension);
}

std::optional<ConvertedTexture> load_file_with_mips(const fs::path& path) {
  const std::string stem = path_to_utf8(path.stem()), extension = path_to_utf8(path.extension());
  return checked_with_mips(load_image_file(path), path_to_utf8(path), [&](uint32_t level) {
    const fs::path candidate = path.parent_path() / path_from_utf8(stem + "_mip" + std::to_string(level) + extension);
    std::error_code ec;
    SiblingLoad load;
    load.label = path_to_utf8(candidate);
    // The error_code overload does not throw on a file system error; an error, or a directory of
    // that name, counts as an absent level.
    load.present = fs::is_regular_file(candidate, ec) && !ec;
    if (load.present) load.image = load_image_file(candidate);
    return load;
  });
}

std::optional<ConvertedTexture> load_virtual_with_mips(const std::string& name, VirtualReadCallback callback,
                                                       void* userData, VirtualReadState* state) {
  std::vector<uint8_t> bytes;
  std::optional<ConvertedTexture> base;
  if (run_virtual_read(state, callback, userData, name.c_str(), bytes)) base = load_image_memory(name, bytes);
  return checked_with_mips(std::move(base), name, [&](uint32_t level) {
    SiblingLoad load;
    load.label = mip_sibling_path(name, level);
    bytes.clear();
    // A missing level and a failed read look the same here and end the chain without the mip
    // warning; that one needs bytes that arrive but do not decode.
    load.present = run_virtual_read(state, callback, userData, load.label.c_str(), bytes);
    if (load.present) load.image = load_image_memory(name, bytes);
    return load;
  });
}

std::optional<gfx::PreviewImage> load_preview(const LoadRequest& request) {
  if (!is_dds_registration(request)) return std::nullopt;
  if (request.source == ReplacementSource::File) return gfx::load_dds_file_limited(request.path, kPreviewLimit);
  if (request.source != ReplacementSource::Virtual) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!run_virtual_read(request.readState.get(), request.readCallback, request.userData, request.name.c_str(),
                        bytes)) {
    return std::nullopt;
  }
  return gfx::load_dds_limited(bytes, kPreviewLimit);
}

std::optional<ConvertedTexture> load_from_file(const LoadRequest& request) {
  return load_file_with_mips(request.path);
}

std::optional<ConvertedTexture> load_from_virtual(const LoadRequest& request) {
  const std::shared_ptr<VirtualReadState> state = request.readState;  // held for the whole load
  return load_virtual_with_mips(request.name, request.readCallback, request.userData, state.get());
}

}  // namespace kestrel::texture
