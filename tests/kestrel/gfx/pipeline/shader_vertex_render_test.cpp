// The vertex stage and indirect texturing on lavapipe against a model of the
// GX steps: per-corner lighting and texture coordinates interpolated across the
// quad, and indirect offsets in texel units naming the texel each pixel shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/kestrel/gfx/pipeline/shader_render_fixture.h"

namespace {

using namespace shader_render;

// One channel record at a corner: unlit, its material; lit, the ambient plus
// each enabled light's attenuation times the diffuse term, clamped, times the
// material. Ambient and material come from the registers or from the vertex
// colour of the channel.
Color lit(const gx::ChannelCtrlConfig& r, const gx::ChannelColors& colors, const gx::Light* lights, const Corner& v,
          uint32_t channel) {
  const Rgba8& vertex = channel == 0 ? v.color : v.color1;
  const Color vertexColor = rgba8(vertex[0], vertex[1], vertex[2], vertex[3]);
  Color amb, mat;
  std::copy(colors.ambColor, colors.ambColor + 4, amb.begin());
  std::copy(colors.matColor, colors.matColor + 4, mat.begin());
  if (r.ambSrc) amb = vertexColor;
  if (r.matSrc) mat = vertexColor;
  if (!r.lightingEnabled) return mat;
  const Vec3 n = unit(v.nrm);
  Color sum = amb;
  for (int i = 0; i < 8; ++i) {
    if (!(colors.lightMask & 1u << i)) continue;
    const gx::Light& light = lights[i];
    const Vec3 toLight = minus({light.pos[0], light.pos[1], light.pos[2]}, v.pos);
    const float dist = std::sqrt(dot3(toLight, toLight));
    const Vec3 ldir = {toLight[0] / dist, toLight[1] / dist, toLight[2] / dist};
    const Vec3 dir = {light.dir[0], light.dir[1], light.dir[2]};
    const Vec3 a = {light.cosAtt[0], light.cosAtt[1], light.cosAtt[2]};
    Vec3 k = {light.distAtt[0], light.distAtt[1], light.distAtt[2]};
    float attn = 1;
    if (r.attnFn == 1) {
      const float cosine = std::max(0.0f, dot3(ldir, dir));
      attn = std::max(0.0f, (a[0] + a[1] * cosine + a[2] * cosine * cosine) / (k[0] + k[1] * dist + k[2] * dist * dist));
    } else if (r.attnFn == 0) {
      const float t = dot3(n, ldir) >= 0 ? std::max(0.0f, dot3(n, dir)) : 0.0f;
      if (r.diffFn != 0) k = unit(k);
      const float distAttn = std::max(0.0f, k[0] + k[1] * t + k[2] * t * t);
      attn = std::max(0.0f, (a[0] + a[1] * t + a[2] * t * t) / distAttn);
    }
    const float diff = r.diffFn == 0 ? 1.0f : r.diffFn == 1 ? dot3(ldir, n) : std::max(0.0f, dot3(ldir, n));
    for (int c = 0; c < 4; ++c) sum[c] += attn * diff * light.color[c];
  }
  Color out;
  for (int c = 0; c < 4; ++c) out[c] = mat[c] * std::clamp(sum[c], 0.0f, 1.0f);
  return out;
}

// A corner taken to eye space as the vertex stage does: the position matrix
// on the position, the normal matrix on the normal, binormal and tangent.
Corner to_eye(const gx::PnMatrix& m, const Corner& v) {
  Corner out = v;
  for (int r = 0; r < 3; ++r) {
    out.pos[r] = m.pos[r][3];
    out.nrm[r] = out.binrm[r] = out.tangent[r] = 0;
    for (int c = 0; c < 3; ++c) {
      out.pos[r] += m.pos[r][c] * v.pos[c];
      out.nrm[r] += m.nrm[r][c] * v.nrm[c];
      out.binrm[r] += m.nrm[r][c] * v.binrm[c];
      out.tangent[r] += m.nrm[r][c] * v.tangent[c];
    }
  }
  return out;
}

// An object turned about an oblique axis, scaled unevenly and moved: position
// matrix R S plus a move, normal matrix R S^-1 (the inverse transpose, which
// uneven scale sets apart from the position matrix).
struct Placement {
  float rot[3][3];
  Vec3 scale{1.4f, 0.6f, 1.1f}, move{0.7f, -0.45f, 0.35f};

