// The end of the fragment stage: GX fog on the TEV result, the alpha test
// (folded at generation time where its result is constant) or alpha to
// coverage on multisampled passes, the constant destination alpha, and the
// outputs: colour, the scene-normal target, dual-source blending, sample mask.
#include <optional>

#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gfx/pipeline/shader_gen_state.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gfx::shader_gen {
namespace {

// One side of the alpha test: a boolean expression, or a constant.
struct Term {
  std::string expr;
  // When set, it is the known result and expr is just its spelling; when empty, expr has to be
  // evaluated in the shader.
  std::optional<bool> constant;

  static Term of(bool value) { return {value ? "true" : "false", value}; }
};

Term negate(const Term& t) {
  if (t.constant) return Term::of(!*t.constant);
  // A bare `!` is enough because the comparison and combination terms come in parentheses. A new
  // kind of term needs them too, or the negation would bind to its first operand.
  return {fmt::format("!{}", t.expr), std::nullopt};
}

// The tested alpha is an integer from 0 to 255, so comparisons at the ends of that range fold:
// below 0 and above 255 are false, at most 255 and at least 0 are true. Equal and not equal depend
// on the pixel for any reference in range.
Term alpha_compare_term(Gen& g, uint32_t comparison, uint32_t ref) {
  auto expr = [&](const char* op) { return Term{fmt::format("(alphaCompare {} {}u)", op, ref), std::nullopt}; };
  switch (comparison) {
    case 0: return Term::of(false);
    case 1: return ref == 0 ? Term::of(false) : expr("<");
    case 2: return expr("==");
    case 3: return ref >= 255 ? Term::of(true) : expr("<=");
    case 4: return ref >= 255 ? Term::of(false) : expr(">");
    case 5: return expr("!=");
    case 6: return ref == 0 ? Term::of(true) : expr(">=");
    case 7: return Term::of(true);
    default: g.fail("invalid alpha comp {}", comparison); return Term::of(true);
  }
}

Term combine(Gen& g, uint32_t op, const Term& x, const Term& y) {
  const bool bothConst = x.constant && y.constant;
  // These two mean what their names say only if exactly one side is constant, so the cases below
  // deal with two constants first or give the right answer for them anyway: true and true returns
  // y, itself a constant true.
  const Term* e = x.constant ? &y : &x;      // the expression side when one is constant
  const Term* c = x.constant ? &x : &y;      // the constant side
  switch (op) {
    case 0:  // and
      if ((x.constant && !*x.constant) || (y.constant && !*y.constant)) return Term::of(false);
      if (x.constant || y.constant) return *e;
      return {fmt::format("({} && {})", x.expr, y.expr), std::nullopt};
    case 1:  // or
      if ((x.constant && *x.constant) || (y.constant && *y.constant)) return Term::of(true);
      if (x.constant || y.constant) return *e;
      return {fmt::format("({} || {})", x.expr, y.expr), std::nullopt};
    case 2:  // exclusive or
      if (bothConst) return Term::of(*x.constant != *y.constant);
      // Exclusive or with true inverts the other side, and with false leaves it alone: true and
      // `(alphaCompare > 127u)` give `!(alphaCompare > 127u)`. The exclusive nor case is the
      // mirror image.
      if (c->constant) return *c->constant ? negate(*e) : *e;
      return {fmt::format("({} != {})", x.expr, y.expr), std::nullopt};
    case 3:  // exclusive nor
      if (bothConst) return Term::of(*x.constant == *y.constant);
      if (c->constant) return *c->constant ? *e : negate(*e);
      return {fmt::format("({} == {})", x.expr, y.expr), std::nullopt};
    default: g.fail("invalid alpha compare op {}", op); return Term::of(true);
  }
}

void emit_alpha_to_coverage(Gen& g) {
  const Section f = FragmentBodyLate;
  g.line(f, "// Alpha compare (alpha to coverage)");
  g.line(f, "let a2cA = clamp(prev.a, 0.0, 1.0);");
  // The lower limit avoids a division by zero where alpha is flat across the pixel quad.
  g.line(f, "let a2cW = max(fwidth(a2cA), 1.0 / 1024.0);");
  // Turns the distance from the threshold, measured in pixel-wide steps of alpha, into a number of
  // samples. Alpha exactly at the threshold gives 0.5, so 2 of 4 samples and mask 0b11; half a
  // step or more above it gives all 4.
  g.line(f, "let a2cN = u32(round(clamp((a2cA - {:.9f}) / a2cW + 0.5, 0.0, 1.0) * {}.0));",
         gx::alpha_to_coverage_threshold(g.config.alphaCompare), g.sampleCount);
  g.line(f, "if (a2cN == 0u) {{ discard; }}");
  // WGSL takes the shift amount modulo 32, so with 32 samples the shift would be by 0 and the mask
  // empty. The select supplies the full mask for that case.
  g.line(f, "let a2cMask = select((1u << a2cN) - 1u, 0xFFFFFFFFu, a2cN >= 32u);");
}

bool vertex_normal_written(const Gen& g) {
  return g.has_attr(GX_VA_NRM) && !g.info.uses_lighting();
}

void emit_normal_target_outputs(Gen& g) {
  g.sections[FragmentOutStruct] = fmt::format(
      "struct FragmentOutput {{\n    @location(0) color: vec4f,\n    @location({}) normal: vec4f,\n}};\n\n",
      g.normalTarget);
  g.sections[FragmentReturnType] = "FragmentOutput";
  std::string& e = g.sections[FragmentEpilogue];
  e = "\n    var out: FragmentOutput;\n    out.color = prev;";
  // Lit draws pass no normal to this stage (see emit_normal_output): they
  // write the neutral normal, as draws without vertex normals do.
  if (vertex_normal_written(g)) {
    // Maps each component from -1..1 to 0..1, so (0, 0, 1) is stored as (0.5, 0.5, 1.0) with alpha
    // 1. An interpolated normal of almost zero length cannot be normalised; it stores the same
    // neutral value with alpha 0 as the branch below.
    e += "\n    let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);"
         "\n    let unit_nrm = select(vec3f(0.0), normalize(in.mv_nrm), nrm_len_sq > 1e-10);"
         "\n    out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));";
  } else {
    e += "\n    out.normal = vec4f(0.5, 0.5, 0.5, 0.0);";
  }
  // emit_outputs searches for this exact text to insert the sample mask, so the two must change
  // together.
  e += "\n    return out;";
}

}  // namespace

