// The vertex stage's first part: the shader pulls its GX vertex out of the raw
// stream (`vbuf`) or, for indexed attributes, out of the copied vertex arrays
// (`abuf`), then transforms position and normal; lines and points are drawn as
// one four-vertex quad per instance, expanded here in screen space.
#include "kestrel/gfx/pipeline/shader_gen_state.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gfx::shader_gen {
namespace {

constexpr uint32_t kMaxLoadedAttr = GX_VA_TEX7;

// Where one attribute's data lies: buffer, byte-offset expression, byte order.
struct AttrSource {
  const char* buffer;
  // WGSL text, not a number: the byte address depends on the vertex index and is worked out in the
  // shader.
  std::string offset;
  bool littleEndian;
};

// `indexExtra` moves to a later index in the vertex (NBT3), `elementExtra`
// into the array element (NBT slices).
AttrSource attr_source(const Gen& g, uint32_t attr, std::string_view vidx, uint32_t indexExtra,
                       uint32_t elementExtra) {
  // Direct data sits in the vertex itself, so both extras shift the same address: size 20 and
  // offset 12 give `imm.vtx_start + vidx * 20u + 12u`. The array's byte order does not apply to
  // it.
  const gx::VertexAttrConfig& a = g.config.attrs[attr];
  const uint32_t size = g.config.vertexSize;
  if (a.attrType == GX_DIRECT)
    return {"vbuf", fmt::format("imm.vtx_start + {} * {}u + {}u", vidx, size, a.offset + indexExtra + elementExtra),
            false};
  // Array starts are packed four to a vector, counted from GX_VA_POS: slot 5 is
  // `imm.array_start1.y`. Attributes below GX_VA_POS have no slot and must be direct. The index
  // comes from `vbuf` and is multiplied by the stride to find the element in `abuf`.
  const uint32_t slot = attr - GX_VA_POS;
  const std::string arrayStart = fmt::format("imm.array_start{}.{}", slot / 4, "xyzw"[slot % 4]);
  const std::string indexAt = fmt::format("imm.vtx_start + {} * {}u + {}u", vidx, size, a.offset + indexExtra);
  const std::string index = a.attrType == GX_INDEX8 ? fmt::format("raw_fetch_u8_1(&vbuf, {})", indexAt)
                                                    : fmt::format("raw_fetch_u16_1(&vbuf, {}, false)", indexAt);
  return {"abuf", fmt::format("{} + {} * {}u + {}u", arrayStart, index, a.arrayStride, elementExtra),
          a.arrayLittleEndian != 0};
}

std::string fetch_16bit(std::string_view name, uint32_t count, const AttrSource& s, uint32_t frac) {
  const char* le = s.littleEndian ? "true" : "false";
  auto one = [&](uint32_t at) { return fmt::format("{}_1(&{}, {} + {}u, {}u, {})", name, s.buffer, s.offset, at, frac, le); };
  // Three and two components are assembled from single reads 2 bytes apart; one and four use the
  // helper of that width directly.
  if (count == 3) return fmt::format("vec3f({}, {}, {})", one(0), one(2), one(4));
  if (count == 2) return fmt::format("vec2f({}, {})", one(0), one(2));
  return fmt::format("{}_{}(&{}, {}, {}u, {})", name, count, s.buffer, s.offset, frac, le);
}

std::string fetch_attr(Gen& g, const gx::VertexAttrConfig& a, uint32_t count, const AttrSource& s) {
  const char* le = s.littleEndian ? "true" : "false";
  if (count < 1 || count > 4) {
    g.fail("fetch_attr: invalid component count {}", count);
    return "0.0";
  }
  switch (a.compType) {
    case GX_U8: return fmt::format("fetch_u8_{}(&{}, {}, {}, {})", count, s.buffer, s.offset, a.frac, le);
    case GX_S8: return fmt::format("fetch_s8_{}(&{}, {}, {}, {})", count, s.buffer, s.offset, a.frac, le);
    case GX_U16: return fetch_16bit("fetch_u16", count, s, a.frac);
    case GX_S16: return fetch_16bit("fetch_s16", count, s, a.frac);
    case GX_F32: return fmt::format("fetch_f32_{}(&{}, {}, {})", count, s.buffer, s.offset, le);
    default:  // 5 to 7 name colour formats only: a position, normal or coordinate cannot have them
      g.fail("fetch_attr: component type {} is reserved", a.compType);
      return "0.0";
  }
}

std::string fetch_color_attr(Gen& g, uint32_t format, const AttrSource& s) {
  // For colours the component type is a format number that indexes this table, so the order must
  // follow that numbering.
  static constexpr const char* kFetch[] = {"fetch_rgb565", "fetch_rgb8", "fetch_rgbx8",
                                           "fetch_rgba4",  "fetch_rgba6", "fetch_rgba8"};
  if (format >= std::size(kFetch)) {
    g.fail("fetch_color_attr: Unimplemented {}", static_cast<GXCompType>(format));
    return "vec4f(0.0)";
  }
  return fmt::format("{}(&{}, {}, {})", kFetch[format], s.buffer, s.offset, s.littleEndian ? "true" : "false");
}

std::string attr_load(Gen& g, uint32_t attr, std::string_view vidx) {
  // An absent attribute falls back to the text from vtx_attr_var_name, so the prologues can load
  // the matrix index without testing for it.
  if (!g.has_attr(attr)) return vtx_attr_var_name(g, attr);
  const gx::VertexAttrConfig& a = g.config.attrs[attr];
  if (a.attrType > GX_INDEX16) {
    g.fail("invalid vertex attribute type {} for {}", a.attrType, static_cast<GXAttr>(attr));
    return "0.0";
  }
  const AttrSource s = attr_source(g, attr, vidx, 0, 0);
  // The raw index counts matrix rows, three to a matrix: 27 / 3 is matrix 9. The `min` keeps a
  // large index inside the uniform array. This case must precede the next, whose range includes
  // the same id.
  if (attr == GX_VA_PNMTXIDX)
    return fmt::format("min(raw_fetch_u8_1(&{}, {}) / 3u, {}u)", s.buffer, s.offset, kPosTexMatrices - 1);
  if (attr <= GX_VA_TEX7MTXIDX) return fmt::format("raw_fetch_u8_1(&{}, {})", s.buffer, s.offset);
  if (attr == GX_VA_POS) {
    const std::string load = fetch_attr(g, a, a.compCount, s);
    return a.compCount == 2 ? fmt::format("vec3f({}, 0.0)", load) : load;
  }
  // A nine-component normal loads only its first vector here; attr_load_nbt_slice fetches the
  // other two.
  if (attr == GX_VA_NRM) return fetch_attr(g, a, a.compCount < 4 ? a.compCount : 3, s);
  if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) return fetch_color_attr(g, a.compType, s);
  if (attr <= GX_VA_TEX7) {
    const std::string load = fetch_attr(g, a, a.compCount, s);
    return a.compCount == 1 ? fmt::format("vec2f({}, 0.0)", load) : load;
  }
  g.fail("attr_load: Unimplemented {}", static_cast<GXAttr>(attr));
  return "0.0";
}

