/*
 * Creates GPU textures with their views and stages texel uploads into them. Each creator ends in
 * make_texture, which checks the size and clamps the level count. new_static_texture_2d first
 * tries to decode straight into staging memory; otherwise it converts into a buffer, creates the
 * texture and stages it level by level. write_texture refills an existing texture through the same
 * conversion and level walk. Failures come back as a null pointer or false.
 */
#include "kestrel/gfx/texture/texture_objects.h"

#include <fmt/format.h>

#include <string>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/texture_caps.h"
#include "kestrel/gfx/texture/texture_decode.h"

namespace kestrel::gfx {
namespace {

// Every texture can be copied out: copy readbacks read copy textures, and
// texture contents can be checked.
constexpr WGPUTextureUsage kSampledUsage =
    WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
// No CopyDst here: these textures are filled by drawing, and WebGPU refuses copies into a texture
// without that usage. new_resolve_texture adds it for itself.
constexpr WGPUTextureUsage kRenderUsage =
    WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;

// What make_texture needs to know. A gxFormat of -1 marks a texture without a GX format, whose
// bytes are uploaded unconverted; attachment asks for the view to serve as render target too.
struct TextureShape {
  uint32_t width, height, mipCount;
  WGPUTextureFormat format;
  int32_t gxFormat;
  WGPUTextureUsage usage;
  bool attachment;
};

// Both limits are inclusive: with a limit of 8192, 8192x1 passes, while 8193x1 and 0x1 are logged
// and refused before WebGPU sees them.
bool size_allowed(uint32_t width, uint32_t height, const char* label) {
  const uint32_t limit = max_image_dimension();
  if (width != 0 && height != 0 && width <= limit && height <= limit) return true;
  Log.error("{}: a texture of {}x{} cannot be made (sides 1 to {})", label, width, height, limit);
  return false;
}

std::shared_ptr<TextureRef> make_texture(const TextureShape& s, const char* label) {
  if (!size_allowed(s.width, s.height, label)) return nullptr;
  // WebGPU rejects a descriptor with more levels than the size allows, so an 8x4 texture gets at
  // most four.
  const uint32_t levels = clamp_mip_count(s.width, s.height, s.mipCount);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu::label(label);
  desc.usage = s.usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {s.width, s.height, 1};
  desc.format = s.format;
  desc.mipLevelCount = levels;
  desc.sampleCount = 1;
  auto ref = std::make_shared<TextureRef>();
  ref->texture = TextureRefHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &desc));
  // Held in a named string because the view descriptor only points at the characters, which must
  // live until the view is created.
  const std::string viewLabel = fmt::format("{} view", label);
  WGPUTextureViewDescriptor view = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  view.label = gpu::label(viewLabel.c_str());
  view.format = s.format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.mipLevelCount = levels;
  view.arrayLayerCount = 1;
  ref->view = TextureViewRef::adopt(wgpuTextureCreateView(ref->texture.get(), &view));
  // Sharing works because the callers that ask for an attachment make one-level textures; WebGPU
  // does not accept a view of several levels as a render attachment.
  if (s.attachment) ref->attachmentView = ref->view;
  ref->size = {s.width, s.height, 1};
  ref->format = s.format;
  ref->mipCount = levels;
  ref->gxFormat = s.gxFormat;
  return ref;
}

// Stages every level of `texture` from `data`; returns the bytes used, or
// none when the data are too short or a level's upload was refused.
std::optional<uint64_t> upload_levels(TextureRef& texture, std::span<const uint8_t> data, const char* name) {
  // The whole chain is measured first, so data that are too short stage no level at all.
  const uint64_t needed = texture_data_size(texture.format, texture.size.width, texture.size.height,
                                            texture.mipCount);
  if (data.size() < needed) {
    Log.error("{}: {}x{} texture with {} levels needs {} bytes, given {}", name, texture.size.width,
              texture.size.height, texture.mipCount, needed, data.size());
    return std::nullopt;
  }
  const TexelBlockInfo info = texel_block_info(texture.format);
  uint64_t offset = 0;
  for (uint32_t i = 0; i < texture.mipCount; ++i) {
    // Copies of block-compressed texels must cover whole blocks. A 10x10 BC1 level is rounded up
    // to 12x12: three blocks of 8 bytes make a 24-byte row, and three such rows 72 bytes.
    const TextureExtent extent = block_aligned_extent(
        {mip_dimension(texture.size.width, i), mip_dimension(texture.size.height, i), 1}, info);
    const uint32_t rowBytes = extent.width / info.blockWidth * info.bytesPerBlock;
    const uint32_t rows = extent.height / info.blockHeight;
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture.texture.get();
    destination.mipLevel = i;
    if (!stage_texture_upload(data.subspan(offset, uint64_t{rowBytes} * rows), rowBytes, rows, destination,
                              WGPUExtent3D{extent.width, extent.height, 1})) {
      return std::nullopt;  // a texture missing a level must not stand for its content
    }
    offset += uint64_t{rowBytes} * rows;
  }
  return offset;
}

