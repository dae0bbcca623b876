/*
 * Condenses the global GX state into the record that identifies a draw's pipeline.
 * populate_pipeline_config resets the record, then fills the vertex attributes, the shader stages
 * and the fixed-function state in turn; the alpha-to-coverage decision comes last because it reads
 * the alpha test already copied. State that cannot affect the draw is left at its default or
 * mapped to one form, so that draws differing only there share a key. The functions read g_gxState
 * without locking, so it must not change during a call.
 */
#include "kestrel/gfx/pipeline/pipeline_config.h"

#include <algorithm>

#include "kestrel/gfx/library_config.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {
namespace {

constexpr uint32_t kCompareNever = 0;
constexpr uint32_t kCompareGreater = 4;
constexpr uint32_t kCompareGreaterEqual = 6;
constexpr uint32_t kCompareAlways = 7;
constexpr uint32_t kBlendZero = 0, kBlendOne = 1, kBlendDstAlpha = 6, kBlendInvDstAlpha = 7;
constexpr uint32_t kPixelFormatRGBA6Z24 = 1;  // the only EFB format with alpha

// Offsets accumulate in attribute order, and an indexed attribute takes up only its index bytes. A
// 16-bit position index followed by an 8-bit index for each of three normals occupies 2 + 3 bytes,
// so the next attribute starts at offset 5.
void fill_attributes(ShaderConfig& sc, uint32_t format) {
  const GXState& g = g_gxState;
  uint8_t offset = 0;
  for (uint32_t a = GX_VA_PNMTXIDX; a <= GX_VA_TEX7; ++a) {
    const auto type = static_cast<GXAttrType>(g.vtxDesc[a]);
    if (type == GX_NONE) continue;
    const auto attr = static_cast<GXAttr>(a);
    const VtxAttrFmt& fmt = g.vtxFmts[format][a];
    VertexAttrConfig& out = sc.attrs[a];
    out.attrType = static_cast<uint8_t>(type);
    out.compCount = comp_cnt_count(attr, static_cast<GXCompCnt>(fmt.compCnt));
    out.compType = static_cast<uint8_t>(fmt.compType);
    out.offset = offset;
    out.frac = fmt.frac;
    out.nbt3 = attr == GX_VA_NRM && fmt.compCnt == GX_NRM_NBT3;
    // Direct attributes keep these zeros, so array settings left from other draws stay out of
    // their key. The explicit 0 matters for arrayLittleEndian, whose struct default is 1.
    out.arrayStride = 0;
    out.arrayLittleEndian = 0;
    uint8_t size = 0;
    switch (type) {
      case GX_DIRECT:
        size = static_cast<uint8_t>(comp_type_size(attr, static_cast<GXCompType>(fmt.compType)) * out.compCount);
        break;
      case GX_INDEX8:
      case GX_INDEX16:
        out.arrayStride = g.arrays[a].stride;
        out.arrayLittleEndian = g.arrays[a].littleEndian;
        size = static_cast<uint8_t>((type == GX_INDEX8 ? 1 : 2) * (out.nbt3 ? 3 : 1));
        break;
      default:
        Log.fatal("populate_pipeline_config: Invalid vertex type {}", type);
    }
    offset = static_cast<uint8_t>(offset + size);
  }
  sc.vertexSize = offset;
}

// The gen-mode counts can exceed the configuration's arrays (texgens up to 15,
// indirect stages up to 7): the extra stages are never copied.
void fill_stages(ShaderConfig& sc) {
  const GXState& g = g_gxState;
  std::copy(std::begin(g.swapTables), std::end(g.swapTables), sc.swapTables);
  sc.numTevStages = std::min<uint32_t>(g.numTevStages, 16);
  std::copy_n(g.tevStages, sc.numTevStages, sc.tevStages);
  sc.numIndStages = std::min<uint32_t>(g.numIndStages, 4);
  std::copy_n(g.indStages, sc.numIndStages, sc.indStages);
  for (int c = 0; c < 4; ++c) {
    // An unlit channel contributes only its material source; copying its unused light settings
    // would split one pipeline into several keys.
    if (g.channels[c].lightingEnabled) {
      sc.channels[c] = g.channels[c];
    } else {
      sc.channels[c].matSrc = g.channels[c].matSrc;
    }
  }
  std::copy_n(g.texGens, std::min<uint32_t>(g.numTexGens, 8), sc.texGens);
  // When both comparisons always pass, the reference values have no effect. Draws with references
  // 10 and 200 then get the same bytes.
  if (g.alphaCompare.comp0 != kCompareAlways || g.alphaCompare.comp1 != kCompareAlways)
    sc.alphaCompare = g.alphaCompare;
}

// Without EFB alpha, destination alpha reads as one.
uint32_t without_dst_alpha(uint32_t factor) {
  if (factor == kBlendDstAlpha) return kBlendOne;
  if (factor == kBlendInvDstAlpha) return kBlendZero;
  return factor;
}

void fill_pipeline_state(PipelineConfig& config, uint32_t primitiveClass) {
  const GXState& g = g_gxState;
  config.cullMode = primitiveClass == 0 ? g.cullMode : 0;
  // Cull mode 1 takes its bias and slope from elements 2 and 3, the other modes from 0 and 1.
  // Element 4, the clamp, is shared.
  const int pair = config.cullMode == 1 ? 2 : 0;
  config.depthBias = g.depthBias[pair];
  config.depthBiasSlope = g.depthBias[pair + 1];
  config.depthBiasClamp = g.depthBias[4];
  const bool efbAlpha = g.efbPixelFormat == kPixelFormatRGBA6Z24;
  config.alphaUpdate = g.alphaUpdate && efbAlpha;
  // Without EFB alpha, factor 6 becomes 1 and factor 7 becomes 0, so a draw using destination
  // alpha shares its key with one using the constant.
  config.blendSrcFactor = efbAlpha ? g.blendSrcFactor : without_dst_alpha(g.blendSrcFactor);
  config.blendDstFactor = efbAlpha ? g.blendDstFactor : without_dst_alpha(g.blendDstFactor);
  config.depthFunc = g.depthFunc;
  config.blendMode = g.blendMode;
  config.logicOp = g.logicOp;
  config.depthTest = g.depthTest;
  config.depthUpdate = g.depthUpdate;
  config.colorUpdate = g.colorUpdate;
  config.dstAlpha = config.alphaUpdate ? g.dstAlpha : -1;
}

}  // namespace

