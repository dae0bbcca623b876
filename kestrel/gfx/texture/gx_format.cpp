/*
 * Turns raw GX format numbers into printable names and maps a palette entry format to the texture
 * format with the same layout. The formatters in gx_format.h call the two name switches first and
 * print the number when the name comes back empty. The palette mapping range-checks its input,
 * then relies on the numbering of the two enums.
 */
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/texture/gx_format.h"


namespace kestrel::gfx {

// The views point at string literals, so they stay valid after the call.
std::string_view gx_tex_fmt_name(uint32_t format) {
  switch (format) {
    case GX_TF_I4: return "GX_TF_I4";
    case GX_TF_I8: return "GX_TF_I8";
    case GX_TF_IA4: return "GX_TF_IA4";
    case GX_TF_IA8: return "GX_TF_IA8";
    case GX_TF_RGB565: return "GX_TF_RGB565";
    case GX_TF_RGB5A3: return "GX_TF_RGB5A3";
    case GX_TF_RGBA8: return "GX_TF_RGBA8";
    case GX_TF_CMPR: return "GX_TF_CMPR";
    case GX_TF_Z8: return "GX_TF_Z8";
    case GX_TF_Z16: return "GX_TF_Z16";
    case GX_TF_Z24X8: return "GX_TF_Z24X8";
    case GX_CTF_R4: return "GX_CTF_R4";
    case GX_CTF_RA4: return "GX_CTF_RA4";
    case GX_CTF_RA8: return "GX_CTF_RA8";
    case GX_CTF_YUVA8: return "GX_CTF_YUVA8";
    case GX_CTF_A8: return "GX_CTF_A8";
    case GX_CTF_R8: return "GX_CTF_R8";
    case GX_CTF_G8: return "GX_CTF_G8";
    case GX_CTF_B8: return "GX_CTF_B8";
    case GX_CTF_RG8: return "GX_CTF_RG8";
    case GX_CTF_GB8: return "GX_CTF_GB8";
    case GX_CTF_Z4: return "GX_CTF_Z4";
    case GX_CTF_Z8M: return "GX_CTF_Z8M";
    case GX_CTF_Z8L: return "GX_CTF_Z8L";
    case GX_CTF_Z16L: return "GX_CTF_Z16L";
    case GX_TF_R8_PC: return "GX_TF_R8_PC";
    case GX_TF_RG8_PC: return "GX_TF_RG8_PC";
    case GX_TF_RGBA8_PC: return "GX_TF_RGBA8_PC";
    case GX_TF_BC1_PC: return "GX_TF_BC1_PC";
    default: return {};
  }
}

std::string_view gx_tlut_fmt_name(uint32_t format) {
  switch (format) {
    case GX_TL_IA8: return "GX_TL_IA8";
    case GX_TL_RGB565: return "GX_TL_RGB565";
    case GX_TL_RGB5A3: return "GX_TL_RGB5A3";
    default: return {};
  }
}

std::optional<GXTexFmt> tlut_texture_format(GXTlutFmt format) {
  // The enum is unsigned, so this one bound catches every unlisted value.
  if (format > GX_TL_RGB5A3) {
    Log.error("tlut_texture_format: unsupported tlut format {}", format);
    return std::nullopt;
  }
  // Both enums list IA8, RGB565 and RGB5A3 in the same order, three apart: GX_TL_RGB565 is 1 and
  // gives 4, GX_TF_RGB565.
  return static_cast<GXTexFmt>(format + 3);
}

}  // namespace kestrel::gfx