// The binormal (slice 1) or tangent (slice 2) of a nine-component normal.
std::string attr_load_nbt_slice(Gen& g, uint32_t slice, std::string_view vidx) {
  const gx::VertexAttrConfig& n = g.config.attrs[GX_VA_NRM];
  if (n.attrType == GX_NONE || n.compCount != 9 || n.attrType > GX_INDEX16 || n.compType > GX_F32) {
    g.fail("attr_load_nbt_slice: GX_TG_BINRM/TANGENT requires GX_NRM_NBT or GX_NRM_NBT3");
    return "vec3f(0.0)";
  }
  static constexpr uint32_t kCompSize[] = {1, 1, 2, 2, 4};
  // Each slice lies three components after the last: slice 2 of 16-bit data starts at 2 * 2 * 3 =
  // 12 bytes. NBT3 has one index per vector, so there the index read moves by 1 or 2 bytes per
  // slice as well.
  const uint32_t element = slice * kCompSize[n.compType] * 3;
  uint32_t index = 0;
  if (n.nbt3) index = n.attrType == GX_INDEX8 ? slice : n.attrType == GX_INDEX16 ? 2 * slice : 0;
  return fetch_attr(g, n, 3, attr_source(g, GX_VA_NRM, vidx, index, element));
}

// For lines and points `in_vidx` is declared by the prologue, which must be emitted before
// anything that uses this name.
std::string_view vertex_index_name(const Gen& g) { return g.primitive_class() == 0 ? "vidx" : "in_vidx"; }

