// The vertex stage's second part: per-vertex lighting of the two colour
// channels (rasterised colours cc0 and cc1) and the generation of up to eight
// texture coordinates with matrices, normalisation, post-transform, bump
// offsets and line and point offsets.
#include <atomic>

#include "kestrel/gfx/pipeline/shader_gen_state.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gfx::shader_gen {
namespace {

constexpr uint32_t kLightCount = 8;
// Matrices are addressed by row, three rows each, so 60 / 3 = 20 is the first index past the 20
// entries of postex_mtx. emit_tex_matrix emits no multiplication for it.
constexpr uint32_t kIdentityTexMtx = 60;
constexpr uint32_t kIdentityPostMtx = 125;

// Once per process: a race may print it twice, which is harmless.
std::atomic<bool> g_missingTexGenWarned{false};

// Returns statements for the body of the light loop in emit_channel_lighting. They rely on the
// names declared there (light, ldir, dist, dist2, attn) and must leave the result in attn.
std::string attenuation(Gen& g, const gx::ChannelCtrlConfig& r) {
  switch (r.attnFn) {
    case 1:
      // Angle falloff divided by distance falloff. With cos_att (0, 1, 0), cosine 0.5, dist_att
      // (1, 0, 0.25) and distance 2, this gives 0.5 / (1 + 0.25 * 4) = 0.25.
      return "\n          var cosine = max(0.0, dot(ldir, light.dir));"
             "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));"
             "\n          var dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));"
             "\n          attn = max(0.0, cos_attn / dist_attn);";
    case 0:
      // Here both polynomials take the angle between the normal and light.dir, not the distance.
      // attn first holds that angle term, zero when the surface faces away from the light, and is
      // overwritten last, after both polynomials have read it. dist_att is normalised only when
      // the channel has a diffuse function.
      return fmt::format(
          "\n          attn = select(0.0, max(0.0, dot(mv_nrm, light.dir)), dot(mv_nrm, ldir) >= 0.0);"
          "\n          var cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
          "\n          var dist_attn = {};"
          "\n          attn = max(0.0, cos_attn / dist_attn);",
          r.diffFn != 0 ? "max(0.0, dot(normalize(light.dist_att), vec3f(1.0, attn, attn * attn)));"
                        : "max(0.0, dot(light.dist_att, vec3f(1.0, attn, attn * attn)));");
    case 2: return "\n          attn = 1.0;";
    default: g.fail("invalid attenuation function {}", r.attnFn); return "";
  }
}

const char* diffuse(Gen& g, uint32_t diffFn) {
  switch (diffFn) {
    case 0: return "1.0";
    // Signed: a light behind the surface gives a negative factor, say -0.5, and takes light away
    // from the sum. Function 2 stops at zero instead. The sum itself is clamped only after the
    // last light.
    case 1: return "dot(ldir, mv_nrm)";
    case 2: return "max(0.0, dot(ldir, mv_nrm))";
    default: g.fail("invalid diffuse function {}", diffFn); return "1.0";
  }
}

// The statements that set out.cc<l> (colour) or its alpha from record `r`.
std::string emit_channel_lighting(Gen& g, const gx::ChannelCtrlConfig& r, uint32_t l, bool alpha) {
  const std::string out = fmt::format("out.cc{}", l);
  const char* swizzle = alpha ? ".a" : "";
  const char* suffix = alpha ? "a" : "";
  const std::string vertexColor = vtx_attr_var_name(g, GX_VA_CLR0 + l);
  const std::string ambient = r.ambSrc == 0 ? fmt::format("ubuf.cc{}{}_amb", l, suffix) : vertexColor;
  const std::string material = r.matSrc == 0 ? fmt::format("ubuf.cc{}{}_mat", l, suffix) : vertexColor;
  // An unlit channel is its material alone, with no ambient. Returning here also means that its
  // attenuation and diffuse functions are not looked at, so invalid values in them do not fail the
  // module.
  if (!r.lightingEnabled) return fmt::format("\n    {0}{2} = {1}{2};", out, material, swizzle);
  // The sum starts at the ambient colour and is clamped before the material multiplies it: light
  // adding up to 1.5 on a material of 0.5 gives 0.5, not 0.75. The work is done on whole vec4f
  // values and the swizzle picks what is stored. The outer braces let the colour and alpha blocks
  // of both channels reuse the same variable names in one function.
  return fmt::format(
      "\n    {{"
      "\n      var lighting = {5};"
      "\n      for (var i = 0u; i < {1}u; i++) {{"
      "\n        if ((ubuf.lightState{0}{9} & (1u << i)) == 0u) {{ continue; }}"
      "\n        var light = ubuf.lights[i];"
      "\n        var ldir = light.pos - {6};"
      "\n        var dist2 = dot(ldir, ldir);"
      "\n        var dist = sqrt(dist2);"
      "\n        ldir = ldir / dist;"
      "\n        var attn: f32;{2}"
      "\n        var diff = {3};"
      "\n        lighting = lighting + (attn * diff * light.color);"
      "\n      }}"
      "\n      {7}{8} = ({4} * clamp(lighting, vec4f(0.0), vec4f(1.0))){8};"
      "\n    }}",
      l, kLightCount, attenuation(g, r), diffuse(g, r.diffFn), material, ambient, "mv_pos", out, swizzle, suffix);
}

// The coordinate's source vector, a vec4f "tc<n>".
void emit_tex_source(Gen& g, uint32_t n, const gx::TexGenConfig& t) {
  const Section v = VertexBodyLate;
  // With w = 1, the fourth component of each matrix column is added as a translation when
  // emit_tex_matrix multiplies.
  if (t.src <= 1) {
    g.line(v, "var tc{} = vec4f({}, 1.0);", n, vtx_attr_var_name(g, t.src == 0 ? GX_VA_POS : GX_VA_NRM));
  } else if (t.src <= 3) {
    g.line(v, "var tc{} = vec4f({}, 1.0);", n, t.src == 2 ? "in_binrm" : "in_tangent");
  } else if (t.src <= 11) {
    // Sources 4 to 11 are vertex coordinates 0 to 7, so source 6 reads GX_VA_TEX0 + 2. They have
    // two components and are filled up with z = 1 and w = 1.
    g.line(v, "var tc{} = vec4f({}, 1.0, 1.0);", n, vtx_attr_var_name(g, GX_VA_TEX0 + t.src - 4));
  } else if (t.src <= 18) {
    // Only a coordinate made earlier in this shader, and not by bump mapping, has a source vector.
    const uint32_t k = t.src - 12;
    if (k >= n || !(g.info.texCoordMask & 1u << k) || is_bump_texgen(g.config.texGens[k]))
      g.fail("tcg {} reads texture coordinate {}, which is not generated before it", n, k);
    // Copies the other coordinate's source vector, before its matrix was applied: source 14 in
    // coordinate 3 emits `var tc3 = tc2;`.
    g.line(v, "var tc{} = tc{};", n, k);
  } else if (t.src <= 20) {
    // Sources 19 and 20 are the lit colours cc0 and cc1. emit_color_channels has to run first,
    // because it appends the assignments to this same section.
    g.line(v, "var tc{} = out.cc{};", n, t.src - 19);
  } else {
    if (!g_missingTexGenWarned.exchange(true, std::memory_order_relaxed))
      ShaderLog.warn("tcg {} has no texgen (src {}); using zero coordinates", n, t.src);
    g.line(v, "var tc{} = vec4f(0.0, 0.0, 1.0, 1.0);", n);
  }
}

void emit_tex_matrix(Gen& g, uint32_t n, const gx::TexGenConfig& t) {
  const Section v = VertexBodyLate;
  // Type 10 takes no matrix, not even a per-vertex one. Each path of this function must declare
  // tc<n>_tmp as a vec3f; a vec4f times a mat3x4f gives one too.
  if (t.type == 10) {
    g.line(v, "var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);", n);
    return;
  }
  // A per-vertex matrix index takes precedence over the configured one. It is a row number, so the
  // shader divides by three: 33 selects entry 11. The min keeps a bad index from the vertex data
  // inside the array.
  if (g.info.indexedAttrMask & 1u << (n + 1)) {
    g.line(v, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[min(in_texmtxidx{0} / 3u, {1}u)];", n, kPosTexMatrices - 1);
  } else if (t.mtx != kIdentityTexMtx) {
    // Row indices past the matrix memory (61-63) read its last matrix.
    g.line(v, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];", n, std::min(t.mtx / 3, kPosTexMatrices - 1));
  } else {
    g.line(v, "var tc{0}_tmp = tc{0}.xyz;", n);
  }
  // Type 1 drops the third row's result. Its output is just xy, so this z matters to normalisation
  // and to the post matrix, which reads xyz.
  if (t.type == 1) g.line(v, "tc{0}_tmp.z = 1.0f;", n);
}

void emit_line_tex_offset(Gen& g, uint32_t n) {
  const uint32_t cls = g.primitive_class();
  // For class 3 the offset goes both ways: vertices 0 to 3 receive (0, 0), (o, 0), (0, o) and (o,
  // o). The other non-zero classes move x on odd vertices only. The mask is tested in the shader,
  // so changing it needs no new module.
  if (cls == 3) {
    g.line(VertexBodyLate, "if ((ubuf.line_texcoord_mask & (1u << {0})) != 0u) {{", n);
    g.text(VertexBodyLate, fmt::format("\n      if ((vidx & 1u) != 0u) {{ tc{0}_proj.x += ubuf.line_tex_offset; }}"
                                       "\n      if (vidx >= 2u) {{ tc{0}_proj.y += ubuf.line_tex_offset; }}\n    }}",
                                       n));
  } else if (cls != 0) {
    g.line(VertexBodyLate,
           "if ((ubuf.line_texcoord_mask & (1u << {0})) != 0u && (vidx & 1u) != 0u) {{ tc{0}_proj.x += "
           "ubuf.line_tex_offset; }}",
           n);
  }
}

// A bump coordinate offsets an earlier, non-bump coordinate by the light
// direction projected on the transformed tangent and binormal.
void emit_bump_coord(Gen& g, uint32_t n, const gx::TexGenConfig& t) {
  const uint32_t e = t.embossSrc;
  // The final statement reads tc<e>_proj, a variable that exists only if coordinate e was emitted
  // earlier and by the ordinary path, as bump coordinates declare none.
  if (e >= n || !(g.info.texCoordMask & 1u << e) || is_bump_texgen(g.config.texGens[e]))
    g.fail("bump tcg {} offsets texture coordinate {}, which is not generated before it", n, e);
  const Section v = VertexBodyLate;
  g.line(v, "let bump_ldir{0} = normalize(ubuf.lights[{1}].pos - mv_pos);", n, t.type - 2);
  // w = 0 keeps the matrix translation out, since a tangent is a direction and not a point.
  g.line(v, "let bump_tan{0} = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, {1}u)];", n,
         kNormalMatrices - 1);
  g.line(v, "let bump_bin{0} = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, {1}u)];", n,
         kNormalMatrices - 1);
  g.line(v,
         "out.tex{0}_uv = tc{2}_proj.xy + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));",
         n, t.type - 2, e);
  g.line(FragmentBodyEarly, "var tex{0}_uv = in.tex{0}_uv.xy;", n);
}

void emit_tex_coord(Gen& g, uint32_t n) {
  const gx::TexGenConfig& t = g.config.texGens[n];
  if (t.type > 10) g.fail("invalid texgen type {}", t.type);
  g.line(VertexOutMembers, "@location({}) tex{}_{}: {},", g.nextLocation++, n, t.type == 0 ? "uvw" : "uv",
         t.type == 0 ? "vec3f" : "vec2f");
  // The output member is declared above for both paths, so bump coordinates consume a location as
  // well. Their own path skips matrix, normalisation, post matrix and line offset; they inherit
  // these through the coordinate they offset.
  if (is_bump_texgen(t)) return emit_bump_coord(g, n, t);
  emit_tex_source(g, n, t);
  emit_tex_matrix(g, n, t);
  if (t.normalize) g.line(VertexBodyLate, "tc{0}_tmp = normalize(tc{0}_tmp);", n);
  if (t.postMtx == kIdentityPostMtx) {
    g.line(VertexBodyLate, "var tc{0}_proj = tc{0}_tmp;", n);
  } else {
    g.line(VertexBodyLate, "var tc{0}_proj = vec4f(tc{0}_tmp.xyz, 1.0) * ubuf.postmtx[{1}];", n,
           gx::post_tex_matrix_index(t.postMtx));
  }
  emit_line_tex_offset(g, n);
  // Type 0 passes three components and divides per pixel, because a quotient taken at the vertices
  // would not interpolate correctly: (2, 1, 4) becomes (0.5, 0.25). Both branches declare
  // tex<n>_uv, so later fragment code need not know the type.
  if (t.type == 0) {
    g.line(VertexBodyLate, "out.tex{0}_uvw = tc{0}_proj.xyz;", n);
    g.line(FragmentBodyEarly, "var tex{0}_uv = in.tex{0}_uvw.xy / in.tex{0}_uvw.z;", n);
  } else {
    g.line(VertexBodyLate, "out.tex{0}_uv = tc{0}_proj.xy;", n);
    g.line(FragmentBodyEarly, "var tex{0}_uv = in.tex{0}_uv.xy;", n);
  }
}

}  // namespace

void emit_lights(Gen& g) {
  if (!g.info.uses_lighting()) return;
  // All eight lights are declared whatever the masks hold. vec3f members align to 16 bytes, so one
  // Light spans 80 bytes and the array 640. Bit i of a lightState word switches light i on for
  // that channel.
  g.line(UniformMembers, "lights: array<Light, {}>,", kLightCount);
  for (const char* name : {"lightState0", "lightState1", "lightState0a", "lightState1a"})
    g.line(UniformMembers, "{}: u32,", name);
  g.text(Structs,
         "\nstruct Light {\n    pos: vec3f,\n    dir: vec3f,\n    color: vec4f,\n    cos_att: vec3f,\n"
         "    dist_att: vec3f,\n};");
}

void emit_color_channels(Gen& g) {
  for (uint32_t l = 0; l < 2; ++l) {
    if (!(g.info.colorChannelMask & 1u << l)) continue;
    const gx::ChannelCtrlConfig& cr = g.config.channels[l];
    // Records 0 and 1 describe colour, 2 and 3 the matching alpha. The conditions below must match
    // the names that emit_channel_lighting uses: an unlit channel reads no ambient, so none is
    // declared for it.
    const gx::ChannelCtrlConfig& ar = g.config.channels[l + 2];
    if (cr.lightingEnabled && cr.ambSrc == 0) g.line(UniformMembers, "cc{0}_amb: vec4f,", l);
    if (cr.matSrc == 0) g.line(UniformMembers, "cc{0}_mat: vec4f,", l);
    if (ar.lightingEnabled && ar.ambSrc == 0) g.line(UniformMembers, "cc{0}a_amb: vec4f,", l);
    if (ar.matSrc == 0) g.line(UniformMembers, "cc{0}a_mat: vec4f,", l);
    g.line(VertexOutMembers, "@location({}) cc{}: vec4f,", g.nextLocation++, l);
    // Colour goes first because it assigns all four components of out.cc<l>; the alpha record then
    // replaces .a. Swapped, the colour record's alpha would win.
    g.text(VertexBodyLate, emit_channel_lighting(g, cr, l, false));
    g.text(VertexBodyLate, emit_channel_lighting(g, ar, l, true));
    g.line(FragmentBodyEarly, "var rast{0} = in.cc{0};", l);
  }
}

void emit_tex_coords(Gen& g) {
  // Ascending order is required: a coordinate may build on a lower-numbered one, through sources
  // 12 to 18 or a bump offset.
  for (uint32_t n = 0; n < 8; ++n)
    if (g.info.texCoordMask & 1u << n) emit_tex_coord(g, n);
}

}  // namespace kestrel::gfx::shader_gen
