// GX texel and palette data as the guest's registers describe it: format,
// size, level count and palette come from the input, the texels follow.
// The fast decoders must match the per-texel reference byte for byte.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/log.h"

using namespace kestrel::gfx;

namespace {

constexpr uint32_t kFormats[] = {GX_TF_I4,     GX_TF_I8,    GX_TF_IA4,    GX_TF_IA8,      GX_TF_RGB565,
                                 GX_TF_RGB5A3, GX_TF_RGBA8, GX_TF_C4,     GX_TF_C8,       GX_TF_C14X2,
                                 GX_TF_CMPR,   GX_TF_Z8,    GX_TF_R8_PC,  GX_TF_RG8_PC,   GX_TF_RGBA8_PC,
                                 GX_TF_BC1_PC};

void check_same(const ConvertedTexture& fast, const ConvertedTexture& reference) {
  if (fast.format != reference.format || fast.mipCount != reference.mipCount ||
      fast.data.size() != reference.data.size() || fast.hasArbitraryMips != reference.hasArbitraryMips ||
      (fast.data.size() != 0 && std::memcmp(fast.data.data(), reference.data.data(), fast.data.size()) != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;
  FuzzInput in(data, size);
  const uint8_t pick = in.take<uint8_t>();
  // Mostly listed formats, now and then any value a register can hold.
  const uint32_t format = pick & 0x80 ? pick & 0x7F : kFormats[pick % std::size(kFormats)];
  const uint32_t width = in.take<uint16_t>() & 0x3FF;
  const uint32_t height = in.take<uint16_t>() & 0x3FF;
  const uint32_t levels = in.take<uint8_t>() & 0x1F;
  const uint8_t flags = in.take<uint8_t>();
  const TextureCaps caps{(flags & 1) != 0, (flags & 2) != 0};
  const auto tlutFormat = static_cast<GXTlutFmt>((flags >> 2) & 3);
  const uint16_t entries = in.take<uint16_t>() & 0x3FFF;
  const auto palette = in.take_bytes(uint32_t{entries} * 2);
  const auto texels = in.rest();

  check_same(convert_texture(format, width, height, levels, texels, caps),
             reference::convert_texture(format, width, height, levels, texels, caps));
  convert_paletted_texture(format, width, height, levels, texels, tlutFormat, entries, palette);
  convert_tlut(format, entries, palette);
  return 0;
}