// Quad vertices 0 and 1 belong to endpoint a, 2 and 3 to b. Class 1 steps two vertices per
// instance, the other line class one, so instance 3 joins 6 and 7 or 3 and 4. Both endpoints are
// transformed each time because emit_line_position needs the direction between them.
void emit_line_prologue(Gen& g) {
  const Section v = VertexBodyEarly;
  g.line(v, "let use_b = vidx >= 2u;");
  g.line(v, "let vidx_a = iidx * {}u;", g.primitive_class() == 1 ? 2 : 1);
  g.line(v, "let vidx_b = vidx_a + 1u;");
  g.line(v, "let in_vidx = select(vidx_a, vidx_b, use_b);");
  g.line(v, "let pos_a = {};", attr_load(g, GX_VA_POS, "vidx_a"));
  g.line(v, "let pos_b = {};", attr_load(g, GX_VA_POS, "vidx_b"));
  g.line(v, "let in_pos = select(pos_a, pos_b, use_b);");
  g.line(v, "let pnmtxidx_a = {};", attr_load(g, GX_VA_PNMTXIDX, "vidx_a"));
  g.line(v, "let pnmtxidx_b = {};", attr_load(g, GX_VA_PNMTXIDX, "vidx_b"));
  g.line(v, "let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);");
  g.line(v, "let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[pnmtxidx_a];");
  g.line(v, "let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[pnmtxidx_b];");
  g.line(v, "let mv_pos = select(mv_pos_a, mv_pos_b, use_b);");
}

void emit_viewport_scale(Gen& g) {
  // Converts logical sizes to render pixels: 1280x960 over 640x480 gives 2 on each axis. The `max`
  // prevents a division by zero.
  g.line(VertexBodyEarly, "let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));");
}