// The conversion `new_static_texture_2d` and `write_texture` upload from.
ConvertedTexture convert_for_upload(int32_t gxFormat, uint32_t width, uint32_t height, uint32_t mipCount,
                                    std::span<const uint8_t> data, bool palette) {
  // Raw data are taken to be RGBA8. The result carries no bytes, which makes bytes_of fall back to
  // the caller's span.
  if (gxFormat == -1) return {WGPUTextureFormat_RGBA8Unorm, width, height, clamp_mip_count(width, height, mipCount)};
  // A palette becomes a single row of width entries, and height and mipCount are not used. The
  // texture must therefore be one texel high, or upload_levels finds too few bytes.
  if (palette) return convert_tlut(uint32_t(gxFormat), width, data);
  return convert_texture(uint32_t(gxFormat), width, height, mipCount, data);
}

// A one-level texture whose decoded rows need no padding is decoded straight
// into the staging window, sparing the copy of a decoded buffer. None when
// that road does not apply (the caller converts into a buffer); a null
// texture when the texels cannot be decoded (already logged).
std::optional<std::shared_ptr<TextureRef>> decode_into_staging(uint32_t width, uint32_t height, uint32_t mipCount,
                                                               int32_t gxFormat, std::span<const uint8_t> data,
                                                               const char* label) {
  // With a single level there is also no mip verdict to carry over, so the conversion's flag can
  // be dropped below.
  if (gxFormat < 0 || clamp_mip_count(width, height, mipCount) != 1 ||
      !decodes_on_cpu(uint32_t(gxFormat), current_texture_caps())) {
    return std::nullopt;
  }
  const WGPUTextureFormat format = gx_texture_format(gxFormat);
  // WebGPU wants rows of buffer-to-texture copies aligned to 256 bytes: 64 RGBA8 texels fill that
  // exactly, while 60 give 240 and would need padding.
  const uint32_t rowBytes = width * texel_block_info(format).bytesPerBlock;
  const StagedRows rows = reserve_texture_rows(rowBytes, height);
  // No reservation is not a failure: the caller goes on to the buffered conversion.
  if (rows.bytes.empty()) return std::nullopt;
  // Decoding comes before the texture is made, so bad input creates no GPU object. The null
  // pointer, unlike nullopt, tells the caller not to try again.
  if (convert_texture_into(uint32_t(gxFormat), width, height, 1, data, rows.bytes).is_no_texture()) return nullptr;
  std::shared_ptr<TextureRef> texture = make_texture({width, height, 1, format, gxFormat, kSampledUsage, false}, label);
  if (!texture) return nullptr;
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture->texture.get();
  // Queued last, once both the decoded bytes and their destination exist.
  push_reserved_upload(rows, rowBytes, height, destination, WGPUExtent3D{width, height, 1});
  return texture;
}

// The span points into one of the arguments, so the converted texture must stay alive until its
// levels are staged.
std::span<const uint8_t> bytes_of(const ConvertedTexture& converted, std::span<const uint8_t> given) {
  return converted.data.empty() ? given : std::span<const uint8_t>(converted.data.data(), converted.data.size());
}

}  // namespace

// Has to agree with the output formats convert_texture chooses. write_texture uploads converted
// bytes into a texture whose format was picked here, and a mismatch would give wrong row sizes.
// Unknown formats and -1 also give RGBA8Unorm, so the answer does not prove that a format can be
// decoded.
WGPUTextureFormat gx_texture_format(int32_t gxFormat) {
  const TextureCaps caps = current_texture_caps();
  switch (gxFormat) {
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2: return WGPUTextureFormat_R16Sint;
    case GX_TF_R8_PC: return caps.textureComponentSwizzle ? WGPUTextureFormat_R8Unorm : WGPUTextureFormat_RGBA8Unorm;
    case GX_TF_RG8_PC:
      return caps.textureComponentSwizzle ? WGPUTextureFormat_RG8Unorm : WGPUTextureFormat_RGBA8Unorm;
    case GX_TF_BC1_PC:
      return caps.textureCompressionBC ? WGPUTextureFormat_BC1RGBAUnorm : WGPUTextureFormat_RGBA8Unorm;
    default: return WGPUTextureFormat_RGBA8Unorm;
  }
}

