#pragma once
// GX side: the console's texture and palette format numbers, with the names
// their formatters print. Values come from guest registers, so any u32 may
// appear; only the listed ones have names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

enum GXTexFmt : uint32_t {
  GX_TF_I4 = 0,
  GX_TF_I8 = 1,
  GX_TF_IA4 = 2,
  GX_TF_IA8 = 3,
  GX_TF_RGB565 = 4,
  GX_TF_RGB5A3 = 5,
  GX_TF_RGBA8 = 6,
  GX_TF_C4 = 8,
  GX_TF_C8 = 9,
  GX_TF_C14X2 = 10,
  GX_TF_CMPR = 14,
  GX_TF_Z8 = 17,
  GX_TF_Z16 = 19,
  GX_TF_Z24X8 = 22,
  GX_CTF_R4 = 32,
  GX_CTF_RA4 = 34,
  GX_CTF_RA8 = 35,
  GX_CTF_YUVA8 = 38,
  GX_CTF_A8 = 39,
  GX_CTF_R8 = 40,
  GX_CTF_G8 = 41,
  GX_CTF_B8 = 42,
  GX_CTF_RG8 = 43,
  GX_CTF_GB8 = 44,
  GX_CTF_Z4 = 48,
  GX_CTF_Z8M = 57,
  GX_CTF_Z8L = 58,
  GX_CTF_Z16L = 60,
  // Host extensions: linear rows (R8, RG8, RGBA8) and row-major BC1 blocks.
  GX_TF_R8_PC = 0x41,
  GX_TF_RG8_PC = 0x43,
  GX_TF_RGBA8_PC = 0x46,
  GX_TF_BC1_PC = 0x4E,
};

enum GXTlutFmt : uint32_t {
  GX_TL_IA8 = 0,
  GX_TL_RGB565 = 1,
  GX_TL_RGB5A3 = 2,
};

namespace kestrel::gfx {

// The palette formats: their texels index a TLUT.
constexpr bool is_indexed(uint32_t format) {
  return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

// The printed name, or empty for a value the formatter shows by number
// (the palette formats C4, C8 and C14X2 among them).
std::string_view gx_tex_fmt_name(uint32_t format);
std::string_view gx_tlut_fmt_name(uint32_t format);

// The texture format whose texels share the palette entries' layout
// (IA8, RGB565, RGB5A3). Palette formats come from guest registers: a value
// without a name logs an error and gives nothing, it never aborts.
std::optional<GXTexFmt> tlut_texture_format(GXTlutFmt format);

}  // namespace kestrel::gfx

template <>
struct fmt::formatter<GXTexFmt> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(GXTexFmt value, Ctx& ctx) const {
    const std::string_view name = kestrel::gfx::gx_tex_fmt_name(value);
    if (!name.empty()) return fmt::formatter<std::string_view>::format(name, ctx);
    const std::string text = fmt::format("GXTexFmt({})", static_cast<uint32_t>(value));
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

template <>
struct fmt::formatter<GXTlutFmt> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(GXTlutFmt value, Ctx& ctx) const {
    const std::string_view name = kestrel::gfx::gx_tlut_fmt_name(value);
    if (!name.empty()) return fmt::formatter<std::string_view>::format(name, ctx);
    const std::string text = fmt::format("GXTlutFmt({})", static_cast<uint32_t>(value));
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