void emit_point_position(Gen& g) {
  const Section v = VertexBodyEarly;
  g.line(v, "let clip = vec4f(mv_pos, 1.0) * ubuf.proj;");
  emit_viewport_scale(g);
  g.line(v, "let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
  g.line(v, "let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);");
  g.line(v, "let y_sign = select(1.0, -1.0, vidx >= 2u);");
  g.line(v, "let offset_px = vec2f(x_sign, y_sign) * (point_size / 2.0);");
  // NDC spans 2 across the viewport, so pixels are doubled before dividing by its size.
  // Multiplying by clip.w next cancels the perspective divide and keeps the point's size constant
  // on screen.
  g.line(v, "let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;");
  g.line(v, "out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);");
}

// A segment endpoint behind the eye is pulled along the segment to w = 1e-4;
// a segment wholly behind it is moved outside the clip volume.
void emit_line_position(Gen& g) {
  const Section v = VertexBodyEarly;
  g.line(v, "var clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;");
  g.line(v, "var clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;");
  // The floor keeps the divisions by w away from zero and negative values. With a at w = -1 and b
  // at 3, the mix factor is 1.0001 / 4, about 0.25, which lands a on w = 1e-4. At most one
  // endpoint moves, since with both behind the line is culled.
  g.line(v, "let line_wmin = 1e-4;");
  g.line(v, "let line_culled = clip_a.w < line_wmin && clip_b.w < line_wmin;");
  g.line(v, "if (!line_culled && clip_a.w < line_wmin) {{ clip_a = mix(clip_a, clip_b, (line_wmin - clip_a.w) / (clip_b.w - clip_a.w)); }}");
  g.line(v, "if (!line_culled && clip_b.w < line_wmin) {{ clip_b = mix(clip_b, clip_a, (line_wmin - clip_b.w) / (clip_a.w - clip_b.w)); }}");
  g.line(v, "let ndc_a = clip_a.xy / clip_a.w;");
  g.line(v, "let ndc_b = clip_b.xy / clip_b.w;");
  emit_viewport_scale(g);
  g.line(v, "let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;");
  // Coinciding endpoints have no direction and normalize would divide by zero, so a fixed one is
  // selected instead.
  g.line(v, "let dir_px = select(vec2f(1.0, 0.0), normalize(delta_px), dot(delta_px, delta_px) > 1e-10);");
  g.line(v, "let perp_px = vec2f(-dir_px.y, dir_px.x);");
  g.line(v, "let line_width = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
  g.line(v, "let offset_px = perp_px * (line_width / 2.0) * select(-1.0, 1.0, (vidx & 1u) != 0u);");
  g.line(v, "let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;");
  g.line(v, "let clip_base = select(clip_a, clip_b, use_b);");
  g.line(v, "out.pos = vec4f(clip_base.xy + offset_ndc * clip_base.w, clip_base.zw);");
  // Emitted last so that it overrides the position computed from unusable w values. All four
  // vertices land on x = y = 2, outside the -1 to 1 range.
  g.line(v, "if (line_culled) {{ out.pos = vec4f(2.0, 2.0, 0.5, 1.0); }}");
}

}  // namespace

// Gives the shader local's name if the attribute is present, otherwise a default expression.
// emit_attribute_loads puts the same names on the left of its declarations, which keeps
// declaration and use in step. A missing position or texture matrix index has no default and
// fails.
std::string vtx_attr_var_name(Gen& g, uint32_t attr) {
  const bool present = attr < GX_VA_MAX_ATTR && g.has_attr(attr);
  if (attr == GX_VA_PNMTXIDX)
    return present ? "in_pnmtxidx" : fmt::format("min(imm.current_pnmtx, {}u)", kPosTexMatrices - 1);
  if (attr <= GX_VA_TEX7MTXIDX || attr == GX_VA_POS) {
    if (present) return attr == GX_VA_POS ? "in_pos" : fmt::format("in_texmtxidx{}", attr - 1);
    g.fail("unmapped vtx attr {}", static_cast<GXAttr>(attr));
    return "vec3f(0.0)";
  }
  if (attr == GX_VA_NRM) return present ? "in_nrm" : "vec3f(1.0, 0.0, 0.0)";
  if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1)
    return present ? fmt::format("in_clr{}", attr - GX_VA_CLR0) : "vec4f(0.0, 0.0, 0.0, 0.0)";
  if (attr <= GX_VA_TEX7) return present ? fmt::format("in_tex{}_uv", attr - GX_VA_TEX0) : "vec2f(0.0, 0.0)";
  if (present) g.fail("unhandled vtx attr {}", static_cast<GXAttr>(attr));
  else g.fail("unmapped vtx attr {}", static_cast<GXAttr>(attr));
  return "0.0";
}

