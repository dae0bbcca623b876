/*
 * Translates numeric GX render state into the WebGPU enums, write masks and integer depth bias
 * that a pipeline descriptor takes. The functions keep no state and depend only on their
 * arguments. A value with no WebGPU counterpart yields a valid fallback while a message goes into
 * the caller's `error` string, so callers have to check that string before using the results.
 * Depth comparisons come out reversed, which the caller matches by negating the depth bias.
 */
#include "kestrel/gfx/pipeline/pipeline_state_mapping.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

namespace kestrel::gfx {
namespace {

// Keeps the first message only, so one string can be passed through several mappings and still
// name the earliest problem. It has to start out empty.
template <typename... Args>
void fail(std::string& error, fmt::format_string<Args...> format, Args&&... args) {
  if (error.empty()) error = fmt::format(format, std::forward<Args>(args)...);
}

}  // namespace

WGPUCompareFunction map_depth_compare(uint32_t gxCompare, std::string& error) {
  // Indexed by the GX value. The ordering tests swap direction: 1 gives Greater and 4 gives Less.
  // Never, Equal, NotEqual and Always mean the same either way.
  static constexpr WGPUCompareFunction kReversed[8] = {
      WGPUCompareFunction_Never,   WGPUCompareFunction_Greater,  WGPUCompareFunction_Equal,
      WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less, WGPUCompareFunction_NotEqual,
      WGPUCompareFunction_LessEqual, WGPUCompareFunction_Always};
  if (gxCompare < 8) return kReversed[gxCompare];
  fail(error, "invalid depth fn {}", gxCompare);
  return WGPUCompareFunction_Always;
}

WGPUBlendFactor map_blend_factor(uint32_t gxFactor, bool destination, std::string& error) {
  switch (gxFactor) {
    case 0: return WGPUBlendFactor_Zero;
    case 1: return WGPUBlendFactor_One;
    // Factors 2 and 3 name the colour of the opposite side: as a source factor 2 reads the
    // destination, as a destination factor it reads the source.
    case 2: return destination ? WGPUBlendFactor_Src : WGPUBlendFactor_Dst;
    case 3: return destination ? WGPUBlendFactor_OneMinusSrc : WGPUBlendFactor_OneMinusDst;
    case 4: return WGPUBlendFactor_SrcAlpha;
    case 5: return WGPUBlendFactor_OneMinusSrcAlpha;
    case 6: return WGPUBlendFactor_DstAlpha;
    case 7: return WGPUBlendFactor_OneMinusDstAlpha;
    default: fail(error, "invalid blend factor {}", gxFactor); return WGPUBlendFactor_Zero;
  }
}

WGPUBlendState map_blend_state(uint32_t mode, uint32_t srcFactor, uint32_t dstFactor, uint32_t logicOp,
                               int32_t dstAlpha, bool dualSource, std::string& error) {
  // Source times one plus destination times zero, a plain overwrite. Modes and logic ops that
  // leave it alone therefore replace the target's colour.
  WGPUBlendComponent color{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  switch (mode) {
    case 0: break;
    case 1:
      color.srcFactor = map_blend_factor(srcFactor, false, error);
      color.dstFactor = map_blend_factor(dstFactor, true, error);
      break;
    case 2:
      // Only logic ops expressible as blend factors are supported: 0 multiplies both sides by
      // zero, and 5 keeps the destination unchanged.
      if (logicOp == 0) {  // clear
        color.srcFactor = WGPUBlendFactor_Zero;
      } else if (logicOp == 5) {  // no-op
        color.srcFactor = WGPUBlendFactor_Zero;
        color.dstFactor = WGPUBlendFactor_One;
      } else if (logicOp != 3) {  // copy is the default
        fail(error, "unsupported logic op {}", logicOp);
      }
      break;
    // Computes destination minus source: 0.75 in the target and 0.25 from the shader leave 0.5.
    case 3: color = {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One}; break;
    default: fail(error, "unsupported blend mode {}", mode); break;
  }
  // Has to follow the mode switch, which sets the factors. Colour then blends by the second
  // output's alpha, leaving the first output's alpha to be written to the target.
  if (dualSource) {
    for (WGPUBlendFactor* f : {&color.srcFactor, &color.dstFactor}) {
      if (*f == WGPUBlendFactor_SrcAlpha) *f = WGPUBlendFactor_Src1Alpha;
      if (*f == WGPUBlendFactor_OneMinusSrcAlpha) *f = WGPUBlendFactor_OneMinusSrc1Alpha;
    }
  }
  // With a constant alpha the target receives the shader's alpha times the blend constant, and the
  // old destination alpha is dropped.
  const WGPUBlendComponent alpha =
      dstAlpha == -1 ? color
                     : WGPUBlendComponent{WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  return {color, alpha};
}

WGPUColorWriteMask map_write_mask(bool color, bool alpha) {
  WGPUColorWriteMask mask = WGPUColorWriteMask_None;
  if (color) mask |= WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  if (alpha) mask |= WGPUColorWriteMask_Alpha;
  return mask;
}

WGPUCullMode map_cull_mode(uint32_t gxCullMode, std::string& error) {
  switch (gxCullMode) {
    case 0: return WGPUCullMode_None;
    case 1: return WGPUCullMode_Front;
    case 2: return WGPUCullMode_Back;
    // WebGPU cannot cull both faces at once, so 3 and above are errors.
    default: fail(error, "unsupported cull mode {}", gxCullMode); return WGPUCullMode_None;
  }
}

int32_t depth_bias_to_int(float bias) {
  // Comes first because NaN passes through the clamp and converting it to an integer is undefined.
  if (std::isnan(bias)) return 0;
  // Rounds away from zero so that a small bias is not lost: 0.2 becomes 1 and -0.2 becomes -1.
  const double rounded = bias < 0 ? std::floor(double(bias)) : std::ceil(double(bias));
  // Clamped as double, which holds both 32-bit limits exactly; float would round the upper one out
  // of range.
  return int32_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));  // a cached key may hold anything
}

}  // namespace kestrel::gfx