  Placement() {
    const float a = 2.4f, b = 1.7f;  // about z, then about x: far enough to turn some faces away
    const float z[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const float x[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rot[r][c] = z[r][0] * x[0][c] + z[r][1] * x[1][c] + z[r][2] * x[2][c];
  }

  void load(gx::PnMatrix& m) const {
    m = {};
    for (int r = 0; r < 3; ++r) {
      m.pos[r][3] = move[r];
      for (int c = 0; c < 3; ++c) m.pos[r][c] = rot[r][c] * scale[c], m.nrm[r][c] = rot[r][c] / scale[c];
    }
  }

  // The object-space corner that the matrices take to `eye`, so the moved
  // object still covers the target.
  Corner from_eye(const Corner& eye) const {
    Corner out = eye;
    for (int c = 0; c < 3; ++c) {
      out.pos[c] = out.nrm[c] = out.binrm[c] = out.tangent[c] = 0;
      for (int r = 0; r < 3; ++r) {
        out.pos[c] += rot[r][c] * (eye.pos[r] - move[r]) / scale[c];
        out.nrm[c] += rot[r][c] * eye.nrm[r] * scale[c];
        out.binrm[c] += rot[r][c] * eye.binrm[r] * scale[c];
        out.tangent[c] += rot[r][c] * eye.tangent[r] * scale[c];
      }
    }
    return out;
  }
};

// Catches a diffuse function that clamps where it should keep the sign (or
// the reverse), attenuation coefficients out of their places, distance and
// angle swapped, and specular attenuation without its half-angle test or its
// normalised distance terms. Each corner has its own normal (some facing
// away from the lights) and colour; colour and alpha of channel 0 use
// different functions and light masks. Then catches an ambient taken from the
// material's source (or the reverse), lit or not, and channel 1 drawn from
// channel 0's vertex colour, registers or light masks: the last rows draw
// channel 1 over channel 0. Then catches lights that reach the untransformed
// position or normal, a normal taken through the position matrix and a
// position matrix without its move: every case again from an object moved,
// turned and scaled unevenly, its corners in eye space those of the first run.
TEST_F(ShaderRender, LightingFunctionsAndAttenuationsMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  for (int r = 0; r < 3; ++r) g.pnMatrices[0].nrm[r][r] = 1.0f;
  const float lights[3][5][3] = {
      // pos, dir, colour, cos_att, dist_att
      {{0.5f, 0.5f, 2.0f}, {0.0f, 0.6f, 0.8f}, {0.6f, 0.3f, 0.8f}, {0.2f, 0.5f, 0.3f}, {0.6f, 0.15f, 0.05f}},
      {{-1.5f, 0.2f, 1.0f}, {-0.8f, 0.0f, 0.6f}, {0.3f, 0.7f, 0.2f}, {0.1f, 0.3f, 0.6f}, {0.4f, 0.25f, 0.1f}},
      {{0.0f, -2.0f, 0.6f}, {0.0f, -0.6f, 0.8f}, {0.5f, 0.5f, 0.4f}, {0.5f, 0.2f, 0.8f}, {0.3f, 0.5f, 0.2f}},
  };
  for (int i = 0; i < 3; ++i) {
    std::copy(lights[i][0], lights[i][0] + 3, g.lights[i].pos);
    std::copy(lights[i][1], lights[i][1] + 3, g.lights[i].dir);
    std::copy(lights[i][2], lights[i][2] + 3, g.lights[i].color);
    g.lights[i].color[3] = 0.2f + 0.25f * float(i);
    std::copy(lights[i][3], lights[i][3] + 3, g.lights[i].cosAtt);
    std::copy(lights[i][4], lights[i][4] + 3, g.lights[i].distAtt);
  }
  std::array<Corner, 4> corners = quad_corners();
  corners[0].nrm = {0, 0, 1}, corners[1].nrm = {-0.6f, 0.0f, -0.8f}, corners[2].nrm = {1, 0.5f, 0.2f};
  corners[3].nrm = {0.3f, -0.9f, 0.3f};
  corners[0].color = {200, 100, 50, 255}, corners[1].color = {40, 220, 160, 128};
  corners[2].color = {255, 255, 255, 200}, corners[3].color = {120, 60, 240, 90};
  corners[0].color1 = {30, 210, 90, 20}, corners[1].color1 = {250, 15, 120, 230};
  corners[2].color1 = {100, 170, 10, 140}, corners[3].color1 = {5, 80, 200, 255};

  struct Half {
    uint32_t diffFn, attnFn, lightMask;
    uint32_t ambSrc, matSrc;  // 0 the registers, 1 the vertex colour
    uint8_t lit = 1;
  };
  struct Case {
    Half colour, alpha;
    uint32_t channel = 0;
  };
  const Case cases[] = {
      {{0, 1, 0b001, 0, 0}, {2, 2, 0b010, 0, 0}},  // spot with no diffuse; clamped diffuse
      {{1, 2, 0b011, 0, 0}, {1, 1, 0b100, 0, 0}},  // signed diffuse; signed spot
      {{2, 1, 0b111, 1, 1}, {0, 2, 0b011, 1, 1}},  // clamped spot, three lights
      {{0, 0, 0b001, 0, 0}, {2, 0, 0b110, 0, 0}},  // specular with plain, then normalised distance terms
      {{1, 0, 0b101, 1, 1}, {1, 1, 0b001, 1, 1}},
      {{2, 1, 0b011, 1, 0}, {1, 2, 0b101, 0, 1}},  // ambient and material from different sources
      {{1, 2, 0b110, 0, 1}, {2, 1, 0b011, 1, 0}},
      {{0, 2, 0, 1, 0, 0}, {0, 2, 0, 0, 1, 0}},    // unlit: the material alone
      {{2, 1, 0b101, 0, 1}, {1, 2, 0b011, 1, 0}, 1},
      {{0, 2, 0, 0, 1, 0}, {0, 2, 0, 1, 0, 0}, 1},
  };
  std::vector<std::pair<Case, bool>> runs;  // every case, then every case moved
  for (const bool moved : {false, true})
    for (const Case& k : cases) runs.emplace_back(k, moved);
  for (const auto& [k, moved] : runs) {
    std::array<Corner, 4> vertices = corners;
    if (moved) {
      const Placement placement;
      placement.load(g.pnMatrices[0]);
      for (Corner& v : vertices) v = placement.from_eye(v);
    }
    gx::ShaderConfig c = shader_corpus::base_config();
    shader_corpus::add_attr(c, 10, 4, 3, 12);  // NRM f32 xyz
    if (k.channel == 1) {
      shader_corpus::add_attr(c, 12, 5, 4, 4);  // CLR1 RGBA8
      c.numTevStages = 2;  // channel 0 into prev, then channel 1 over it
      c.tevStages[1] = c.tevStages[0];
      c.tevStages[1].channel = 5;
    }
    for (int half = 0; half < 2; ++half) {
      gx::ChannelCtrlConfig& r = c.channels[k.channel + half * 2];
      const Half& h = half == 0 ? k.colour : k.alpha;
      r.lightingEnabled = h.lit, r.diffFn = h.diffFn, r.attnFn = h.attnFn;
      r.ambSrc = h.ambSrc, r.matSrc = h.matSrc;
      gx::ChannelColors& colors = g.channelColors[k.channel + half * 2];
      colors.lightMask = h.lightMask;
      const Color amb = half == 0 ? rgba8(60, 40, 90, 70) : rgba8(10, 20, 30, 50);
      const Color mat = half == 0 ? rgba8(250, 200, 150, 230) : rgba8(90, 90, 90, 240);
      std::copy(amb.begin(), amb.end(), colors.ambColor);
      std::copy(mat.begin(), mat.end(), colors.matColor);
    }
    std::array<Color, 4> model;
    for (int v = 0; v < 4; ++v) {
      const Corner eye = to_eye(g.pnMatrices[0], vertices[v]);
      model[v] = lit(c.channels[k.channel], g.channelColors[k.channel], g.lights, eye, k.channel);
      model[v][3] = lit(c.channels[k.channel + 2], g.channelColors[k.channel + 2], g.lights, eye, k.channel)[3];
    }
    SCOPED_TRACE(testing::Message() << (moved ? "moved, " : "") << "channel " << k.channel << " colour "
                                    << k.colour.diffFn << "/" << k.colour.attnFn << " sources " << k.colour.ambSrc
                                    << k.colour.matSrc << " alpha " << k.alpha.diffFn << "/" << k.alpha.attnFn
                                    << " sources " << k.alpha.ambSrc << k.alpha.matSrc);
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, vertices), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    expect_corners(pixels, model);
  }
}

// A vertex colour as the console reads its bytes (big-endian words): 565
// fields, three or four bytes with the fourth ignored, 4-bit or 6-bit fields.
Color decode_vertex_color(uint32_t format, const Rgba8& b) {
  const uint32_t v16 = uint32_t(b[0]) << 8 | b[1], v24 = v16 << 8 | b[2];
  auto field = [](uint32_t v, int shift, int bits) {
    const uint32_t max = (1u << bits) - 1;
    return float(v >> shift & max) / float(max);
  };
  switch (format) {
    case 0: return {field(v16, 11, 5), field(v16, 5, 6), field(v16, 0, 5), 1};
    case 1: case 2: return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, 1};
    case 3: return {field(v16, 12, 4), field(v16, 8, 4), field(v16, 4, 4), field(v16, 0, 4)};
    case 4: return {field(v24, 18, 6), field(v24, 12, 6), field(v24, 6, 6), field(v24, 0, 6)};
    default: return rgba8(b[0], b[1], b[2], b[3]);
  }
}

// Catches a colour format whose fields are swapped, shifted, cut to other
// widths or read in the wrong byte order, a missing alpha taken from a
// stray byte, and the vertex stride of odd-sized vertices: colour 0 in each
// format after an f32 position (so vertices of 14 and 15 bytes put the
// colours at every offset within a word), different bytes at each corner.
TEST_F(ShaderRender, VertexColoursInEveryFormatMatchTheModel) {
  set_up_scene();
  std::array<Corner, 4> corners = quad_corners();
  corners[0].color = {0xF3, 0x1C, 0x6A, 0x85}, corners[1].color = {0x2E, 0xD9, 0xB4, 0x17};
  corners[2].color = {0x8B, 0x65, 0x0F, 0xE2}, corners[3].color = {0x54, 0xA7, 0xC8, 0x3D};
  for (uint8_t format = 0; format < 6; ++format) {
    gx::ShaderConfig c = shader_corpus::base_config();  // colour 0 last in the vertex
    c.attrs[11].compType = format;
    c.vertexSize = uint8_t(c.attrs[11].offset + kColorBytes[format]);
    std::array<Color, 4> model;
    for (int v = 0; v < 4; ++v) model[v] = decode_vertex_color(format, corners[v].color);
    SCOPED_TRACE(testing::Message() << "colour format " << int(format));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    expect_corners(pixels, model);
  }
}

// Catches z freeze that keeps the vertex depth, reads the plane with x or y
// mirrored or swapped, takes the plane's constant without the clip w (seen
// on the perspective draw, whose corners have different w) or disagrees with
// the viewport's depth range (0.2 to 0.9 here): the frozen plane gives GX
// depth a x + b y + c at each pixel centre, which a less-or-equal test against
// the depth the buffer starts at decides to draw, and the buffer then holds.
TEST_F(ShaderRender, ZFreezeDrawsAtTheFrozenPlanesDepth) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  g.viewport = g.scaledViewport = {0, 0, float(kSize), float(kSize), 0.2f, 0.9f};
  const float plane[3] = {0.05f, 0.03f, 0.3f};
  std::copy(plane, plane + 3, g.screenPlane);
  depthTest_ = DepthTest{3, 0.455f};  // no pixel centre within 0.005 of it
  const Rgba8 color{200, 60, 30, 255}, clear{7, 11, 13, 17};
  gx::ShaderConfig c = shader_corpus::base_config();
  c.flags |= gx::ShaderFlag_ZFreeze;