uint32_t primitive_class_of(uint32_t primitive) {
  switch (primitive) {
    case GX_DRAW_LINES: return 1;
    case GX_DRAW_LINE_STRIP: return 2;
    case GX_DRAW_POINTS: return 3;
    default: return 0;
  }
}

void populate_pipeline_config(PipelineConfig& config, uint32_t primitive, uint32_t format) {
  const GXState& g = g_gxState;
  // Starting from the defaults matters because the helpers skip absent attributes and unused
  // stages; values left from an earlier draw would otherwise enter the key.
  config = PipelineConfig{};
  ShaderConfig& sc = config.shaderConfig;
  sc.fogType = static_cast<uint8_t>(g.fogType);
  if (g.fogRangeEnabled) sc.flags |= ShaderFlag_FogRangeAdjust;
  fill_attributes(sc, format & 7);
  const uint32_t primitiveClass = primitive_class_of(primitive);
  sc.flags |= static_cast<uint8_t>(primitiveClass);
  fill_stages(sc);
  if (primitiveClass == 0 && g.zFreeze) sc.flags |= ShaderFlag_ZFreeze;
  fill_pipeline_state(config, primitiveClass);
  sc.alphaToCoverage =
      alpha_to_coverage() && primitiveClass == 0 && alpha_to_coverage_threshold(sc.alphaCompare) >= 0.0f;
}

// One of the two comparisons must be neutral, that is "always" when they are joined by AND (op 0)
// or "never" when joined by OR (op 1), so that the other alone decides. That one must be "greater"
// or "greater or equal".
float alpha_to_coverage_threshold(const AlphaCompareConfig& compare) {
  uint32_t neutral;
  if (compare.op == 0) {
    neutral = kCompareAlways;
  } else if (compare.op == 1) {
    neutral = kCompareNever;
  } else {
    return -1.0f;
  }
  uint32_t comp, ref;
  if (compare.comp1 == neutral) {
    comp = compare.comp0, ref = compare.ref0;
  } else if (compare.comp0 == neutral) {
    comp = compare.comp1, ref = compare.ref1;
  } else {
    return -1.0f;
  }
  float threshold;
  // The half step puts the threshold between two 8-bit alpha values. "Greater than 127" and "at
  // least 128" both give 127.5 / 255 = 0.5.
  if (comp == kCompareGreater) {
    threshold = (float(ref) + 0.5f) / 255.0f;
  } else if (comp == kCompareGreaterEqual) {
    threshold = (float(ref) - 0.5f) / 255.0f;
  } else {
    return -1.0f;
  }
  // Tests that pass or fail for every alpha drop out here: "at least 0" gives a negative threshold
  // and "greater than 255" one above 1.
  return threshold > 0.0f && threshold < 1.0f ? threshold : -1.0f;
}

}  // namespace kestrel::gx