void emit_fog(Gen& g) {
  if (!g.info.uses_fog()) return;
  g.text(Structs,
         "\nstruct Fog {\n    color: vec4f,\n    a: f32,\n    b: f32,\n    c: f32,\n    range_center: f32,\n"
         "    range_k: array<vec4f, 3>,\n};");
  g.line(UniformMembers, "fog: Fog,");
  const Section f = FragmentBodyLate;
  const uint32_t type = g.config.fogType;
  // Bit 3 selects the orthographic form. `1.0 - in.pos.z` undoes the reversed depth in both forms
  // before the fog coefficients are applied.
  if (type & 8) {
    g.line(f, "// Orthographic fog");
    g.line(f, "var fogBase = ubuf.fog.a * (1.0 - in.pos.z);");
  } else {
    g.line(f, "// Perspective fog");
    g.line(f, "var fogBase = ubuf.fog.a / (ubuf.fog.b - (1.0 - in.pos.z));");
  }
  // Scales the fog by a factor for the pixel's column, read from abuf at the draw's base index
  // plus x. The buffer holds u32 words, hence the bitcast.
  if (g.config.flags & gx::ShaderFlag_FogRangeAdjust)
    g.text(f, "\n        fogBase *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);");
  g.line(f, "var fogF = clamp(fogBase - ubuf.fog.c, 0.0, 1.0);");
  // Both projections share the curves, so type 4 equals type 12. At fogF = 0.25, type 2 gives
  // 0.25, type 4 gives 1 - 2^-2 = 0.75, type 5 about 0.29, type 6 2^-6, about 0.016, and type 7
  // 2^-4.5, about 0.044.
  switch (type) {
    case 2: case 10: g.line(f, "var fogZ = fogF;"); break;
    case 4: case 12: g.line(f, "var fogZ = 1.0 - exp2(-8.0 * fogF);"); break;
    case 5: case 13: g.line(f, "var fogZ = 1.0 - exp2(-8.0 * fogF * fogF);"); break;
    case 6: case 14: g.line(f, "var fogZ = exp2(-8.0 * (1.0 - fogF));"); break;
    case 7: case 15:
      g.line(f, "fogF = 1.0 - fogF;");
      g.line(f, "var fogZ = exp2(-8.0 * fogF * fogF);");
      break;
    default: g.fail("invalid fog type {}", type); return;
  }
  // Fog blends only the colour; alpha is passed through for the alpha test that follows.
  g.line(f, "prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);");
}