  for (const bool perspective : {false, true}) {
    std::array<Corner, 4> corners = quad_corners();
    const float w[4] = {1.0f, 2.5f, 1.5f, 3.0f};
    for (int k = 0; k < 4; ++k) {
      Corner& v = corners[k];
      v.color = color;
      if (perspective) v.pos = {v.pos[0] * w[k], v.pos[1] * w[k], -w[k]};
      else v.pos[2] = 0.2f + 0.2f * float(k);  // a vertex depth of its own
    }
    if (perspective) {
      const float projection[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -0.5f}, {0, 0, -1, 0}};
      std::memcpy(g.projection, projection, sizeof(projection));
    }
    SCOPED_TRACE(perspective ? "perspective" : "orthographic");
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), clear, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    ASSERT_EQ(depth_.size(), kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const float z = plane[0] * (float(x) + 0.5f) + plane[1] * (float(y) + 0.5f) + plane[2];
        const bool drawn = z <= depthTest_->clearZ;
        const uint32_t p = y * kSize + x;
        EXPECT_NEAR(depth_[p], 1 - (drawn ? z : depthTest_->clearZ), 1e-4) << "pixel " << x << "," << y;
        EXPECT_TRUE(std::equal(color.begin(), color.end(), &pixels[4 * p]) == drawn &&
                    std::equal(clear.begin(), clear.end(), &pixels[4 * p]) == !drawn)
            << "pixel " << x << "," << y << (drawn ? " not drawn" : " drawn");
      }
  }
}

