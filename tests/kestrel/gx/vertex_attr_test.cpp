#include "kestrel/gx/vertex_attr.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using kestrel::gx::color_channel_index;
using kestrel::gx::comp_cnt_count;
using kestrel::gx::comp_type_reserved;
using kestrel::gx::comp_type_size;

// Catches a wrong byte size in any row of the attribute/type table, including
// matrix indices ignoring the type and colours counting whole packed pixels.
TEST(GxVertexAttr, ComponentSizes) {
  const std::tuple<GXAttr, uint32_t, int> cases[] = {
      {GX_VA_PNMTXIDX, 200, 1}, {GX_VA_TEX7MTXIDX, 4, 1}, {GX_VA_POS, GX_U8, 1},
      {GX_VA_POS, GX_S8, 1},    {GX_VA_POS, GX_U16, 2},   {GX_VA_NRM, GX_S16, 2},
      {GX_VA_TEX3, GX_F32, 4},  {GX_VA_CLR0, GX_RGB565, 2}, {GX_VA_CLR0, GX_RGB8, 3},
      {GX_VA_CLR1, GX_RGBX8, 4}, {GX_VA_CLR1, GX_RGBA4, 2}, {GX_VA_CLR0, GX_RGBA6, 3},
      {GX_VA_CLR0, GX_RGBA8, 4},
  };
  for (const auto& [attr, type, bytes] : cases)
    EXPECT_EQ(comp_type_size(attr, static_cast<GXCompType>(type)), bytes) << attr << " " << type;
}

// Catches a wrong component count, normals with NBT3 counted apart from NBT,
// or colours and matrix indices consulting the count.
TEST(GxVertexAttr, ComponentCounts) {
  const std::tuple<GXAttr, uint32_t, int> cases[] = {
      {GX_VA_PNMTXIDX, 9, 1}, {GX_VA_TEX0MTXIDX, 0, 1}, {GX_VA_CLR1, 7, 1},
      {GX_VA_POS, 0, 2},      {GX_VA_POS, 1, 3},        {GX_VA_NRM, 0, 3},
      {GX_VA_NRM, 1, 9},      {GX_VA_NRM, 2, 9},        {GX_VA_TEX0, 0, 1},
      {GX_VA_TEX7, 1, 2},
  };
  for (const auto& [attr, cnt, count] : cases)
    EXPECT_EQ(comp_cnt_count(attr, static_cast<GXCompCnt>(cnt)), count) << attr << " " << cnt;
}

// Catches a channel mapped to the wrong rasterised colour.
TEST(GxVertexAttr, ColorChannelIndex) {
  EXPECT_EQ(color_channel_index(GX_COLOR0), 0);
  EXPECT_EQ(color_channel_index(GX_ALPHA0), 0);
  EXPECT_EQ(color_channel_index(GX_COLOR0A0), 0);
  EXPECT_EQ(color_channel_index(GX_COLOR1), 1);
  EXPECT_EQ(color_channel_index(GX_ALPHA1), 1);
  EXPECT_EQ(color_channel_index(GX_COLOR1A1), 1);
}

// Catches an invalid vertex format being substituted instead of aborting, or
// a message that names the values wrongly. Reserved component types are
// data a game can write: they are reported as reserved and sized as the
// splitter sizes them (four bytes), never fatal.
TEST(GxVertexAttrDeathTest, InvalidFormatsAreFatal) {
  const struct {
    GXAttr attr;
    uint32_t type;
    bool reserved;
    uint8_t size;
  } types[] = {{GX_VA_POS, 4, false, 4}, {GX_VA_POS, 5, true, 4}, {GX_VA_NRM, 7, true, 4}, {GX_VA_TEX3, 5, true, 4},
               {GX_VA_TEX3, 1, false, 1}, {GX_VA_CLR0, 5, false, 4}, {GX_VA_CLR1, 6, true, 4},
               {GX_VA_CLR0, 3, false, 2}, {GX_VA_PNMTXIDX, 7, false, 1}};
  for (const auto& t : types) {
    EXPECT_EQ(comp_type_reserved(t.attr, static_cast<GXCompType>(t.type)), t.reserved) << t.attr << " " << t.type;
    EXPECT_EQ(comp_type_size(t.attr, static_cast<GXCompType>(t.type)), t.size) << t.attr << " " << t.type;
  }
  EXPECT_DEATH(comp_cnt_count(GX_VA_NBT, GX_POS_XY),
               "comp_cnt_count: Unsupported attr/cnt GX_VA_NBT "
               "GX_POS_XY\\|GX_NRM_XYZ\\|GX_CLR_RGB\\|GX_TEX_S");
  EXPECT_DEATH(comp_cnt_count(GX_VA_TEX0, GX_NRM_NBT3), "Unsupported attr/cnt GX_VA_TEX0 GX_NRM_NBT3");
  EXPECT_DEATH(comp_cnt_count(GX_VA_POS, GX_NRM_NBT3), "Unsupported attr/cnt GX_VA_POS");
  EXPECT_DEATH(color_channel_index(GX_COLOR_ZERO), "unimplemented color channel GX_COLOR_ZERO");
  EXPECT_DEATH(color_channel_index(static_cast<GXChannelID>(9)), "unimplemented color channel GXChannelID\\(9\\)");
}

// Catches wrong printed names, a missing fall-back, or formatter specs ignored.
TEST(GxVertexAttr, Formatters) {
  EXPECT_EQ(fmt::format("{}", GX_VA_PNMTXIDX), "GX_VA_PNMTXIDX");
  EXPECT_EQ(fmt::format("{}", GX_VA_TEX5MTXIDX), "GX_VA_TEX5MTXIDX");
  EXPECT_EQ(fmt::format("{}", GX_VA_TEX7), "GX_VA_TEX7");
  EXPECT_EQ(fmt::format("{}", GX_LIGHT_ARRAY), "GX_LIGHT_ARRAY");
  EXPECT_EQ(fmt::format("{}", GX_VA_NULL), "GX_VA_NULL");
  EXPECT_EQ(fmt::format("{}", static_cast<GXAttr>(30)), "GXAttr(30)");
  EXPECT_EQ(fmt::format("{:>20}", static_cast<GXAttr>(30)), "          GXAttr(30)");
  EXPECT_EQ(fmt::format("{:*<{}}", static_cast<GXAttr>(30), 12), "GXAttr(30)**");
  EXPECT_EQ(fmt::format("{}", GX_S16), "GX_S16|GX_RGBA4");
  EXPECT_EQ(fmt::format("{}", GX_RGBA8), "GX_RGBA8");
  EXPECT_EQ(fmt::format("{}", static_cast<GXCompType>(6)), "GXCompType(6)");
  EXPECT_EQ(fmt::format("{}", GX_POS_XYZ), "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST");
  EXPECT_EQ(fmt::format("{}", GX_NRM_NBT3), "GX_NRM_NBT3");
  EXPECT_EQ(fmt::format("{}", static_cast<GXCompCnt>(3)), "GXCompCnt(3)");
  EXPECT_EQ(fmt::format("{}", GX_ALPHA_BUMPN), "GX_ALPHA_BUMPN");
  EXPECT_EQ(fmt::format("{}", GX_COLOR_NULL), "GX_COLOR_NULL");
  EXPECT_EQ(fmt::format("{}", static_cast<GXChannelID>(254)), "GXChannelID(254)");
}

}  // namespace
