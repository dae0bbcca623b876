// The fragment stage's texture environment: indirect lookups and per-stage
// indirect coordinates, texture samples (all before the first stage), then one
// colour and one alpha statement per TEV stage. TEV registers hold 8-bit
// values on the console; a register read as input a, b or c is wrapped to
// them unless the stage that last wrote it clamped.
#include "kestrel/gfx/pipeline/shader_gen_state.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gfx::shader_gen {
namespace {

// The index order is shared: `outReg`, the clamp flags in `g`, the register mask bits and, once
// halved, colour inputs 0-7 all count prev as 0 and tevreg0 to tevreg2 as 1 to 3.
constexpr const char* kRegNames[] = {"prev", "tevreg0", "tevreg1", "tevreg2"};

const char* reg_name(Gen& g, uint32_t reg) {
  if (reg < 4) return kRegNames[reg];
  g.fail("invalid tev output register {}", reg);
  return "prev";
}

char swap_component(uint32_t selector) { return selector < 4 ? "rgba"[selector] : '?'; }

// A selector outside 0-3 (a damaged cached key) would print as "?".
const gx::SwapTable& swap_table(Gen& g, uint32_t index) {
  if (index >= 4) {
    g.fail("invalid swap table {}", index);
    index = 0;
  }
  const gx::SwapTable& t = g.config.swapTables[index];
  if (t.red > 3 || t.green > 3 || t.blue > 3 || t.alpha > 3) g.fail("invalid swap table {} selectors", index);
  return t;
}

std::string swizzle_rgb(const gx::SwapTable& t) {
  return {swap_component(t.red), swap_component(t.green), swap_component(t.blue)};
}

// Must agree with the texture cases of tev_color_arg (8 and 9) and tev_alpha_arg (4): they name
// `sampled{n}`, which emit_indirect_and_samples declares only when this returns true. Without a
// texture map those cases give constant ones and need no sample.
bool reads_texture(const gx::TevStageConfig& s) {
  if (s.texMap == kNone) return false;
  for (uint32_t in : s.colorIn)
    if (in == 8 || in == 9) return true;
  for (uint32_t in : s.alphaIn)
    if (in == 4) return true;
  return false;
}

// Bump alpha: a component of the stage's indirect coordinate, cut to the
// indirect format's bits.
std::string bump_alpha_expr(Gen& g, uint32_t n, const gx::TevStageConfig& s) {
  // An enabled stage's text names `t_IndTexCoord`, which exists only if emit_indirect_lookup ran
  // for it, so `indStageMask` must also cover indirect stages used for bump alpha alone.
  if (s.indStage >= g.config.numIndStages || s.indAlpha == 0) return "0.0";
  if (s.indAlpha > 3) g.fail("invalid indTexAlphaSel {} for stage {}", s.indAlpha, n);
  static constexpr uint32_t kMask[] = {0xF8, 0xE0, 0xF0, 0xF8};
  if (s.indFormat > 3) g.fail("invalid indirect format {} for stage {}", s.indFormat, n);
  // The coordinate already spans 0 to 255, so it is truncated, masked and divided back. With
  // format 0, 183 & 0xF8 is 176, giving about 0.69. The `& 3` on both subscripts keeps them in
  // bounds after a reported failure.
  return fmt::format("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)", s.indStage, "?xyz"[s.indAlpha & 3],
                     kMask[s.indFormat & 3]);
}

// The rasterised colour of the stage as `vec3` (colour) or a scalar (alpha),
// with the zero, bump and normalised bump channels.
std::string rasterised(Gen& g, uint32_t n, const gx::TevStageConfig& s, bool alphaOnly, bool vec3) {
  const uint32_t ch = s.channel;
  const char* zero = vec3 ? "vec3f(0.0)" : "0.0";
  if (ch == kNone || ch == GX_COLOR_ZERO) return zero;
  if (ch == GX_ALPHA_BUMP || ch == GX_ALPHA_BUMPN) {
    std::string bump = bump_alpha_expr(g, n, s);
    if (ch == GX_ALPHA_BUMPN) bump = fmt::format("({} * (255.0 / 248.0))", bump);
    return vec3 ? fmt::format("vec3f({})", bump) : bump;
  }
  // This range test has to follow the zero and bump tests, because those channel ids are numbered
  // above GX_COLOR1A1 and would be rejected here.
  if (ch > GX_COLOR1A1) {
    g.fail("unimplemented color channel {}", static_cast<GXChannelID>(ch));
    return zero;
  }
  const uint32_t index = gx::color_channel_index(static_cast<GXChannelID>(ch));
  const gx::SwapTable& t = swap_table(g, s.rasSwap);
  if (alphaOnly)
    return vec3 ? fmt::format("vec3f(rast{}.{})", index, swap_component(t.alpha))
                : fmt::format("rast{}.{}", index, swap_component(t.alpha));
  return fmt::format("rast{}.{}", index, swizzle_rgb(t));
}

constexpr const char* kKonstFractions[] = {"1.0",       "7.0/8.0", "6.0/8.0", "5.0/8.0",
                                           "4.0/8.0",   "3.0/8.0", "2.0/8.0", "1.0/8.0"};

// Selectors 16 to 31 run through the four konst colours for red, then green, blue and alpha: 22
// gives 6 % 4 = 2 and 6 / 4 = 1, hence `ubuf.kcolor2.g`. Callers check the range first, as a
// smaller selector would wrap the unsigned subtraction.
std::string konst_component(uint32_t sel) {
  return fmt::format("ubuf.kcolor{}.{}", (sel - 16) % 4, "rgba"[(sel - 16) / 4]);
}

// Returns the unwrapped text of a colour input, three components wide. Registers come in pairs,
// even for rgb and odd for alpha: 5 / 2 is 2, so input 5 reads `tevreg1.a`. Input d uses this text
// directly and so keeps values outside 0 to 1.
std::string tev_color_arg(Gen& g, uint32_t arg, uint32_t n, const gx::TevStageConfig& s) {
  switch (arg) {
    case 0: return "prev.rgb";
    case 1: return "vec3f(prev.a)";
    case 2: case 4: case 6: return fmt::format("{}.rgb", kRegNames[arg / 2]);
    case 3: case 5: case 7: return fmt::format("vec3f({}.a)", kRegNames[arg / 2]);
    case 8:
      if (s.texMap == kNone) return "vec3f(1.0)";
      return fmt::format("sampled{}.{}", n, swizzle_rgb(swap_table(g, s.texSwap)));
    case 9:
      if (s.texMap == kNone) return "vec3f(1.0)";
      return fmt::format("vec3f(sampled{}.{})", n, swap_component(swap_table(g, s.texSwap).alpha));
    case 10: return rasterised(g, n, s, false, true);
    case 11: return rasterised(g, n, s, true, true);
    case 12: return "vec3f(1.0)";
    case 13: return "vec3f(0.5)";
    case 14:
      // Selectors 8 to 11 fit none of the three ranges and fail. 12 to 15 take a whole konst
      // colour, which the scalar alpha selector rejects.
      if (s.kcSel <= 7) return s.kcSel == 0 ? "vec3f(1.0)" : fmt::format("vec3f({})", kKonstFractions[s.kcSel]);
      if (s.kcSel >= 12 && s.kcSel <= 15) return fmt::format("ubuf.kcolor{}.rgb", s.kcSel - 12);
      if (s.kcSel >= 16 && s.kcSel <= 31) return fmt::format("vec3f({})", konst_component(s.kcSel));
      g.fail("invalid kcSel {}", s.kcSel);
      return "vec3f(0.0)";
    case 15: return "vec3f(0.0)";
    default: g.fail("invalid color arg {}", arg); return "vec3f(0.0)";
  }
}

std::string tev_alpha_arg(Gen& g, uint32_t arg, uint32_t n, const gx::TevStageConfig& s) {
  switch (arg) {
    case 0: return "prev.a";
    case 1: case 2: case 3: return fmt::format("{}.a", kRegNames[arg]);
    case 4:
      if (s.texMap == kNone) return "1.0";
      return fmt::format("sampled{}.{}", n, swap_component(swap_table(g, s.texSwap).alpha));
    case 5: return rasterised(g, n, s, true, false);
    case 6:
      if (s.kaSel == 0) return "1.0";
      if (s.kaSel <= 7) return fmt::format("({})", kKonstFractions[s.kaSel]);
      if (s.kaSel >= 16 && s.kaSel <= 31) return konst_component(s.kaSel);
      g.fail("invalid kaSel {}", s.kaSel);
      return "0.0";
    case 7: return "0.0";
    default: g.fail("invalid alpha arg {}", arg); return "0.0";
  }
}

// Inputs a, b and c: a register not known to hold an 8-bit value wraps.
std::string wrapped_color_arg(Gen& g, uint32_t arg, uint32_t n, const gx::TevStageConfig& s) {
  const std::string expr = tev_color_arg(g, arg, n, s);
  // Colour and alpha of a register are written by separate statements and may be clamped
  // differently, so an even input checks the colour flag and an odd one the alpha flag. Testing
  // `arg > 7` first keeps other inputs from indexing past the four registers. The flags describe
  // writes emitted so far, so stages must be generated in execution order.
  const bool inRange = arg > 7 || (arg % 2 == 0 ? g.colorClamped[arg / 2] : g.alphaClamped[arg / 2]);
  return fmt::format("{}({})", inRange ? "vec3f" : "tev_overflow_vec3f", expr);
}

std::string wrapped_alpha_arg(Gen& g, uint32_t arg, uint32_t n, const gx::TevStageConfig& s) {
  const std::string expr = tev_alpha_arg(g, arg, n, s);
  if (arg > 3 || g.alphaClamped[arg]) return expr;
  return fmt::format("tev_overflow_f32({})", expr);
}

// Channels are rounded to 8 bits before they are packed: packing first lets
// the rounding error of blue, times 65536, pass for a whole step at equality.
constexpr const char* kCompareTests[] = {
    "round({0}.r * 255.0) > round({1}.r * 255.0)",
    "round({0}.r * 255.0) == round({1}.r * 255.0)",
    "dot(round({0}.rg * 255.0), vec2(1.0, 256.0)) > dot(round({1}.rg * 255.0), vec2(1.0, 256.0))",
    "dot(round({0}.rg * 255.0), vec2(1.0, 256.0)) == dot(round({1}.rg * 255.0), vec2(1.0, 256.0))",
    "dot(round({0}.rgb * 255.0), vec3(1.0, 256.0, 65536.0)) > dot(round({1}.rgb * 255.0), vec3(1.0, 256.0, 65536.0))",
    "dot(round({0}.rgb * 255.0), vec3(1.0, 256.0, 65536.0)) == dot(round({1}.rgb * 255.0), vec3(1.0, 256.0, 65536.0))",
    "round({0} * 255.0) > round({1} * 255.0)",
    "round({0} * 255.0) == round({1} * 255.0)",
};

// Ops 0 and 1 add or subtract the mix, then apply bias and scale: op 1 with a 0.2, b 0.6, c 0.5, d
// 0.1, bias 1 and scale 1 is (-0.4 + 0.1 + 0.5) * 2 = 0.4. `zero` sets the width of a compare
// result, vector or scalar.
std::string tev_op_expr(Gen& g, const gx::TevOp& op, const std::string& a, const std::string& b,
                        const std::string& c, const std::string& d, const char* zero) {
  static constexpr const char* kBias[] = {"", " + 0.5", " - 0.5"};
  static constexpr const char* kScale[] = {"", " * 2.0", " * 4.0", " / 2.0"};
  if (op.bias >= std::size(kBias)) g.fail("invalid tev bias {}", op.bias);
  if (op.scale >= std::size(kScale)) g.fail("invalid tev scale {}", op.scale);
  const char* bias = op.bias < std::size(kBias) ? kBias[op.bias] : "";
  const char* scale = op.scale < std::size(kScale) ? kScale[op.scale] : "";
  if (op.op <= 1)
    return fmt::format("(({}mix({}, {}, {}) + {}){}){}", op.op == 1 ? "-" : "", a, b, c, d, bias, scale);
  if (op.op >= 8 && op.op <= 15) {
    // Even ops test for greater, odd ones for equal; 8 to 13 pack one, two or three channels into
    // one number, while 14 and 15 compare each component. The last packed channel weighs most: r
    // 10, g 2 becomes 10 + 2 * 256 = 522.
    const std::string test = fmt::format(fmt::runtime(kCompareTests[op.op - 8]), a, b);
    // WGSL's select takes the false value first, so c is added to d only when the test holds. Bias
    // and scale play no part in a comparison.
    return fmt::format("select({}, {}, {}) + {}", zero, c, test, d);
  }
  g.fail("unimplemented tev op {}", op.op);
  return zero;
}

void emit_tev_stage(Gen& g, uint32_t n) {
  const gx::TevStageConfig& s = g.config.tevStages[n];
  const Section f = FragmentBodyLate;
  // Alpha ops 8 to 13 compare the colour inputs a and b, since their tests read r, g and b; 14 and
  // 15 stay scalar.
  const bool alphaReadsColor = s.alphaOp.op >= 8 && s.alphaOp.op <= 13;
  const std::string ca = wrapped_color_arg(g, s.colorIn[0], n, s);
  const std::string cb = wrapped_color_arg(g, s.colorIn[1], n, s);
  // Captured before the colour statement runs: if that statement writes a register that a or b
  // reads, the alpha comparison would otherwise see this stage's result instead of the earlier
  // value.
  if (alphaReadsColor) {
    g.line(f, "let tev_cmp_a{} = {};", n, ca);
    g.line(f, "let tev_cmp_b{} = {};", n, cb);
  }
  const std::string color = tev_op_expr(g, s.colorOp, ca, cb, wrapped_color_arg(g, s.colorIn[2], n, s),
                                        tev_color_arg(g, s.colorIn[3], n, s), "vec3(0)");
  const char* colorReg = reg_name(g, s.colorOp.outReg);
  g.line(f, "// TEV stage {}", n);
  // The vector is rebuilt with its old alpha, so the alpha statement below still reads alphas as
  // they stood before this stage. An unclamped result may lie anywhere from -4 to 4, which is why
  // later a, b and c inputs need wrapping.
  g.line(f, "{0} = vec4f(clamp({1}, vec3f({2}), vec3f({3})), {0}.a);", colorReg, color,
         s.colorOp.clamp ? "0.0" : "-4.0", s.colorOp.clamp ? "1.0" : "4.0");
  // Updated only after the colour inputs have become text; earlier, a stage that reads its own
  // output register would judge the old value by the new clamp setting.
  if (s.colorOp.outReg < 4) g.colorClamped[s.colorOp.outReg] = s.colorOp.clamp;

  const std::string aa = alphaReadsColor ? fmt::format("tev_cmp_a{}", n) : wrapped_alpha_arg(g, s.alphaIn[0], n, s);
  const std::string ab = alphaReadsColor ? fmt::format("tev_cmp_b{}", n) : wrapped_alpha_arg(g, s.alphaIn[1], n, s);
  const std::string alpha = tev_op_expr(g, s.alphaOp, aa, ab, wrapped_alpha_arg(g, s.alphaIn[2], n, s),
                                        tev_alpha_arg(g, s.alphaIn[3], n, s), "0.0");
  const char* alphaReg = reg_name(g, s.alphaOp.outReg);
  g.line(f, "{}.a = clamp({}, {}, {});", alphaReg, alpha, s.alphaOp.clamp ? "0.0" : "-4.0",
         s.alphaOp.clamp ? "1.0" : "4.0");
  if (s.alphaOp.outReg < 4) g.alphaClamped[s.alphaOp.outReg] = s.alphaOp.clamp;
}

const char* ind_scale(Gen& g, uint32_t scale) {
  static constexpr const char* kScales[] = {"1.0",          "(1.0 / 2.0)",  "(1.0 / 4.0)",
                                            "(1.0 / 8.0)",  "(1.0 / 16.0)", "(1.0 / 32.0)",
                                            "(1.0 / 64.0)", "(1.0 / 128.0)", "(1.0 / 256.0)"};
  if (scale < std::size(kScales)) return kScales[scale];
  g.fail("unhandled indirect scale {}", scale);
  return "1.0";
}

// Wraps 1 to 5 halve the modulus from 256 down to 16; wrap 3 turns 70 into 70 % 64 = 6. WGSL's
// float `%` keeps the sign of the left operand, so -5 stays -5.
std::string indirect_wrap_expr(Gen& g, uint32_t wrap, const std::string& expr) {
  static constexpr const char* kModulus[] = {"256.0", "128.0", "64.0", "32.0", "16.0"};
  if (wrap == 0) return expr;
  if (wrap <= 5) return fmt::format("({} % {})", expr, kModulus[wrap - 1]);
  if (wrap == 6) return "0.0";
  g.fail("unhandled indirect wrap {}", wrap);
  return expr;
}

void emit_indirect_lookup(Gen& g, uint32_t j) {
  const gx::IndStageConfig& ind = g.config.indStages[j];
  if (ind.texCoord >= 8 || ind.texMap >= 8) g.fail("invalid indirect stage {}: texCoord {} texMap {}", j, ind.texCoord, ind.texMap);
  const char* t = ind_scale(g, ind.scaleT);
  const char* s = ind_scale(g, ind.scaleS);
  const std::string coord = fmt::format("tex{0}_uv * ubuf.texcoord_scale[{0}].xy * vec2f({1}, {2}) / ubuf.tex{3}_size_bias.xy",
                                        ind.texCoord, s, t, ind.texMap);
  g.line(FragmentBodyEarly, "// Indirect stage {}", j);
  // The `.abg` swizzle puts alpha in x, blue in y and green in z, the order that the matrices and
  // the bump alpha selector work on. Multiplying by 255 restores the byte range for the later
  // masks and divisions.
  g.line(FragmentBodyEarly,
         "var t_IndTexCoord{0} = 255.0 * textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z).abg;", j,
         ind.texMap, coord);
}

// The stage's indirect offset: a static matrix row pair, or a dynamic matrix
// scaled by the stage's own coordinate. Empty when there is none.
std::string indirect_offset(Gen& g, uint32_t n, const gx::TevStageConfig& s, bool hasCoord) {
  // Indices 1 to 3 select static matrices; 5 to 7 and 9 to 11 select dynamic ones driven by x or y
  // of the indirect coordinate: 6 is slot 1 with x, 9 is slot 0 with y.
  const uint32_t m = s.indMtx;
  if (m >= 1 && m <= 3) {
    // Six coefficients are interleaved over two vectors: the first row is c0.x, c0.z, c1.x, the
    // second c0.y, c0.w, c1.y, and c1.z scales both. The returned text reads `ind{n}_coord`, so
    // the caller must have declared it already.
    g.line(FragmentBodyEarly, "let ind{0}_c0 = ubuf.ind_mtx[{1}][0];", n, m - 1);
    g.line(FragmentBodyEarly, "let ind{0}_c1 = ubuf.ind_mtx[{1}][1];", n, m - 1);
    return fmt::format("vec2f(dot(vec3f(ind{0}_c0.xz, ind{0}_c1.x), ind{0}_coord), dot(vec3f(ind{0}_c0.yw, "
                       "ind{0}_c1.y), ind{0}_coord)) * ind{0}_c1.z",
                       n);
  }
  const bool dynS = m >= 5 && m <= 7, dynT = m >= 9 && m <= 11;
  if ((dynS || dynT) && hasCoord)
    return fmt::format("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.{3} * ubuf.ind_mtx[{2}][1][2] / 256.0", n,
                       s.texCoord, dynS ? m - 5 : m - 9, dynS ? 'x' : 'y');
  return {};
}

// The coordinate a stage samples at after its indirect settings, or empty
// when it samples at its plain texture coordinate.
std::string emit_stage_indirect(Gen& g, uint32_t n, const gx::TevStageConfig& s, bool reads) {
  const Section f = FragmentBodyEarly;
  g.line(f, "// TEV stage {} indirect", n);
  // A coordinate that no stage or texgen made (the stage samples nothing) has no base.
  const bool hasCoord = s.texCoord < 8 && s.texMap < 8 && (g.info.texCoordMask & 1u << s.texCoord);
  std::string offset;
  if (s.indMtx != 0 && s.indStage < g.config.numIndStages) {
    // Formats 1 to 3 keep the top five, four or three bits: with format 1, 255 / 8 = 31.875 floors
    // to 31.
    static constexpr const char* kDivisor[] = {"", " / 8.0", " / 16.0", " / 32.0"};
    if (s.indFormat > 3) g.fail("unhandled indirect format {}", s.indFormat);
    if (s.indFormat == 0) g.line(f, "var ind{0}_coord = t_IndTexCoord{1};", n, s.indStage);
    else g.line(f, "var ind{0}_coord = floor(t_IndTexCoord{1}{2});", n, s.indStage, kDivisor[s.indFormat & 3]);
    // Each bias bit picks one component: 1 for x, 2 for y, 4 for z. Format 0 is shifted by -128,
    // so 200 becomes 72; the shortened formats add 1.
    if (s.indBias != 0)
      g.line(f, "ind{0}_coord = ind{0}_coord + vec3f({1}, {2}, {3}) * {4};", n, s.indBias & 1 ? "1.0" : "0.0",
             s.indBias & 2 ? "1.0" : "0.0", s.indBias & 4 ? "1.0" : "0.0", s.indFormat == 0 ? "-128.0" : "1.0");
    offset = indirect_offset(g, n, s, hasCoord);
  }
  // Matrix offsets are texel distances, so the base is scaled to texels before the two are added,
  // and the sum is divided by the texture size below.
  const bool texelUnits = s.indMtx != 0 || s.addPrev;
  std::string base;
  if (hasCoord) {
    if (texelUnits) {
      g.line(f, "var ind{0}_texel = tex{1}_uv * ubuf.texcoord_scale[{1}].xy;", n, s.texCoord);
      base = fmt::format("ind{}_texel", n);
    } else {
      base = fmt::format("tex{}_uv", s.texCoord);
    }
    // Wrapping applies to the base alone, before the offset is added, so an offset can still reach
    // past the wrapped range.
    if (s.wrapS != 0 || s.wrapT != 0) {
      const std::string t = indirect_wrap_expr(g, s.wrapT, base + ".y");
      base = fmt::format("vec2f({}, {})", indirect_wrap_expr(g, s.wrapS, base + ".x"), t);
    }
  }
  std::string expr = !base.empty() && !offset.empty() ? fmt::format("{} + ({})", base, offset)
                                                      : !base.empty() ? base : offset;
  // Without indirect lookups `t_TexCoord` is never declared, so nothing may refer to it; the empty
  // result sends the stage to its plain coordinate.
  if (g.info.indStageMask == 0) return {};
  // This comes before the early return because a stage that samples nothing can still move
  // `t_TexCoord` for a later stage with `addPrev`.
  if (!expr.empty()) g.line(f, "t_TexCoord {}= {};", s.addPrev ? "+" : "", expr);
  if (s.texMap == kNone || !reads) return {};
  if (texelUnits) g.line(f, "var ind{0}_uv = t_TexCoord / ubuf.tex{1}_size_bias.xy;", n, s.texMap);
  else g.line(f, "var ind{0}_uv = t_TexCoord;", n);
  return fmt::format("ind{}_uv", n);
}

}  // namespace