// One texture coordinate at a corner, from the console's texgen steps: the
// source vector, the 3x4 or 2x4 texture matrix, normalisation, the
// post-transform.
std::array<float, 3> texgen(const gx::TexGenConfig& t, const gx::GXState& g, const Corner& v) {
  auto point = [](const Vec3& p) { return std::array<float, 4>{p[0], p[1], p[2], 1}; };
  const std::array<float, 4> src = t.src == 0   ? point(v.pos)
                                   : t.src == 1 ? point(v.nrm)
                                   : t.src == 2 ? point(v.binrm)
                                   : t.src == 3 ? point(v.tangent)
                                                : std::array<float, 4>{v.st[0], v.st[1], 1, 1};
  auto apply = [](const float (&m)[3][4], const std::array<float, 4>& x) {
    std::array<float, 3> out;
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * x[0] + m[r][1] * x[1] + m[r][2] * x[2] + m[r][3] * x[3];
    return out;
  };
  std::array<float, 3> tc = t.mtx == 60 ? std::array<float, 3>{src[0], src[1], src[2]}
                                        : apply(g.texMatrices[(t.mtx - 30) / 3], src);
  if (t.type == 1) tc[2] = 1;
  if (t.normalize) {
    const Vec3 n = unit(tc);
    tc = n;
  }
  if (t.postMtx != 125) tc = apply(g.postTexMatrices[(t.postMtx - 64) / 3], {tc[0], tc[1], tc[2], 1});
  return tc;
}