void emit_alpha_test(Gen& g) {
  if (g.alphaToCoverage) return emit_alpha_to_coverage(g);
  const gx::AlphaCompareConfig& ac = g.config.alphaCompare;
  if (ac.comp0 == 7 && ac.comp1 == 7) return;
  const Term p = combine(g, ac.op, alpha_compare_term(g, ac.comp0, ac.ref0), alpha_compare_term(g, ac.comp1, ac.ref1));
  const Term discard = negate(p);
  // A test that passes for any alpha, such as "at least 0" and "always" joined by and, needs no
  // code.
  if (discard.constant && !*discard.constant) return;
  g.line(FragmentBodyLate, "// Alpha compare");
  if (discard.constant) return g.line(FragmentBodyLate, "discard;");
  // Alpha is rounded to 8 bits to match the integer references: 0.25 becomes 63.75 and then 64,
  // which passes "greater than 63".
  g.line(FragmentBodyLate, "let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));");
  g.line(FragmentBodyLate, "if ({}) {{ discard; }}", discard.expr);
}

void emit_outputs(Gen& g) {
  g.sections[FragmentReturnType] = "@location(0) vec4f";
  g.sections[FragmentEpilogue] = "\n    return prev;";
  // Dual source wins over the normal target, as WGSL permits no further locations beside the two
  // blend sources. The second output carries the real alpha for the blend factors, while the first
  // has alpha 1.
  if (g.variantKind == PipelineVariant_DualSource) {
    g.sections[FragmentOutStruct] =
        "struct FragmentOutput {\n    @location(0) @blend_src(0) color: vec4f,\n"
        "    @location(0) @blend_src(1) blend: vec4f,\n};\n\n";
    g.sections[FragmentReturnType] = "FragmentOutput";
    g.sections[FragmentEpilogue] = "\n    return FragmentOutput(vec4f(prev.rgb, 1.0), prev);";
  } else if (g.normalTarget != -1) {
    emit_normal_target_outputs(g);
  }
  if (!g.alphaToCoverage) return;
  std::string& outStruct = g.sections[FragmentOutStruct];
  // Either no struct exists yet and a complete one is written, or it is the normal target's, and
  // the mask is inserted before its closing brace and before its return.
  if (outStruct.empty()) {
    outStruct = "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @builtin(sample_mask) mask: u32,\n};\n\n";
    g.sections[FragmentReturnType] = "FragmentOutput";
    g.sections[FragmentEpilogue] = "\n    return FragmentOutput(prev, a2cMask);";
    return;
  }
  outStruct.insert(outStruct.find("};"), "    @builtin(sample_mask) mask: u32,\n");
  std::string& e = g.sections[FragmentEpilogue];
  e.insert(e.find("\n    return out;"), "\n    out.mask = a2cMask;");
}

}  // namespace kestrel::gfx::shader_gen
