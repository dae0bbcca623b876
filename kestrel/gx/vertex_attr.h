#pragma once
// The console's vertex enumerations, with the console SDK's names and numbers
// (global, as the SDK declares them), their size lookups and fmt formatters.
// Console side of the GX boundary: no WebGPU here. Pure; safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

enum GXAttr : uint32_t {
  GX_VA_PNMTXIDX = 0,
  GX_VA_TEX0MTXIDX = 1,
  GX_VA_TEX1MTXIDX = 2,
  GX_VA_TEX2MTXIDX = 3,
  GX_VA_TEX3MTXIDX = 4,
  GX_VA_TEX4MTXIDX = 5,
  GX_VA_TEX5MTXIDX = 6,
  GX_VA_TEX6MTXIDX = 7,
  GX_VA_TEX7MTXIDX = 8,
  GX_VA_POS = 9,
  GX_VA_NRM = 10,
  GX_VA_CLR0 = 11,
  GX_VA_CLR1 = 12,
  GX_VA_TEX0 = 13,
  GX_VA_TEX1 = 14,
  GX_VA_TEX2 = 15,
  GX_VA_TEX3 = 16,
  GX_VA_TEX4 = 17,
  GX_VA_TEX5 = 18,
  GX_VA_TEX6 = 19,
  GX_VA_TEX7 = 20,
  GX_POS_MTX_ARRAY = 21,
  GX_NRM_MTX_ARRAY = 22,
  GX_TEX_MTX_ARRAY = 23,
  GX_LIGHT_ARRAY = 24,
  GX_VA_NBT = 25,
  GX_VA_MAX_ATTR = 26,
  GX_VA_NULL = 255,
};

// One number serves as the component type of positions, normals and texture
// coordinates and as the colour format of colours.
enum GXCompType : uint32_t {
  GX_U8 = 0,
  GX_S8 = 1,
  GX_U16 = 2,
  GX_S16 = 3,
  GX_F32 = 4,
  GX_RGB565 = 0,
  GX_RGB8 = 1,
  GX_RGBX8 = 2,
  GX_RGBA4 = 3,
  GX_RGBA6 = 4,
  GX_RGBA8 = 5,
};

enum GXCompCnt : uint32_t {
  GX_POS_XY = 0,
  GX_POS_XYZ = 1,
  GX_NRM_XYZ = 0,
  GX_NRM_NBT = 1,
  GX_NRM_NBT3 = 2,
  GX_CLR_RGB = 0,
  GX_CLR_RGBA = 1,
  GX_TEX_S = 0,
  GX_TEX_ST = 1,
};

// How a vertex carries an attribute (the vertex descriptor's entries).
enum GXAttrType : uint32_t {
  GX_NONE = 0,
  GX_DIRECT = 1,
  GX_INDEX8 = 2,
  GX_INDEX16 = 3,
};

enum GXChannelID : uint32_t {
  GX_COLOR0 = 0,
  GX_COLOR1 = 1,
  GX_ALPHA0 = 2,
  GX_ALPHA1 = 3,
  GX_COLOR0A0 = 4,
  GX_COLOR1A1 = 5,
  GX_COLOR_ZERO = 6,
  GX_ALPHA_BUMP = 7,
  GX_ALPHA_BUMPN = 8,
  GX_COLOR_NULL = 255,
};

namespace kestrel::gx {

// Bytes of one component of a directly stored attribute (a packed colour is
// one component). A reserved type takes four bytes, as the command FIFO's
// splitter sizes it, so a stream stays in step across such a draw.
uint8_t comp_type_size(GXAttr attr, GXCompType type);
// Types past GX_F32 (positions, normals, texture coordinates) and past
// GX_RGBA8 (colours) are reserved: nothing can be drawn from them.
bool comp_type_reserved(GXAttr attr, GXCompType type);
// Components of a directly stored attribute (attributes 0 to 20 only). Fatal
// for anything outside the console's formats.
uint8_t comp_cnt_count(GXAttr attr, GXCompCnt cnt);
// 0 or 1: which rasterised colour a channel addresses; fatal for the zero,
// bump and null channels, which callers filter out first.
uint8_t color_channel_index(GXChannelID id);

// The printed names, with "GXAttr(30)"-style text for unknown values.
std::string format_GXAttr(GXAttr value);
std::string format_GXCompType(GXCompType value);
std::string format_GXCompCnt(GXCompCnt value);
std::string format_GXChannelID(GXChannelID value);
std::string format_GXAttrType(GXAttrType value);

}  // namespace kestrel::gx

// Formatted like strings: fill, alignment and (dynamic) width apply.
template <>
struct fmt::formatter<GXAttr> : fmt::formatter<std::string_view> {
  auto format(GXAttr v, format_context& ctx) const {
    return formatter<std::string_view>::format(kestrel::gx::format_GXAttr(v), ctx);
  }
};
template <>
struct fmt::formatter<GXCompType> : fmt::formatter<std::string_view> {
  auto format(GXCompType v, format_context& ctx) const {
    return formatter<std::string_view>::format(kestrel::gx::format_GXCompType(v), ctx);
  }
};
template <>
struct fmt::formatter<GXCompCnt> : fmt::formatter<std::string_view> {
  auto format(GXCompCnt v, format_context& ctx) const {
    return formatter<std::string_view>::format(kestrel::gx::format_GXCompCnt(v), ctx);
  }
};
template <>
struct fmt::formatter<GXChannelID> : fmt::formatter<std::string_view> {
  auto format(GXChannelID v, format_context& ctx) const {
    return formatter<std::string_view>::format(kestrel::gx::format_GXChannelID(v), ctx);
  }
};
template <>
struct fmt::formatter<GXAttrType> : fmt::formatter<std::string_view> {
  auto format(GXAttrType v, format_context& ctx) const {
    return formatter<std::string_view>::format(kestrel::gx::format_GXAttrType(v), ctx);
  }
};