// Catches a 3x4 coordinate not divided by its own z per fragment (or a 2x4
// one that is), z not forced to 1 for 2x4, normalisation skipped or moved after
// the post-transform, the post-transform skipped, and the binormal and the
// tangent of a nine-component normal taken for each other (or for the
// normal). Each pixel shows the texel its coordinate lands on (all sixteen
// differ). Then catches a bump coordinate that offsets along the binormal
// where the tangent is due (or the reverse), towards another light, from the
// untransformed position, tangent or binormal, or from its source before the
// source's post-transform: the bump rows make coordinate 1 from coordinate 0
// (made as the row says) on an object moved, turned and scaled unevenly.
TEST_F(ShaderRender, TexgenMatricesDivideNormaliseAndPostTransformAsTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  const float tex0[3][4] = {{0.6f, 0.1f, 0.1f, 0.05f}, {0.05f, 0.55f, 0.1f, 0.1f}, {0.5f, 0.3f, 0.5f, 0.4f}};
  const float tex1[3][4] = {{0.3f, 0.05f, 0.2f, 0.4f}, {-0.04f, -0.35f, 0.1f, 0.45f}, {0.2f, 0.1f, 0.4f, 0.8f}};
  const float post0[3][4] = {{1.5f, 0.2f, -0.3f, 0.2f}, {0.1f, 1.4f, -0.2f, 0.25f}, {0, 0, 1, 0}};
  const float post1[3][4] = {{0.9f, 0.1f, 0.05f, 0.3f}, {0.05f, 0.8f, 0.1f, 0.2f}, {0.1f, 0.05f, 1.0f, 0.3f}};
  std::memcpy(g.texMatrices[0], tex0, sizeof(tex0));
  std::memcpy(g.texMatrices[1], tex1, sizeof(tex1));
  std::memcpy(g.postTexMatrices[0], post0, sizeof(post0));
  std::memcpy(g.postTexMatrices[1], post1, sizeof(post1));
  std::vector<uint8_t> texels;
  for (uint32_t i = 0; i < kSize * kSize; ++i)
    texels.insert(texels.end(), {uint8_t(10 + 60 * (i % 4)), uint8_t(20 + 60 * (i / 4)), uint8_t(7 * i), 255});
  upload_texture(texels);
  std::array<Corner, 4> corners = quad_corners();
  for (Corner& v : corners) {  // three directions that differ at every corner
    const float s = v.st[0], t = v.st[1];
    v.nrm = {0.3f + 0.4f * t, 0.6f - 0.5f * s, 1.0f};
    v.binrm = {0.1f + 0.8f * s, 0.15f + 0.7f * t, 0.9f};
    v.tangent = {0.85f - 0.7f * t, 0.1f + 0.8f * s, 1.1f};
  }
  for (int i = 0; i < 8; ++i) {  // around the quad, each 132 degrees on from the last
    const float pos[3] = {3.0f * std::cos(2.3f * float(i)), 3.0f * std::sin(2.3f * float(i)), 1.2f};
    std::copy(pos, pos + 3, g.lights[i].pos);
  }
  const gx::PnMatrix identity = g.pnMatrices[0];

  struct Case {
    uint32_t type, src, mtx, postMtx;
    uint8_t normalize;
  };
  const Case cases[] = {
      {0, 4, 30, 125, 0},  // 3x4 of the texture coordinate: divided per fragment
      {1, 4, 30, 125, 0},  // the same matrix as 2x4: not divided
      {1, 4, 30, 64, 0},   // and its z is 1 for the post-transform
      {1, 4, 60, 64, 1},   // normalised, then post-transformed
      {0, 0, 33, 67, 1},   // 3x4 of the position, normalised, post-transformed, divided
      {1, 2, 60, 125, 0},  // the binormal
      {1, 3, 60, 125, 0},  // the tangent
      {1, 1, 60, 125, 0},  // the normal of the three
      {2, 4, 60, 125, 0},  // bump with light 0
      {7, 4, 30, 64, 0},   // light 5, from a post-transformed coordinate
      {9, 4, 60, 125, 0},  // light 7
  };
  for (const Case& k : cases) {
    const bool bump = k.type >= 2 && k.type <= 9;
    gx::ShaderConfig c = shader_corpus::textured_config();
    // NRM f32 normal, binormal, tangent
    if (bump || (k.src >= 1 && k.src <= 3)) shader_corpus::add_attr(c, 10, 4, 9, 36);
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    c.texGens[0] = {bump ? 1 : k.type, k.src, k.mtx, k.postMtx, k.normalize, 0, {}};
    std::array<Corner, 4> vertices = corners;
    g.pnMatrices[0] = identity;
    if (bump) {
      c.texGens[1] = {k.type, 21, 60, 125, 0, 0, {}};  // offsets coordinate 0
      s.texCoord = 1;
      const Placement placement;
      placement.load(g.pnMatrices[0]);
      for (Corner& v : vertices) {  // in eye space, short enough to keep most offsets within the texture
        const float sv = v.st[0], tv = v.st[1];
        v.tangent = {0.3f - 0.2f * tv, 0.1f * sv, 0.3f};
        v.binrm = {0.1f * tv, 0.25f - 0.15f * sv, -0.25f};
        v = placement.from_eye(v);
      }
    }
    std::array<std::array<float, 3>, 4> coords;
    for (int v = 0; v < 4; ++v) {
      coords[v] = texgen(c.texGens[0], g, vertices[v]);
      if (!bump) continue;
      const Corner eye = to_eye(g.pnMatrices[0], vertices[v]);
      const float* light = g.lights[k.type - 2].pos;
      const Vec3 ldir = unit(minus({light[0], light[1], light[2]}, eye.pos));
      coords[v][0] += dot3(ldir, eye.tangent);
      coords[v][1] += dot3(ldir, eye.binrm);
    }
    SCOPED_TRACE(testing::Message() << "type " << k.type << " src " << k.src << " mtx " << k.mtx << " post "
                                    << k.postMtx << " normalise " << int(k.normalize));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, vertices), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const std::array<float, 3> uvw = interpolate(coords, x, y);
        const float u = k.type == 0 ? uvw[0] / uvw[2] : uvw[0], w = k.type == 0 ? uvw[1] / uvw[2] : uvw[1];
        // Texels either side of a texel edge the coordinate nearly sits on.
        auto texel_range = [](float c) {
          const float t = std::clamp(c * kSize, 0.0f, kSize - 0.001f);
          return std::pair{uint32_t(std::clamp(t - 0.02f, 0.0f, kSize - 0.001f)), uint32_t(std::clamp(t + 0.02f, 0.0f, kSize - 0.001f))};
        };
        const auto [u0, u1] = texel_range(u);
        const auto [w0, w1] = texel_range(w);
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        bool found = false;
        for (uint32_t tu : {u0, u1})
          for (uint32_t tw : {w0, w1}) found |= std::equal(got, got + 4, &texels[(tw * kSize + tu) * 4]);
        EXPECT_TRUE(found) << "pixel " << x << "," << y << ": coordinate " << u << " " << w << ", got " << int(got[0])
                           << " " << int(got[1]) << " " << int(got[2]);
      }
  }
}