// The texture starts without contents; write_texture can fill it later, converting from gxFormat.
std::shared_ptr<TextureRef> create_static_texture(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  int32_t gxFormat, const char* label) {
  return make_texture({width, height, mipCount, gx_texture_format(gxFormat), gxFormat,
                       kSampledUsage, false},
                      label);
}

// Recording -1 makes write_texture take bytes already in the texture's own format.
std::shared_ptr<TextureRef> create_sampled_texture(uint32_t width, uint32_t height, uint32_t mipCount,
                                                   WGPUTextureFormat format, const char* label) {
  return make_texture({width, height, mipCount, format, -1, kSampledUsage, false}, label);
}

std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height, uint32_t mipCount,
                                                  int32_t gxFormat, std::span<const uint8_t> data, bool palette,
                                                  const char* label) {
  // Checked ahead of make_texture's own check so that an impossible size is refused before its
  // texels are decoded.
  if (!size_allowed(width, height, label)) return nullptr;
  if (!palette) {
    // A set optional ends the call even when it holds null, which means the decode or the texture
    // creation failed.
    if (auto staged = decode_into_staging(width, height, mipCount, gxFormat, data, label)) return *staged;
  }
  const ConvertedTexture converted = convert_for_upload(gxFormat, width, height, mipCount, data, palette);
  if (converted.is_no_texture()) return nullptr;
  // Format and level count come from the conversion, so the texture matches the bytes to be
  // uploaded even when the requested level count was clamped.
  std::shared_ptr<TextureRef> texture =
      make_texture({width, height, converted.mipCount, converted.format, gxFormat,
                    kSampledUsage, false},
                   label);
  if (!texture) return nullptr;
  texture->hasArbitraryMips = converted.hasArbitraryMips;
  const std::span<const uint8_t> bytes = bytes_of(converted, data);
  const std::optional<uint64_t> used = upload_levels(*texture, bytes, label);
  if (!used) return nullptr;
  // Compares the bytes uploaded, so for decoded formats it measures the decoded buffer and not the
  // GX input.
  if (bytes.size() > *used) {
    Log.warn("new_static_texture_2d[{}]: texture used {} bytes, but given {} bytes", label, *used, bytes.size());
  }
  return texture;
}

std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height, int32_t gxFormat, const char* label) {
  return make_texture({width, height, 1, gx_texture_format(gxFormat), gxFormat,
                       kRenderUsage, true},
                      label);
}

// The format is the surface's, not the one gxFormat maps to; gxFormat is only recorded. The call
// fails until the surface format has been configured.
std::shared_ptr<TextureRef> new_resolve_texture(uint32_t width, uint32_t height, int32_t gxFormat,
                                                const char* label) {
  if (gpu::g_graphicsConfig.surfaceConfiguration.format == WGPUTextureFormat_Undefined) {
    Log.error("{}: no render target colour format yet", label);
    return nullptr;
  }
  return make_texture({width, height, 1, gpu::g_graphicsConfig.surfaceConfiguration.format, gxFormat,
                       kRenderUsage | WGPUTextureUsage_CopyDst, true},
                      label);
}

// Size and level count are the texture's own, so the data must hold its whole chain. Without a GX
// format the bytes are taken in the texture's existing format, which need not be RGBA8.
bool write_texture(TextureRef& texture, std::span<const uint8_t> data) {
  const ConvertedTexture converted =
      texture.gxFormat == -1
          ? ConvertedTexture{texture.format, texture.size.width, texture.size.height, texture.mipCount}
          : convert_texture(uint32_t(texture.gxFormat), texture.size.width, texture.size.height,
                            texture.mipCount, data);
  if (converted.is_no_texture()) return false;
  // Raw uploads are not scored, so they leave the flag as it was.
  if (texture.gxFormat != -1) texture.hasArbitraryMips = converted.hasArbitraryMips;
  const std::span<const uint8_t> bytes = bytes_of(converted, data);
  const std::optional<uint64_t> used = upload_levels(texture, bytes, "write_texture");
  // The length is checked before the first level, but an upload can be refused at a later one, so
  // false does not mean that nothing was staged.
  if (!used) return false;
  if (bytes.size() > *used) Log.warn("write_texture: texture used {} bytes, but given {} bytes", *used, bytes.size());
  return true;
}

}  // namespace kestrel::gfx