void emit_tev_stages(Gen& g) {
  const uint32_t count = g.config.numTevStages;
  if (count > 16) {
    g.fail("invalid tev stage count {}", count);
    return;
  }
  for (uint32_t n = 0; n < count; ++n) emit_tev_stage(g, n);
  if (count == 0) return;
  // The last stage may have written elsewhere, but emit_overflow_wrap works on prev. With colour
  // in register 2 and alpha in 0, only `prev = vec4f(tevreg1.rgb, prev.a)` is emitted.
  const gx::TevStageConfig& last = g.config.tevStages[count - 1];
  const uint32_t colorReg = last.colorOp.outReg & 3, alphaReg = last.alphaOp.outReg & 3;
  if (colorReg != 0) g.line(FragmentBodyLate, "prev = vec4f({0}.rgb, prev.a);", kRegNames[colorReg]);
  if (alphaReg != 0) g.line(FragmentBodyLate, "prev.a = {0}.a;", kRegNames[alphaReg]);
  // emit_overflow_wrap depends on these two flags, so it has to run after this function.
  g.lastColorClamped = g.colorClamped[colorReg];
  g.lastAlphaClamped = g.alphaClamped[alphaReg];
}

// Bit 0 of both masks stands for prev, bits 1 to 3 for tevreg0 to tevreg2. A loaded register
// starts from its uniform; one only written is declared bare, which WGSL sets to zero. A tevreg in
// neither mask is not declared, so the masks must cover each register the stages name.
void emit_tev_registers(Gen& g) {
  const uint32_t load = g.info.tevRegLoadMask, write = g.info.tevRegWriteMask;
  if (load & 1) {
    g.line(UniformMembers, "tevprev: vec4f,");
    g.line(FragmentBodyEarly, "var prev = ubuf.tevprev;");
  } else {
    g.line(FragmentBodyEarly, "var prev: vec4f;");
  }
  for (uint32_t k = 0; k < 3; ++k) {
    if (load & 2u << k) {
      g.line(UniformMembers, "tevreg{}: vec4f,", k);
      g.line(FragmentBodyEarly, "var tevreg{0} = ubuf.tevreg{0};", k);
    } else if (write & 2u << k) {
      g.line(FragmentBodyEarly, "var tevreg{0}: vec4f;", k);
    }
  }
}

