/*
 * Gives the byte size and component count of directly stored vertex attributes, and turns the
 * console enumerations into text. The lookups lean on the numbering: attributes below GX_VA_POS
 * are matrix indices, and colours are split off first because their type number names a whole
 * packed format. Size times count is the stored size, so an XYZ position in GX_S16 takes 2 * 3 = 6
 * bytes. The formatters feed the fmt specialisations, and through them the fatal messages here.
 */
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/vertex_attr.h"


namespace kestrel::gx {
namespace {

bool is_color(GXAttr attr) { return attr == GX_VA_CLR0 || attr == GX_VA_CLR1; }

}  // namespace

uint8_t comp_type_size(GXAttr attr, GXCompType type) {
  if (attr < GX_VA_POS) return 1;  // matrix indices are always one byte
  // This must precede the table reads: a reserved type would index past the end of either table.
  if (comp_type_reserved(attr, type)) return 4;
  if (is_color(attr)) {
    static constexpr uint8_t kColorBytes[] = {2, 3, 4, 2, 3, 4};
    return kColorBytes[type];
  }
  static constexpr uint8_t kBytes[] = {1, 1, 2, 2, 4};
  return kBytes[type];
}

bool comp_type_reserved(GXAttr attr, GXCompType type) {
  if (attr < GX_VA_POS) return false;
  // The limit depends on the attribute: type 5 is GX_RGBA8 for a colour but reserved for a
  // position.
  return type > (is_color(attr) ? GX_RGBA8 : GX_F32);
}

uint8_t comp_cnt_count(GXAttr attr, GXCompCnt cnt) {
  // A colour's count is ignored, since its type alone fixes the packed size.
  if (attr < GX_VA_POS || is_color(attr)) return 1;
  if (attr == GX_VA_POS && cnt <= GX_POS_XYZ) return cnt == GX_POS_XY ? 2 : 3;
  // Both NBT forms hold three vectors of three components, hence 9.
  if (attr == GX_VA_NRM && cnt <= GX_NRM_NBT3) return cnt == GX_NRM_XYZ ? 3 : 9;
  if (attr >= GX_VA_TEX0 && attr <= GX_VA_TEX7 && cnt <= GX_TEX_ST) return cnt == GX_TEX_S ? 1 : 2;
  // Array attributes, GX_VA_NBT and GX_VA_NULL end here too, as do counts too large for their
  // attribute. No return follows, so the function relies on Log.fatal not coming back.
  Log.fatal("comp_cnt_count: Unsupported attr/cnt {} {}", attr, cnt);
}

uint8_t color_channel_index(GXChannelID id) {
  switch (id) {
    case GX_COLOR0:
    case GX_ALPHA0:
    case GX_COLOR0A0:
      return 0;
    case GX_COLOR1:
    case GX_ALPHA1:
    case GX_COLOR1A1:
      return 1;
    default:
      Log.fatal("unimplemented color channel {}", id);
  }
}

std::string format_GXAttr(GXAttr value) {
  // Relies on consecutive numbering: GX_VA_TEX3MTXIDX is 4, and 4 - 1 prints 3.
  if (value >= GX_VA_TEX0MTXIDX && value <= GX_VA_TEX7MTXIDX)
    return fmt::format("GX_VA_TEX{}MTXIDX", value - GX_VA_TEX0MTXIDX);
  if (value >= GX_VA_TEX0 && value <= GX_VA_TEX7) return fmt::format("GX_VA_TEX{}", value - GX_VA_TEX0);
  switch (value) {
    case GX_VA_PNMTXIDX: return "GX_VA_PNMTXIDX";
    case GX_VA_POS: return "GX_VA_POS";
    case GX_VA_NRM: return "GX_VA_NRM";
    case GX_VA_CLR0: return "GX_VA_CLR0";
    case GX_VA_CLR1: return "GX_VA_CLR1";
    case GX_POS_MTX_ARRAY: return "GX_POS_MTX_ARRAY";
    case GX_NRM_MTX_ARRAY: return "GX_NRM_MTX_ARRAY";
    case GX_TEX_MTX_ARRAY: return "GX_TEX_MTX_ARRAY";
    case GX_LIGHT_ARRAY: return "GX_LIGHT_ARRAY";
    case GX_VA_NBT: return "GX_VA_NBT";
    case GX_VA_NULL: return "GX_VA_NULL";
    default: return fmt::format("GXAttr({})", static_cast<uint32_t>(value));
  }
}

std::string format_GXCompType(GXCompType value) {
  // The value alone doesn't tell whether it belongs to a colour, so both readings are printed; 5
  // has only the colour one.
  static constexpr const char* kNames[] = {"GX_U8|GX_RGB565", "GX_S8|GX_RGB8",   "GX_U16|GX_RGBX8",
                                           "GX_S16|GX_RGBA4", "GX_F32|GX_RGBA6", "GX_RGBA8"};
  if (value < std::size(kNames)) return kNames[value];
  return fmt::format("GXCompType({})", static_cast<uint32_t>(value));
}

std::string format_GXCompCnt(GXCompCnt value) {
  static constexpr const char* kNames[] = {"GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S",
                                           "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST",
                                           "GX_NRM_NBT3"};
  if (value < std::size(kNames)) return kNames[value];
  return fmt::format("GXCompCnt({})", static_cast<uint32_t>(value));
}

std::string format_GXChannelID(GXChannelID value) {
  static constexpr const char* kNames[] = {"GX_COLOR0",     "GX_COLOR1",   "GX_ALPHA0",
                                           "GX_ALPHA1",     "GX_COLOR0A0", "GX_COLOR1A1",
                                           "GX_COLOR_ZERO", "GX_ALPHA_BUMP", "GX_ALPHA_BUMPN"};
  if (value < std::size(kNames)) return kNames[value];
  // This value is 255, far outside the table, so it needs its own test.
  if (value == GX_COLOR_NULL) return "GX_COLOR_NULL";
  return fmt::format("GXChannelID({})", static_cast<uint32_t>(value));
}

std::string format_GXAttrType(GXAttrType value) {
  static constexpr const char* kNames[] = {"GX_NONE", "GX_DIRECT", "GX_INDEX8", "GX_INDEX16"};
  if (value < std::size(kNames)) return kNames[value];
  return fmt::format("GXAttrType({})", static_cast<uint32_t>(value));
}

}  // namespace kestrel::gx