// Catches an indirect wrap with another modulus, a bias of the wrong size or
// sign for a format (or on the wrong component), a format's divisor, the
// matrix's rows, columns or scale out of place, the lookup's s and t scales
// taken for each other, and a dynamic matrix that scales by another
// component, another matrix's scale or another factor. One texture serves as
// the indirect map (map 1, read texel for texel unless the lookup is scaled:
// its alpha, blue and green are the offsets) and the sampled map (map 0, whose
// size is set so the coordinate lands on known texels); the model follows
// the console's steps in texel units and names the texel each pixel must show.
// The three matrices hold the same values with scales 2^e, 2^(e-1), 2^(e-2).
// Then catches a stage or lookup that samples, scales or normalises by its
// coordinate's number where its map's is due (or the reverse): the last rows
// number them apart and crosswise (the stage's coordinate is the lookup's
// map), maps 2 to 7 hold textures of their own sizes and coordinates 1 to 7
// are coordinate 0 mirrored or turned.
TEST_F(ShaderRender, IndirectWrapsBiasesAndMatrixScalesMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  std::vector<uint8_t> texels;
  for (uint32_t p = 0; p < kSize * kSize; ++p)
    texels.insert(texels.end(), {uint8_t(16 * p + 3), uint8_t((53 * p + 200) % 256), uint8_t((91 * p + 15) % 256),
                                 uint8_t((37 * p + 90) % 256)});
  upload_texture(texels);
  const std::array<Corner, 4> corners = quad_corners();
  struct Map {
    uint32_t size[2];
    std::vector<uint8_t> texels;
  };
  std::array<Map, 8> maps;
  maps[0] = maps[1] = {{kSize, kSize}, texels};
  const uint32_t mapSizes[8][2] = {{}, {}, {8, 4}, {4, 8}, {8, 16}, {16, 8}, {16, 16}, {16, 4}};
  for (uint32_t m = 2; m < 8; ++m) {
    maps[m].size[0] = mapSizes[m][0], maps[m].size[1] = mapSizes[m][1];
    for (uint32_t p = 0; p < mapSizes[m][0] * mapSizes[m][1]; ++p)
      maps[m].texels.insert(maps[m].texels.end(), {uint8_t(16 * p + 5 * m), uint8_t(53 * p + 29 * m + 7),
                                                   uint8_t(91 * p + 61 * m), uint8_t(37 * p + 13 * m + 40)});
    bind_map_texture(m, mapSizes[m][0], mapSizes[m][1], maps[m].texels);
  }
  // Texture matrices 1 to 7 mirror or turn (s, t): s' = a s + b t + c, t' = d s + e t + f.
  const float turns[8][6] = {{},
                             {-1, 0, 1, 0, 1, 0},    // (1 - s, t)
                             {1, 0, 0, 0, -1, 1},    // (s, 1 - t)
                             {-1, 0, 1, 0, -1, 1},   // (1 - s, 1 - t)
                             {0, 1, 0, 1, 0, 0},     // (t, s)
                             {0, -1, 1, 1, 0, 0},    // (1 - t, s)
                             {0, 1, 0, -1, 0, 1},    // (t, 1 - s)
                             {0, -1, 1, -1, 0, 1}};  // (1 - t, 1 - s)
  for (uint32_t n = 1; n < 8; ++n) {
    const float* d = turns[n];
    const float m[3][4] = {{d[0], d[1], 0, d[2]}, {d[3], d[4], 0, d[5]}, {0, 0, 1, 0}};
    std::memcpy(g.texMatrices[n], m, sizeof(m));
  }

  struct Case {
    uint32_t format, bias, wrapS, wrapT;
    float m[3][2];
    int8_t scaleExp;
    uint32_t indMtx = 1;
    uint32_t scaleS = 0, scaleT = 0;  // of the lookup, as powers of 1/2
    uint32_t coord = 0, map = 0, indCoord = 0, indMap = 1;  // of the stage, then of the lookup
  };
  const Case cases[] = {
      {0, 7, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -3},
      {1, 1, 0, 0, {{0.25f, 0.0f}, {-0.25f, 0.125f}, {0.125f, -0.25f}}, -1},
      {2, 7, 0, 0, {{-0.25f, 0.25f}, {0.25f, 0.125f}, {0.125f, -0.5f}}, 0},
      {3, 6, 0, 0, {{0.5f, -0.25f}, {-0.5f, 0.25f}, {0.25f, 0.5f}}, 1},
      {0, 2, 0, 0, {{0.125f, 0.0f}, {0.25f, -0.25f}, {0.0f, 0.125f}}, -3},  // bias on t alone
      {0, 4, 0, 0, {{0.0f, 0.125f}, {0.125f, 0.0f}, {-0.25f, 0.25f}}, -3},  // bias on u alone
      {0, 0, 1, 2, {}, 0},  // wraps alone: 256 and 128
      {0, 0, 3, 4, {}, 0},  // 64 and 32
      {0, 0, 5, 1, {}, 0},  // 16 and 256
      {1, 3, 4, 5, {{0.25f, 0.0f}, {0.0f, 0.25f}, {0.0f, 0.0f}}, -1},  // 32 and 16 with an offset
      {0, 0, 6, 0, {}, 0},  // s to zero
      {0, 3, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -3, 1, 1, 2},  // lookup 1/2 in s, 1/4 in t
      {1, 1, 0, 0, {{0.25f, 0.125f}, {-0.125f, 0.25f}, {0.125f, -0.25f}}, -1, 1, 2, 0},  // 1/4 in s alone
      {0, 3, 0, 0, {}, 0, 6},    // dynamic s matrix 1, signed
      {0, 3, 0, 0, {}, 1, 11},   // dynamic t matrix 2, signed
      {1, 0, 0, 0, {}, 2, 5},    // dynamic s matrix 0
      {2, 2, 0, 0, {}, 4, 10, 0, 1},  // dynamic t matrix 1 on a scaled lookup
      // Coordinates and maps numbered apart: a static matrix, a dynamic one, and
      // a direct stage beside a lookup run for its bump alpha.
      {0, 3, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -4, 1, 1, 0, 2, 5, 5, 2},
      {1, 1, 0, 0, {}, 2, 10, 0, 1, 3, 6, 6, 3},
      {0, 0, 0, 0, {}, 0, 0, 0, 0, 4, 7, 7, 4},
  };
  static constexpr float kModulus[] = {0, 256, 128, 64, 32, 16, 0};
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    s.texCoord = k.coord, s.texMap = k.map;
    for (uint32_t n = 1; n < 8; ++n) c.texGens[n] = {1, 4, 30 + 3 * n, 125, 0, 0, {}};
    c.numIndStages = 1;
    c.indStages[0] = {k.indCoord, k.indMap, k.scaleS, k.scaleT};
    s.indStage = 0, s.indMtx = k.indMtx, s.indFormat = k.format, s.indBias = k.bias, s.wrapS = k.wrapS, s.wrapT = k.wrapT;
    if (k.indMtx == 0) s.channel = 7, s.indAlpha = 1;  // unread, but the lookup runs
    for (int j = 0; j < 3; ++j) {
      std::memcpy(g.indMatrices[j].m, k.m, sizeof(k.m));
      g.indMatrices[j].scaleExp = int8_t(k.scaleExp - j);
    }
    // Dynamic matrices (5-7 on s, 9-11 on t) scale the coordinate by one component.
    const bool dynamic = k.indMtx >= 5;
    const int matrix = int(k.indMtx) - (k.indMtx >= 9 ? 9 : dynamic ? 5 : 1);
    const float matrixScale = std::exp2(float(k.scaleExp - matrix));
    // Texel-unit scale of coordinate 0 per axis: about 1.8 times the modulus
    // when the axis wraps, so its coordinates run past it once; the sampled
    // map is a modulus wide (16 texel units without a wrap).
    float scale[2], size[2];
    for (int axis = 0; axis < 2; ++axis) {
      const uint32_t wrap = axis == 0 ? k.wrapS : k.wrapT;
      size[axis] = wrap >= 1 && wrap <= 5 ? kModulus[wrap] : 16;
      scale[axis] = wrap >= 1 && wrap <= 5 ? std::round(1.8f * kModulus[wrap]) : 16;
    }
    g.texCoordScales[0].scaleS = uint16_t(scale[0] - 1), g.texCoordScales[0].scaleT = uint16_t(scale[1] - 1);
    g.textureBindings[0].object.width = uint32_t(size[0]), g.textureBindings[0].object.height = uint32_t(size[1]);
    // The indirect map is read at its own texels.
    g.textureBindings[1].object.width = uint32_t(scale[0]), g.textureBindings[1].object.height = uint32_t(scale[1]);
    if (k.map != 0) {  // the stage's coordinate spans its map; the lookup reads 4 x 4 texels of its own
      const gx::LoadedTexObj& map = g.textureBindings[k.map].object;
      gx::TexCoordScale &stage = g.texCoordScales[k.coord], &lookup = g.texCoordScales[k.indCoord];
      stage.scaleS = uint16_t(map.width - 1), stage.scaleT = uint16_t(map.height - 1);
      lookup.scaleS = uint16_t((4u << k.scaleS) - 1), lookup.scaleT = uint16_t((4u << k.scaleT) - 1);
    }
    // Each coordinate's (s, t) and texel scale, and each map's size, as the draw has them.
    std::array<std::array<std::array<float, 3>, 4>, 8> coordCorners;
    for (uint32_t n = 0; n < 8; ++n)
      for (int v = 0; v < 4; ++v) coordCorners[n][v] = texgen(c.texGens[n], g, corners[v]);
    auto texel_scale = [&](uint32_t n, int axis) {
      return float((axis == 0 ? g.texCoordScales[n].scaleS : g.texCoordScales[n].scaleT) + 1);
    };
    auto map_size = [&](uint32_t m, int axis) {
      return float(axis == 0 ? g.textureBindings[m].object.width : g.textureBindings[m].object.height);
    };

    SCOPED_TRACE(testing::Message() << "format " << k.format << " bias " << k.bias << " wrap " << k.wrapS << " "
                                    << k.wrapT << " scale 2^" << int(k.scaleExp) << " matrix " << k.indMtx
                                    << " lookup scale " << k.scaleS << " " << k.scaleT << " coordinate " << k.coord
                                    << " map " << k.map << " lookup coordinate " << k.indCoord << " map " << k.indMap);
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const std::array<float, 3> lookupUv = interpolate(coordCorners[k.indCoord], x, y);
        const Map& indMap = maps[k.indMap];
        uint32_t at[2];  // the indirect texel
        for (int axis = 0; axis < 2; ++axis) {
          const float lookup = lookupUv[axis] * texel_scale(k.indCoord, axis) /
                               float(1u << (axis == 0 ? k.scaleS : k.scaleT)) / map_size(k.indMap, axis);
          at[axis] = std::min(uint32_t(lookup * float(indMap.size[axis])), indMap.size[axis] - 1);
        }
        const uint8_t* ind = &indMap.texels[(at[1] * indMap.size[0] + at[0]) * 4];
        float coord[3] = {float(ind[3]), float(ind[2]), float(ind[1])};  // alpha, blue, green
        static constexpr float kDivisor[] = {1, 8, 16, 32};
        for (int i = 0; i < 3; ++i) {
          if (k.format != 0) coord[i] = std::floor(coord[i] / kDivisor[k.format]);
          if (k.bias & 1u << i) coord[i] += k.format == 0 ? -128.0f : 1.0f;
        }
        const std::array<float, 3> uv = interpolate(coordCorners[k.coord], x, y);
        const Map& map = maps[k.map];
        uint32_t lo[2], hi[2];
        for (int axis = 0; axis < 2; ++axis) {
          const uint32_t wrap = axis == 0 ? k.wrapS : k.wrapT;
          const float units = texel_scale(k.coord, axis), texelCount = float(map.size[axis]);
          float base = uv[axis] * units;
          if (wrap >= 1 && wrap <= 5) base = std::fmod(base, kModulus[wrap]);
          if (wrap == 6) base = 0;
          const float offset =
              dynamic ? uv[axis] * units * coord[k.indMtx >= 9 ? 1 : 0] * matrixScale / 256
                      : (k.m[0][axis] * coord[0] + k.m[1][axis] * coord[1] + k.m[2][axis] * coord[2]) * matrixScale;
          // Without a matrix the stage samples at its coordinate as it is.
          const float t = (k.indMtx != 0 ? (base + offset) / map_size(k.map, axis) : uv[axis]) * texelCount;
          // Texels either side of an edge the coordinate nearly sits on.
          const float edge = 0.02f * texelCount / kSize;
          lo[axis] = uint32_t(std::clamp(t - edge, 0.0f, texelCount - 0.001f));
          hi[axis] = uint32_t(std::clamp(t + edge, 0.0f, texelCount - 0.001f));
        }
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        bool found = false;
        for (uint32_t tu : {lo[0], hi[0]})
          for (uint32_t tv : {lo[1], hi[1]})
            found |= std::equal(got, got + 4, &map.texels[(tv * map.size[0] + tu) * 4]);
        EXPECT_TRUE(found) << "pixel " << x << "," << y << ": model texel " << lo[0] << "," << lo[1] << ", got red "
                           << int(got[0]);
      }
  }
}

}  // namespace