void emit_indirect_and_samples(Gen& g) {
  if (g.config.numIndStages > 4) g.fail("invalid indirect stage count {}", g.config.numIndStages);
  for (uint32_t j = 0; j < 4; ++j)
    if (g.info.indStageMask & 1u << j) emit_indirect_lookup(g, j);
  if (g.info.indStageMask != 0) g.line(FragmentBodyEarly, "var t_TexCoord = vec2f(0.0);");
  for (uint32_t n = 0; n < std::min<uint32_t>(g.config.numTevStages, 16); ++n) {
    const gx::TevStageConfig& s = g.config.tevStages[n];
    const bool hasIndirect = s.indMtx != 0 || s.wrapS != 0 || s.wrapT != 0;
    const bool reads = reads_texture(s);
    std::string coord;
    // Called before the `reads` check, as the running coordinate must advance even for stages
    // without a sample.
    if (hasIndirect || s.addPrev) coord = emit_stage_indirect(g, n, s, reads);
    if (!reads) continue;
    if (s.texMap >= 8 || s.texCoord >= 8) {
      g.fail("TEV stage {} samples texture map {} at coordinate {}", n, s.texMap, s.texCoord);
      continue;
    }
    if (coord.empty()) coord = fmt::format("tex{}_uv", s.texCoord);
    g.line(FragmentBodyEarly, "var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z);",
           n, s.texMap, coord);
  }
}

// Wraps just the parts of the final value that the last stage left unclamped, and emits nothing if
// both were clamped.
void emit_overflow_wrap(Gen& g) {
  if (!g.lastColorClamped && !g.lastAlphaClamped) g.line(FragmentBodyLate, "prev = tev_overflow_vec4f(prev);");
  else if (!g.lastColorClamped) g.line(FragmentBodyLate, "prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);");
  else if (!g.lastAlphaClamped) g.line(FragmentBodyLate, "prev.a = tev_overflow_f32(prev.a);");
}

}  // namespace kestrel::gfx::shader_gen