void emit_vertex_prologue(Gen& g) {
  const uint32_t cls = g.primitive_class();
  if (cls == 0) {
    // A present matrix index is declared by emit_attribute_loads instead, so `in_pnmtxidx` is
    // declared once either way for emit_position and emit_normal.
    if (!g.has_attr(GX_VA_PNMTXIDX))
      g.line(VertexBodyEarly, "let in_pnmtxidx = {};", vtx_attr_var_name(g, GX_VA_PNMTXIDX));
    return;
  }
  g.text(VertexParams, ",\n    @builtin(instance_index) iidx: u32");
  g.line(UniformMembers, "line_width: f32,");
  g.line(UniformMembers, "line_aspect_y: f32,");
  g.line(UniformMembers, "line_tex_offset: f32,");
  g.line(UniformMembers, "line_texcoord_mask: u32,");
  if (cls == 3) {
    // Each point is one instance, so the instance index is the vertex index and `vidx` only tells
    // the quad corner.
    g.line(VertexBodyEarly, "let in_vidx = iidx;");
    g.line(VertexBodyEarly, "let in_pos = {};", attr_load(g, GX_VA_POS, "in_vidx"));
    g.line(VertexBodyEarly, "let in_pnmtxidx = {};", attr_load(g, GX_VA_PNMTXIDX, "in_vidx"));
    g.line(VertexBodyEarly, "let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];");
  } else {
    emit_line_prologue(g);
  }
}

void emit_attribute_loads(Gen& g) {
  const std::string_view vidx = vertex_index_name(g);
  for (uint32_t a = 0; a <= kMaxLoadedAttr; ++a) {
    if (!g.has_attr(a)) continue;
    // The prologue already declared these two for lines and points; a second `let` of the same
    // name would not compile.
    if (g.primitive_class() != 0 && (a == GX_VA_POS || a == GX_VA_PNMTXIDX)) continue;
    g.line(VertexBodyEarly, "let {} = {};", vtx_attr_var_name(g, a), attr_load(g, a, vidx));
  }
}

void emit_binormal_tangent(Gen& g) {
  bool binormal = false, tangent = false;
  for (uint32_t n = 0; n < 8; ++n) {
    // Texgens outside the mask are skipped, so an unused one cannot demand a nine-component normal
    // that the vertex lacks.
    if (!(g.info.texCoordMask & 1u << n)) continue;
    const gx::TexGenConfig& t = g.config.texGens[n];
    binormal |= is_bump_texgen(t) || t.src == 2;
    tangent |= is_bump_texgen(t) || t.src == 3;
  }
  const std::string_view vidx = vertex_index_name(g);
  if (binormal) g.line(VertexBodyEarly, "let in_binrm = {};", attr_load_nbt_slice(g, 1, vidx));
  if (tangent) g.line(VertexBodyEarly, "let in_tangent = {};", attr_load_nbt_slice(g, 2, vidx));
}

void emit_position(Gen& g) {
  const uint32_t cls = g.primitive_class();
  if (cls == 3) return emit_point_position(g);
  if (cls != 0) return emit_line_position(g);
  g.line(VertexBodyEarly, "let mv_pos = vec4f({}, 1.0) * ubuf.postex_mtx[in_pnmtxidx];", vtx_attr_var_name(g, GX_VA_POS));
  g.line(VertexBodyEarly, "out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;");
  // Depth comes from a plane over x, y and w, so after the divide z is plane.x * x + plane.y * y +
  // plane.z. It must follow the assignment of `out.pos`, which it reads.
  if (g.config.flags & gx::ShaderFlag_ZFreeze)
    g.line(VertexBodyEarly, "out.pos.z = dot(vec3f(out.pos.xy, out.pos.w), ubuf.zfreeze_plane.xyz);");
}

void emit_normal(Gen& g) {
  // The w of 0 leaves out any translation. The index is limited again because its earlier bound is
  // kPosTexMatrices, not the normal matrix count.
  g.line(VertexBodyEarly, "let nrm_tmp = vec4f({}, 0.0) * ubuf.nrm_mtx[min(in_pnmtxidx, {}u)];",
         vtx_attr_var_name(g, GX_VA_NRM), kNormalMatrices - 1);
  // A zero or near-zero normal is passed on unchanged, as normalizing it could divide by zero.
  g.line(VertexBodyEarly, "let mv_nrm = select(nrm_tmp, normalize(nrm_tmp), dot(nrm_tmp, nrm_tmp) > 1e-10);");
}

}  // namespace kestrel::gfx::shader_gen
