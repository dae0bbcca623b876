// The vertex stage and indirect texturing on lavapipe against a model of the
// GX steps: per-corner lighting and texture coordinates interpolated across the
// quad, and indirect offsets in texel units naming the texel each pixel shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "kestrel/gx/register_decoders.h"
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
// angle swapped, and specular attenuation without its normalised distance
// terms. Each corner has its own normal (some facing away from the lights)
// and colour; colour and alpha of channel 0 use different functions and light
// masks. Then catches specular attenuation that counts the half-angle term
// where the light is behind the surface: light 3 lies behind corner 0 while
// its half-angle faces it (in the rows before, a light behind a corner has a
// half-angle facing away too). Then catches lights past the fourth left out
// or taken for one another: lights 4 to 7 each light one half alone. Then
// catches an ambient taken from the material's source (or the reverse), lit
// or not, and channel 1 drawn from channel 0's vertex colour, registers or
// light masks: the last rows draw channel 1 over channel 0. Then catches
// lights that reach the untransformed position or normal, a normal taken
// through the position matrix and a position matrix without its move: every
// case again from an object moved, turned and scaled unevenly, its corners in
// eye space those of the first run.
TEST_F(ShaderRender, LightingFunctionsAndAttenuationsMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  for (int r = 0; r < 3; ++r) g.pnMatrices[0].nrm[r][r] = 1.0f;
  struct LightValues {
    float pos[3], dir[3], color[4], cosAtt[3], distAtt[3];
  };
  const LightValues lights[8] = {
      {{0.5f, 0.5f, 2.0f}, {0.0f, 0.6f, 0.8f}, {0.6f, 0.3f, 0.8f, 0.2f}, {0.2f, 0.5f, 0.3f}, {0.6f, 0.15f, 0.05f}},
      {{-1.5f, 0.2f, 1.0f}, {-0.8f, 0.0f, 0.6f}, {0.3f, 0.7f, 0.2f, 0.45f}, {0.1f, 0.3f, 0.6f}, {0.4f, 0.25f, 0.1f}},
      {{0.0f, -2.0f, 0.6f}, {0.0f, -0.6f, 0.8f}, {0.5f, 0.5f, 0.4f, 0.7f}, {0.5f, 0.2f, 0.8f}, {0.3f, 0.5f, 0.2f}},
      // Behind the quad, a specular light as games set one (shininess 0.8).
      {{0.2f, -0.1f, -1.5f}, {0.0f, 0.6f, 0.8f}, {0.7f, 0.6f, 0.5f, 0.6f}, {0.0f, 0.0f, 1.0f}, {0.4f, 0.0f, 0.6f}},
      {{1.5f, 1.0f, 1.5f}, {0.6f, 0.0f, 0.8f}, {0.2f, 0.6f, 0.7f, 0.5f}, {0.3f, 0.4f, 0.3f}, {0.3f, 0.1f, 0.05f}},
      {{-0.5f, -1.5f, 1.8f}, {0.0f, -0.8f, 0.6f}, {0.7f, 0.2f, 0.3f, 0.65f}, {0.2f, 0.6f, 0.2f}, {0.2f, 0.2f, 0.05f}},
      {{0.8f, -0.6f, 2.5f}, {0.36f, 0.0f, 0.8f}, {0.4f, 0.45f, 0.1f, 0.3f}, {0.4f, 0.3f, 0.3f}, {0.2f, 0.1f, 0.1f}},
      {{-2.0f, 1.2f, 0.8f}, {-0.6f, 0.48f, 0.64f}, {0.15f, 0.35f, 0.6f, 0.8f}, {0.1f, 0.5f, 0.4f}, {0.2f, 0.2f, 0.05f}},
  };
  for (int i = 0; i < 8; ++i) {
    const LightValues& l = lights[i];
    std::copy(l.pos, l.pos + 3, g.lights[i].pos);
    std::copy(l.dir, l.dir + 3, g.lights[i].dir);
    std::copy(l.color, l.color + 4, g.lights[i].color);
    std::copy(l.cosAtt, l.cosAtt + 3, g.lights[i].cosAtt);
    std::copy(l.distAtt, l.distAtt + 3, g.lights[i].distAtt);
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
      {{0, 0, 0b1000, 0, 0}, {1, 0, 0b1000, 0, 0}},  // specular from behind corner 0: no highlight there
      {{2, 1, 1u << 4, 0, 0}, {1, 1, 1u << 5, 0, 0}},  // lights 4 to 7, each alone
      {{1, 1, 1u << 6, 0, 0}, {2, 1, 1u << 7, 0, 0}},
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
                                    << k.colour.matSrc << " lights " << k.colour.lightMask << " alpha "
                                    << k.alpha.diffFn << "/" << k.alpha.attnFn << " sources " << k.alpha.ambSrc
                                    << k.alpha.matSrc << " lights " << k.alpha.lightMask);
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

// The textured configuration with the vertex format that the command
// processor's registers give format 0, as a game's draw has it.
gx::ShaderConfig registered_config() {
  gx::PipelineConfig layout;
  gx::populate_pipeline_config(layout, gx::GX_DRAW_TRIANGLES, 0);
  gx::ShaderConfig c = shader_corpus::textured_config();
  std::copy(std::begin(layout.shaderConfig.attrs), std::end(layout.shaderConfig.attrs), c.attrs);
  c.vertexSize = layout.shaderConfig.vertexSize;
  return c;
}

// A texgen's source vector at a corner: an earlier coordinate's (of `gens`,
// the configuration's texgens) or, for the colours, the unlit vertex colour.
// A texture coordinate of one component (`stCount`) has t 0.
std::array<float, 4> texgen_source(uint32_t src, const Corner& v, const gx::TexGenConfig* gens, uint32_t stCount) {
  auto point = [](const Vec3& p) { return std::array<float, 4>{p[0], p[1], p[2], 1}; };
  if (src >= 12 && src <= 18) return texgen_source(gens[src - 12].src, v, gens, stCount);
  if (src == 19 || src == 20) {
    const Color c = src == 19 ? rgba8(v.color[0], v.color[1], v.color[2], v.color[3])
                              : rgba8(v.color1[0], v.color1[1], v.color1[2], v.color1[3]);
    return {c[0], c[1], c[2], c[3]};
  }
  return src == 0   ? point(v.pos)
         : src == 1 ? point(v.nrm)
         : src == 2 ? point(v.binrm)
         : src == 3 ? point(v.tangent)
                    : std::array<float, 4>{v.st[0], stCount == 1 ? 0 : v.st[1], 1, 1};
}

// One texture coordinate at a corner, from the console's texgen steps: the
// source vector, the 3x4 or 2x4 texture matrix (or s and t of the source),
// normalisation, the post-transform.
std::array<float, 3> texgen(const gx::TexGenConfig& t, const gx::GXState& g, const Corner& v,
                            const gx::TexGenConfig* gens = nullptr, uint32_t stCount = 2) {
  const std::array<float, 4> src = texgen_source(t.src, v, gens, stCount);
  auto apply = [](const float (&m)[3][4], const std::array<float, 4>& x) {
    std::array<float, 3> out;
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * x[0] + m[r][1] * x[1] + m[r][2] * x[2] + m[r][3] * x[3];
    return out;
  };
  std::array<float, 3> tc = t.type == 10  ? std::array<float, 3>{src[0], src[1], 1}
                            : t.mtx == 60 ? std::array<float, 3>{src[0], src[1], src[2]}
                                          : apply(g.texMatrices[(t.mtx - 30) / 3], src);
  if (t.type == 1) tc[2] = 1;
  if (t.normalize) {
    const Vec3 n = unit(tc);
    tc = n;
  }
  if (t.postMtx != 125) tc = apply(g.postTexMatrices[(t.postMtx - 64) / 3], {tc[0], tc[1], tc[2], 1});
  return tc;
}

// Sixteen texels that differ in every channel, alpha in another order than
// the colours.
std::vector<uint8_t> distinct_texels() {
  std::vector<uint8_t> texels;
  for (uint32_t i = 0; i < kSize * kSize; ++i)
    texels.insert(texels.end(), {uint8_t(10 + 60 * (i % 4)), uint8_t(20 + 60 * (i / 4)), uint8_t(7 * i),
                                 uint8_t(255 - 13 * ((5 * i + 3) % 16))});
  return texels;
}

// Whether `got` is the texel that coordinate (u, v) lands on, or one beside
// it where the coordinate lies within 0.02 texels of a texel edge; only the
// first `channels` channels compared.
bool shows_texel(const uint8_t* got, const std::vector<uint8_t>& texels, float u, float v, int channels = 4) {
  auto texel_range = [](float c) {
    const float t = std::clamp(c * kSize, 0.0f, kSize - 0.001f);
    return std::pair{uint32_t(std::clamp(t - 0.02f, 0.0f, kSize - 0.001f)),
                     uint32_t(std::clamp(t + 0.02f, 0.0f, kSize - 0.001f))};
  };
  const auto [u0, u1] = texel_range(u);
  const auto [v0, v1] = texel_range(v);
  for (uint32_t tu : {u0, u1})
    for (uint32_t tv : {v0, v1})
      if (std::equal(got, got + channels, &texels[(tv * kSize + tu) * 4])) return true;
  return false;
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
// Then catches a colour source read from the other channel, s and t taken
// from other components than red and green (corner colours whose four
// components differ), and a coordinate made from an earlier one that reads
// another coordinate, or the earlier one after its matrix or post-transform
// (the last row: a second stage samples coordinate 0 so that it is made, and
// mixes it away). Then catches the last texture matrix (row 57) read as
// another, matrix 8 above all: the rows through it, 2x4 and 3x4, turn the
// texture a quarter, matrix 8 mirrors it. Then catches a coordinate whose
// format sends s alone (as for a game's ramp texture) given a t other than 0:
// read from the bytes after s, left 1, or s alone laid out as s and t. The
// last rows take the format through the command processor's registers and
// the coordinate through matrix 2 (2x4, then 3x4 and divided), whose every
// row mixes t in.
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
  // Matrix 8 gives (s, 1 - t), matrix 9 (1 - t, s), each over a z of its own.
  const float tex8[3][4] = {{1, 0, -0.3f, 0.3f}, {0, -1, 0.6f, 0.4f}, {0.5f, 0.25f, 0.5f, 0.25f}};
  const float tex9[3][4] = {{0, -1, 0.6f, 0.4f}, {1, 0, -0.3f, 0.3f}, {0.25f, 0.5f, 0.25f, 0.5f}};
  std::memcpy(g.texMatrices[8], tex8, sizeof(tex8));
  std::memcpy(g.texMatrices[9], tex9, sizeof(tex9));
  // Matrix 2 moves a t of 1 by two texels or more on s and t, from s at 0.1 to 0.8 and t at 0.4 to 0.6.
  const float tex2[3][4] = {{0.7f, 0.5f, 0.05f, 0.05f}, {0.2f, 0.6f, 0.3f, 0.1f}, {0.2f, 0.5f, 0.4f, 0.5f}};
  std::memcpy(g.texMatrices[2], tex2, sizeof(tex2));
  const std::vector<uint8_t> texels = distinct_texels();
  upload_texture(texels);
  std::array<Corner, 4> corners = quad_corners();
  for (Corner& v : corners) {  // three directions that differ at every corner
    const float s = v.st[0], t = v.st[1];
    v.nrm = {0.3f + 0.4f * t, 0.6f - 0.5f * s, 1.0f};
    v.binrm = {0.1f + 0.8f * s, 0.15f + 0.7f * t, 0.9f};
    v.tangent = {0.85f - 0.7f * t, 0.1f + 0.8f * s, 1.1f};
    auto byte = [](float x) { return uint8_t(std::lround(x)); };
    v.color = {byte(40 + 170 * s + 20 * t), byte(30 + 30 * s + 180 * t), byte(200 - 150 * s), byte(90 + 120 * t)};
    v.color1 = {byte(220 - 170 * s - 20 * t), byte(20 + 180 * s + 40 * t), byte(60 + 100 * t), byte(250 - 200 * s)};
  }
  for (int i = 0; i < 8; ++i) {  // around the quad, each 132 degrees on from the last
    const float pos[3] = {3.0f * std::cos(2.3f * float(i)), 3.0f * std::sin(2.3f * float(i)), 1.2f};
    std::copy(pos, pos + 3, g.lights[i].pos);
  }
  const gx::PnMatrix identity = g.pnMatrices[0];

  struct Case {
    uint32_t type, src, mtx, postMtx;
    uint8_t normalize;
    gx::TexGenConfig copy{};  // a source other than none: coordinate 1 of coordinate 0's, sampled instead
    uint32_t count = 2;  // components of texture coordinate 0: 1 sends s alone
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
      {10, 19, 60, 125, 0},  // s and t from colour 0's red and green
      {10, 20, 60, 125, 0},  // colour 1's
      {1, 20, 30, 125, 0},   // colour 1 through a 2x4 matrix
      {1, 4, 30, 64, 0, {1, 12, 33, 125, 0, 0, {}}},  // coordinate 0's source through its own matrix
      {1, 4, 57, 125, 0},  // the last texture matrix as 2x4
      {0, 4, 57, 125, 0},  // and as 3x4, divided
      {1, 4, 36, 125, 0, {}, 1},  // s alone through a 2x4 matrix
      {0, 4, 36, 125, 0, {}, 1},  // and a 3x4 one, divided
  };
  for (const Case& k : cases) {
    const bool bump = k.type >= 2 && k.type <= 9;
    if (k.count == 1) {  // direct f32 position, RGBA8 colour 0 and f32 s alone
      gx::write_cp_register(0x50, 1 << 9 | 1 << 13);
      gx::write_cp_register(0x60, 1);
      gx::write_cp_register(0x70, 1 | 4 << 1 | 1 << 13 | 5 << 14 | 4 << 22);
    }
    gx::ShaderConfig c = k.count == 1 ? registered_config() : shader_corpus::textured_config();
    // NRM f32 normal, binormal, tangent
    if (bump || (k.src >= 1 && k.src <= 3)) shader_corpus::add_attr(c, 10, 4, 9, 36);
    if (k.src == 20) {  // CLR1 RGBA8, unlit
      shader_corpus::add_attr(c, 12, 5, 4, 4);
      c.channels[1].matSrc = c.channels[3].matSrc = 1;
    }
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    c.texGens[0] = {bump ? 1 : k.type, k.src, k.mtx, k.postMtx, k.normalize, 0, {}};
    const bool copy = k.copy.src != 21;
    if (copy) {
      c.texGens[1] = k.copy;
      s.texCoord = 1;
      c.numTevStages = 2;
      gx::TevStageConfig& made = c.tevStages[1] = plain_stage();  // prev + mix(texel, 0, 1)
      made.colorIn[0] = 8, made.colorIn[2] = 12, made.colorIn[3] = 0, made.alphaIn[3] = 0;
    }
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
      coords[v] = texgen(c.texGens[copy ? 1 : 0], g, vertices[v], c.texGens, k.count);
      if (!bump) continue;
      const Corner eye = to_eye(g.pnMatrices[0], vertices[v]);
      const float* light = g.lights[k.type - 2].pos;
      const Vec3 ldir = unit(minus({light[0], light[1], light[2]}, eye.pos));
      coords[v][0] += dot3(ldir, eye.tangent);
      coords[v][1] += dot3(ldir, eye.binrm);
    }
    SCOPED_TRACE(testing::Message() << "type " << k.type << " src " << k.src << " mtx " << k.mtx << " post "
                                    << k.postMtx << " normalise " << int(k.normalize) << " components " << k.count
                                    << (copy ? ", copied by type " + std::to_string(k.copy.type) + " mtx " +
                                                   std::to_string(k.copy.mtx)
                                             : std::string()));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, vertices), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const std::array<float, 3> uvw = interpolate(coords, x, y);
        const bool divided = c.texGens[copy ? 1 : 0].type == 0;
        const float u = divided ? uvw[0] / uvw[2] : uvw[0], w = divided ? uvw[1] / uvw[2] : uvw[1];
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        EXPECT_TRUE(shows_texel(got, texels, u, w)) << "pixel " << x << "," << y << ": coordinate " << u << " " << w
                                                    << ", got " << int(got[0]) << " " << int(got[1]) << " "
                                                    << int(got[2]);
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
// are coordinate 0 mirrored or turned. Then catches a stage whose base
// coordinate is decided by its map's number where its coordinate's is due,
// or by one of the two alone: the stage's coordinate is made while its map
// numbers no coordinate made, and a stage before it, which reads nothing,
// leaves its coordinate for the stage to add to: without a map (its offset
// alone), with a coordinate only it names (base and offset), or, with no
// lookup, with a coordinate nothing makes while its map numbers one made
// (nothing). Then catches a lookup that samples without its own map's LOD
// bias (or with the stage's map's): the last row's lookup map has a second
// mip level of other offsets, which its bias of one level moves the lookup
// to; the sampled map's bias stays 0.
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
    std::vector<uint8_t> level1{};  // half the size, when the map has a second level
  };
  std::array<Map, 8> maps;
  maps[0] = maps[1] = {{kSize, kSize}, texels};
  // Map 1, the usual lookup map, is read texel for texel (LOD 0 or below), so
  // only a bias reaches its second level.
  for (uint32_t p = 0; p < kSize * kSize / 4; ++p)
    maps[1].level1.insert(maps[1].level1.end(), {uint8_t(40 * p + 9), uint8_t(77 * p + 31), uint8_t(29 * p + 140),
                                                 uint8_t(101 * p + 20)});
  bind_map_texture(1, kSize, kSize, texels, &maps[1].level1);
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

  // A stage before the row's, with the row's indirect settings and a coordinate,
  // map and lookup of its own; the row's stage adds to what it leaves.
  struct Before {
    uint32_t coord, map, indStage;
  };
  struct Case {
    uint32_t format, bias, wrapS, wrapT;
    float m[3][2];
    int8_t scaleExp;
    uint32_t indMtx = 1;
    uint32_t scaleS = 0, scaleT = 0;  // of the lookup, as powers of 1/2
    uint32_t coord = 0, map = 0, indCoord = 0, indMap = 1;  // of the stage, then of the lookup
    std::optional<Before> before = std::nullopt;
    int8_t lookupLodBias = 0;  // of the lookup's map, in 32nds of a level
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
      // Coordinates 1 and 3 made, maps 6 and 7 numbering none made.
      {0, 3, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -4, 1, 1, 0, 1, 6, 2, 3, Before{1, 255, 0}},
      {1, 1, 0, 0, {}, 2, 6, 0, 1, 3, 7, 2, 4, Before{3, 255, 0}},
      {0, 3, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -4, 1, 1, 0, 1, 6, 2, 3, Before{5, 7, 0}},
      {0, 3, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -4, 1, 1, 0, 1, 6, 2, 3, Before{6, 1, 1}},
      // The lookup one level down its map.
      {0, 7, 0, 0, {{0.25f, -0.125f}, {0.125f, 0.25f}, {-0.25f, 0.125f}}, -3, 1, 0, 0, 0, 0, 0, 1, std::nullopt, 32},
  };
  static constexpr float kModulus[] = {0, 256, 128, 64, 32, 16, 0};
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.numTevStages = k.before ? 2 : 1;
    gx::TevStageConfig& s = c.tevStages[c.numTevStages - 1] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    s.texCoord = k.coord, s.texMap = k.map;
    for (uint32_t n = 1; n < 8; ++n) c.texGens[n] = {1, 4, 30 + 3 * n, 125, 0, 0, {}};
    c.numIndStages = 1;
    c.indStages[0] = {k.indCoord, k.indMap, k.scaleS, k.scaleT};
    s.indStage = 0, s.indMtx = k.indMtx, s.indFormat = k.format, s.indBias = k.bias, s.wrapS = k.wrapS, s.wrapT = k.wrapT;
    if (k.indMtx == 0) s.channel = 7, s.indAlpha = 1;  // unread, but the lookup runs
    if (k.before) {
      gx::TevStageConfig& first = c.tevStages[0] = s;
      first.colorIn[3] = 15, first.alphaIn[3] = 7;
      first.texCoord = k.before->coord, first.texMap = k.before->map, first.indStage = k.before->indStage;
      s.addPrev = 1;
      // Eight texel units over the target.
      gx::TexCoordScale& scale = g.texCoordScales[k.before->coord];
      if (k.before->coord != k.coord && k.before->coord != k.indCoord) scale.scaleS = scale.scaleT = 7;
    }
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
    uint32_t& lookupMode = g.textureBindings[k.indMap].object.mode0;
    lookupMode = (lookupMode & ~(0xFFu << 9)) | uint32_t(uint8_t(k.lookupLodBias)) << 9;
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
                                    << " map " << k.map << " lookup coordinate " << k.indCoord << " map " << k.indMap
                                    << (k.before ? " after a stage of coordinate " + std::to_string(k.before->coord) +
                                                       " map " + std::to_string(k.before->map) + " lookup " +
                                                       std::to_string(k.before->indStage)
                                                 : std::string())
                                    << " lookup LOD bias " << int(k.lookupLodBias) << "/32");
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    const Map& indMap = maps[k.indMap];
    const uint32_t level = k.lookupLodBias >= 16 ? 1 : 0;  // the level nearest LOD 0 plus the bias
    ASSERT_TRUE(level == 0 || !indMap.level1.empty());
    const uint32_t levelSize[2] = {indMap.size[0] >> level, indMap.size[1] >> level};
    const std::vector<uint8_t>& levelTexels = level == 0 ? indMap.texels : indMap.level1;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const std::array<float, 3> lookupUv = interpolate(coordCorners[k.indCoord], x, y);
        uint32_t at[2];  // the indirect texel
        for (int axis = 0; axis < 2; ++axis) {
          const float lookup = lookupUv[axis] * texel_scale(k.indCoord, axis) /
                               float(1u << (axis == 0 ? k.scaleS : k.scaleT)) / map_size(k.indMap, axis);
          at[axis] = std::min(uint32_t(lookup * float(levelSize[axis])), levelSize[axis] - 1);
        }
        const uint8_t* ind = &levelTexels[(at[1] * levelSize[0] + at[0]) * 4];
        float coord[3] = {float(ind[3]), float(ind[2]), float(ind[1])};  // alpha, blue, green
        static constexpr float kDivisor[] = {1, 8, 16, 32};
        for (int i = 0; i < 3; ++i) {
          if (k.format != 0) coord[i] = std::floor(coord[i] / kDivisor[k.format]);
          if (k.bias & 1u << i) coord[i] += k.format == 0 ? -128.0f : 1.0f;
        }
        const std::array<float, 3> uv = interpolate(coordCorners[k.coord], x, y);
        const std::array<float, 3> beforeUv = interpolate(coordCorners[k.before ? k.before->coord : 0], x, y);
        const Map& map = maps[k.map];
        uint32_t lo[2], hi[2];
        for (int axis = 0; axis < 2; ++axis) {
          const uint32_t wrap = axis == 0 ? k.wrapS : k.wrapT;
          const float units = texel_scale(k.coord, axis), texelCount = float(map.size[axis]);
          float base = uv[axis] * units;
          if (wrap >= 1 && wrap <= 5) base = std::fmod(base, kModulus[wrap]);
          if (wrap == 6) base = 0;
          auto offset_at = [&](float units, float at) {
            if (dynamic) return at * units * coord[k.indMtx >= 9 ? 1 : 0] * matrixScale / 256;
            return (k.m[0][axis] * coord[0] + k.m[1][axis] * coord[1] + k.m[2][axis] * coord[2]) * matrixScale;
          };
          const float offset = offset_at(units, uv[axis]);
          // The stage before has a base only with a map, a dynamic offset only
          // with both, and neither without a lookup.
          float before = 0;
          if (k.before && k.before->indStage == 0) {
            const float beforeUnits = texel_scale(k.before->coord, axis), at = beforeUv[axis];
            if (k.before->map < 8) before = at * beforeUnits + offset_at(beforeUnits, at);
            else if (!dynamic) before = offset_at(beforeUnits, at);
          }
          // Without a matrix the stage samples at its coordinate as it is.
          const float t = (k.indMtx != 0 ? (before + base + offset) / map_size(k.map, axis) : uv[axis]) * texelCount;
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

// The raw values of a fixed-point component type: u8, s8, u16, s16.
std::pair<int32_t, int32_t> raw_range(uint32_t type) {
  static constexpr int32_t kLow[] = {0, -128, 0, -32768}, kHigh[] = {255, 127, 65535, 32767};
  return {kLow[type], kHigh[type]};
}

// The raw value at fraction `f` of its type's range.
int32_t raw_at(uint32_t type, float f) {
  const auto [low, high] = raw_range(type);
  return low + int32_t(std::lround(f * float(high - low)));
}

// A raw component's bytes, big-endian.
void put_raw(std::vector<uint8_t>& out, uint32_t type, int32_t raw) {
  if (type >= 2) out.push_back(uint8_t(uint32_t(raw) >> 8));
  out.push_back(uint8_t(raw));
}

// Catches a fixed-point position or normal read with a sign extension its type
// lacks (or without the one it has), another fraction, component size, count or
// byte order, a two-component position whose z is not 0, and a normal scaled
// otherwise than its type fixes: 6 fraction bits for 8-bit normals, 14 for
// 16-bit ones. Then catches the binormal or tangent of a nine-component normal
// read at another place after the normal, with another component size or count:
// the rows after the first eight draw one of the three. Then catches the
// binormal or tangent read at another place in the array element an index
// names, and normals with three indices whose slice is read through another
// index (the normal's, or one at another place or width in the vertex) or at
// another place in its element: the last rows take the nine components from an
// array by 8- or 16-bit indices, one per vertex or one per slice, the elements
// a slice's index names holding decoys in the other slices. Every row also
// catches the command stream stepping over a vertex of another size than the
// one drawn (three normal indices counted as one, say), which would read the
// rest of a draw as commands. The vertex format comes through the
// attribute-format register as the game sends it. A position matrix made from
// the decoded values puts the corners on the target's corners and turns z
// into depth; a texture coordinate from the untransformed normal (or binormal
// or tangent) names the texel each pixel shows. Vertices of 5 to 24 bytes put
// the components at every offset within a word.
TEST_F(ShaderRender, FixedPointPositionsAndNormalsMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  const std::vector<uint8_t> texels = distinct_texels();
  upload_texture(texels);
  depthTest_ = DepthTest{7, 0.0f};  // always: the buffer keeps each pixel's depth
  struct Case {
    uint32_t posType, posCount, posFrac, nrmType;  // count 0 xy, 1 xyz
    uint32_t nine = 0;  // 1 normal, binormal and tangent; 2 the same with three indices
    uint32_t src = 1;   // the texgen source: 1 the normal, 2 the binormal, 3 the tangent
    uint32_t index = 0;  // 0 direct, else the bits of the indices into the normal array
  };
  const Case cases[] = {
      {3, 1, 12, 3}, {3, 0, 8, 1}, {2, 1, 15, 0}, {2, 0, 3, 2},
      {1, 1, 6, 2},  {1, 0, 0, 3}, {0, 1, 7, 1},  {0, 0, 4, 0},
      {3, 1, 12, 3, 1, 2}, {2, 0, 3, 2, 1, 3}, {1, 1, 6, 3, 2, 3}, {0, 0, 4, 1, 1, 2},
      // From the array: one index, then three.
      {3, 1, 12, 3, 1, 2, 8}, {2, 0, 3, 0, 1, 3, 16},
      {1, 1, 6, 3, 2, 2, 8}, {0, 0, 4, 2, 2, 3, 8}, {3, 0, 8, 1, 2, 2, 16}, {2, 1, 15, 3, 2, 3, 16},
      {0, 1, 7, 1, 2, 1, 16},
  };
  // The elements each corner's indices name: normal, binormal, tangent.
  static constexpr uint32_t kIndex8[3][4] = {{5, 2, 7, 0}, {9, 4, 11, 1}, {3, 12, 6, 10}};
  static constexpr uint32_t kIndex16[3][4] = {{261, 530, 303, 700}, {389, 644, 275, 517}, {458, 290, 611, 333}};
  // Fractions of each type's range: x of the left and right corners, y of the
  // top and bottom ones, z and the normal, binormal and tangent of each corner.
  const float xs[2] = {0.12f, 0.83f}, ys[2] = {0.78f, 0.07f}, zs[4] = {0.35f, 0.92f, 0.04f, 0.61f};
  const float ns[4][9] = {{0.95f, 0.1f, 0.7f, 0.2f, 0.85f, 0.45f, 0.65f, 0.3f, 0.08f},
                          {0.05f, 0.9f, 0.3f, 0.75f, 0.15f, 0.92f, 0.4f, 0.7f, 0.55f},
                          {0.6f, 0.02f, 0.97f, 0.35f, 0.6f, 0.1f, 0.9f, 0.05f, 0.8f},
                          {0.25f, 0.75f, 0.03f, 0.98f, 0.4f, 0.65f, 0.12f, 0.95f, 0.33f}};
  for (const Case& k : cases) {
    const uint32_t nrmDesc = k.index == 0 ? 1 : k.index == 8 ? 2 : 3;
    gx::write_cp_register(0x50, 1 << 9 | nrmDesc << 11);  // direct position, the normal as the row says
    const uint32_t compSize = k.nrmType >= 2 ? 2 : 1, stride = 9 * compSize + 3;
    gx::write_cp_register(0xB1, stride);  // the normal array's
    g.arrays[10].littleEndian = 0;         // in the console's byte order
    gx::write_cp_register(0x70, k.posCount | k.posType << 1 | k.posFrac << 4 | (k.nine != 0) << 9 |
                                    k.nrmType << 10 | uint32_t(k.nine == 2) << 31);
    gx::ShaderConfig c = registered_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    c.texGens[0] = {1, k.src, 30, 125, 0, 0, {}};  // through 2x4 texture matrix 0

    const float posScale = std::ldexp(1.0f, -int(k.posFrac));
    const float nrmScale = k.nrmType <= 1 ? 1.0f / 64 : 1.0f / 16384;
    auto position = [&](const float* fractions, int i) { return float(raw_at(k.posType, fractions[i])) * posScale; };
    const float left = position(xs, 0), right = position(xs, 1), top = position(ys, 0), bottom = position(ys, 1);
    const auto [posLow, posHigh] = raw_range(k.posType);
    const float zLow = float(posLow) * posScale, zSpan = float(posHigh - posLow) * posScale;
    const float pos[3][4] = {{2 / (right - left), 0, 0, -1 - 2 * left / (right - left)},
                             {0, 2 / (top - bottom), 0, -1 - 2 * bottom / (top - bottom)},
                             {0, 0, 0.8f / zSpan, 0.1f - 0.8f * zLow / zSpan}};  // depths 0.1 to 0.9
    std::memcpy(g.pnMatrices[0].pos, pos, sizeof(pos));
    // s and t from 0.05 to 0.95 over the normal's range, its components weighted apart.
    const auto [nrmLow, nrmHigh] = raw_range(k.nrmType);
    const float nLow = float(nrmLow) * nrmScale, nSpan = float(nrmHigh - nrmLow) * nrmScale;
    const float base = 0.05f - 0.9f * nLow / nSpan;
    const float tex[3][4] = {{0.45f / nSpan, 0.27f / nSpan, 0.18f / nSpan, base},
                             {0.18f / nSpan, 0.315f / nSpan, 0.405f / nSpan, base},
                             {0, 0, 0, 1}};
    std::memcpy(g.texMatrices[0], tex, sizeof(tex));

    // The normal array: elements of nine components and three bytes more
    // (`stride`), each a decoy until a corner's index names it.
    arrays_.clear();
    arrayStart_[1] = 0;
    auto put_component = [&](uint32_t element, int i, int32_t raw) {
      std::vector<uint8_t> b;
      put_raw(b, k.nrmType, raw);
      std::copy(b.begin(), b.end(), arrays_.begin() + ptrdiff_t(element * stride + uint32_t(i) * compSize));
    };
    if (k.index != 0) {
      arrays_.resize((k.index == 8 ? 13 : 701) * stride, 0xC5);
      for (uint32_t e = 0; e < arrays_.size() / stride; ++e)
        for (int i = 0; i < 9; ++i)
          put_component(e, i, raw_at(k.nrmType, std::fmod(0.37f * float(e) + 0.29f * float(i), 1.0f)));
    }
    std::array<std::vector<uint8_t>, 4> bytes;
    std::array<float, 4> depth;
    std::array<std::array<float, 3>, 4> coords;
    for (int corner = 0; corner < 4; ++corner) {
      const int32_t raw[3] = {raw_at(k.posType, xs[corner % 2]), raw_at(k.posType, ys[corner / 2]),
                              raw_at(k.posType, zs[corner])};
      for (int i = 0; i < 2 + int(k.posCount); ++i) put_raw(bytes[corner], k.posType, raw[i]);
      const float z = k.posCount ? float(raw[2]) * posScale : 0.0f;
      depth[corner] = pos[2][2] * z + pos[2][3];
      Corner v;
      int32_t n[9];
      for (int i = 0; i < (k.nine ? 9 : 3); ++i) {
        n[i] = raw_at(k.nrmType, ns[corner][i]);
        (i < 3 ? v.nrm : i < 6 ? v.binrm : v.tangent)[i % 3] = float(n[i]) * nrmScale;
        if (k.index == 0) put_raw(bytes[corner], k.nrmType, n[i]);
      }
      // One index names the element of all three slices; three indices name
      // one element per slice, the slice at its own place in it.
      for (int slice = 0; k.index != 0 && slice < (k.nine == 2 ? 3 : 1); ++slice) {
        const uint32_t e = (k.index == 8 ? kIndex8 : kIndex16)[slice][corner];
        if (k.index == 16) bytes[corner].push_back(uint8_t(e >> 8));
        bytes[corner].push_back(uint8_t(e));
        const int first = k.nine == 2 ? 3 * slice : 0, last = k.nine == 2 ? first + 3 : 9;
        for (int i = first; i < last; ++i) put_component(e, i, n[i]);
      }
      coords[corner] = texgen(c.texGens[0], g, v);
    }
    std::vector<uint8_t> vertices;
    for (int corner : kTriangleCorners) vertices.insert(vertices.end(), bytes[corner].begin(), bytes[corner].end());
    ASSERT_EQ(vertices.size(), 6u * c.vertexSize);

    SCOPED_TRACE(testing::Message() << "position type " << k.posType << " count " << k.posCount << " frac "
                                    << k.posFrac << ", normal type " << k.nrmType << " of "
                                    << (k.nine ? 9 : 3) << (k.nine == 2 ? " with three indices" : "")
                                    << (k.index ? " of " + std::to_string(k.index) + " bits" : std::string())
                                    << ", texgen source " << k.src);
    EXPECT_EQ(gx::vertex_size(0), uint32_t(c.vertexSize)) << "the command stream's vertex size";
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, vertices, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    ASSERT_EQ(depth_.size(), kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint32_t p = y * kSize + x;
        EXPECT_NEAR(depth_[p], interpolate(depth, x, y), 1e-4) << "pixel " << x << "," << y;
        const std::array<float, 3> st = interpolate(coords, x, y);
        EXPECT_TRUE(shows_texel(&pixels[4 * p], texels, st[0], st[1]))
            << "pixel " << x << "," << y << ": coordinate " << st[0] << " " << st[1];
      }
  }
}

// Catches a point size or line width scaled by the larger of the viewport's x
// and y scales (render over logical pixels), by one of them alone or by
// neither, offsets turned into device units by the logical size, a line's
// direction taken in device units rather than pixels (its width then laid
// askew), a point drawn with the line registers or a line with the point ones
// (size, texture offset, offset flag), a half-aspect line drawn thinner, and
// texture offsets given to other corners or of another amount. Then catches
// lines joined as a strip joins them (or the reverse), a segment's ends or
// their coordinates taken from other vertices, an end moved by the other end's
// position matrix (for its place or its direction), a line dropped or cut short
// when one end lies behind the eye, and a point moved by another vertex's
// position matrix than its own: the last rows draw several segments in one
// draw, a line whose ends carry position matrix indices of their own, four
// points that do too, and, under a perspective projection, two lines that each
// run from the view to a point behind the eye (each end behind once), which the
// screen shows as a line from the visible end off the target, and one whose
// ends both lie nearly on the eye's plane. The model places each point's
// square, or each segment's rectangle, in render pixels (a later segment over
// an earlier one) and names the texel each covered pixel shows; no pixel centre
// lies near an edge, and the viewport may cover part of the target.
TEST_F(ShaderRender, PointsAndLinesAtViewportsWhoseScalesDifferMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  const std::vector<uint8_t> texels = distinct_texels();
  upload_texture(texels);
  const Rgba8 clear{7, 11, 13, 17};
  using Point = std::array<float, 2>;
  // Position matrix e moves by kMove[e]; matrix 0 stays.
  static constexpr Point kMove[10] = {{0, 0},      {0.3f, -0.2f}, {-0.4f, 0.5f}, {0.6f, 0.1f}, {-0.2f, -0.7f},
                                      {-0.5f, 0.2f}, {0.9f, 0.3f},  {0.1f, 0.8f},  {1.2f, -0.4f}, {-0.8f, -0.1f}};
  for (int e = 0; e < 10; ++e) {
    g.pnMatrices[e].pos[0][3] = kMove[e][0], g.pnMatrices[e].pos[1][3] = kMove[e][1];
    for (int r = 0; r < 3; ++r) g.pnMatrices[e].pos[r][r] = 1;
  }
  const float ortho[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
  // w is -z, and the depth 0.5 wherever w is above 0.
  const float perspective[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, -1, 0}};
  struct Case {
    uint32_t primitiveClass;  // 1 lines, 2 a line strip, 3 points
    float render[4];          // the viewport in target pixels: x, y, width, height
    float logical[2];         // the game's viewport: width, height
    uint8_t size;             // point size or line width in sixths of a pixel
    std::vector<Point> at;    // the point, or the vertices of the lines or strip, in device coordinates
    Point st;                 // texture coordinate 0 of the first vertex
    uint32_t texOffset = 0;   // offset code of coordinate 0; 0 leaves its flag clear
    uint8_t halfAspect = 0;
    Point stStep{};                  // added to the coordinate at each later vertex
    std::vector<uint8_t> mtxRows{};  // each vertex's position matrix row; none, matrix 0
    // Each vertex's clip w under the perspective projection, at its device
    // coordinate times w (the point behind the eye for w below 0); none, w 1
    // under an orthographic one. Its vertices share one coordinate: the
    // model does not weigh coordinates by w.
    std::vector<float> w{};
  };
  // Four ends across the top and the bottom row of a 4 x 4 viewport at
  // scale 1; a strip runs from the top row's right end down to the bottom
  // row's left one.
  const std::vector<Point> zigzag{{-0.9f, 0.75f}, {0.9f, 0.75f}, {-0.9f, -0.75f}, {0.9f, -0.75f}};
  const Case cases[] = {
      {3, {0, 0, 4, 4}, {4, 2}, 12, {{0, 0}}, {0.375f, 0.625f}},           // scales 1 and 2: 2 pixels
      {3, {0, 0, 4, 4}, {1, 4}, 12, {{-0.5f, 0.5f}}, {0.375f, 0.625f}},    // 4 and 1: 2 pixels
      {3, {0, 0, 4, 4}, {8, 2}, 36, {{-0.25f, 0.25f}}, {0.375f, 0.625f}},  // 0.5 and 2: 3 pixels
      {3, {0, 0, 4, 4}, {1, 2}, 9, {{0.25f, -0.25f}}, {0.0625f, 0.0625f}, 5},  // 4 and 2: 3 pixels, offset 1
      {3, {0, 0, 4, 2}, {2, 4}, 24, {{0, 0}}, {0, 0.25f}, 4},  // 2 and 0.5, wider than high: 2 pixels, offset 1/2
      // 1 and 2: across, 2 wide, offset 1; 4 and 1: up, half aspect
      {1, {0, 0, 4, 4}, {4, 2}, 12, {{-1.5f, 0}, {1.5f, 0}}, {0.0625f, 0.375f}, 5},
      {1, {0, 0, 4, 4}, {1, 4}, 12, {{-0.5f, -1.5f}, {-0.5f, 1.5f}}, {0.375f, 0.125f}, 3, 1},
      // 0.5 and 2: 8 wide and shorter than that, so its ends, square to its
      // direction in pixels, bound it.
      {1, {0, 0, 4, 2}, {8, 1}, 96, {{-1, -0.5f}, {-0.5f, -1.5f}}, {0.875f, 0.875f}},
      {1, {0, 0, 4, 4}, {2, 8}, 24, {{-1.5f, 0.5f}, {1.5f, 0.5f}}, {0, 0.625f}, 4},  // 2 and 0.5: 2 wide, offset 1/2
      // Two lines, then the same ends as a strip of three segments.
      {1, {0, 0, 4, 4}, {4, 4}, 6, zigzag, {0.1f, 0.3f}, 0, 0, {0.25f, 0.2f}},
      {2, {0, 0, 4, 4}, {4, 4}, 6, zigzag, {0.1f, 0.3f}, 0, 0, {0.25f, 0.2f}},
      // Across the middle rows, 2 wide, its ends through matrices 5 and 8
      // (rows not multiples of 3). The first end's position through the
      // second's matrix lies square to the line from the second end, so a
      // second end that finds its direction from it lays its width along the
      // line.
      {1, {0, 0, 4, 4}, {4, 4}, 12, {{-0.85f, 0}, {0.85f, 0}}, {0.1f, 0.3f}, 0, 0, {0.25f, 0.2f}, {17, 25}},
      // Four points of 2 pixels over the target's quarters, each through a
      // matrix of its own (1, 5, 7, 9): a corner moved by another vertex's
      // matrix leaves its square.
      {3, {0, 0, 4, 4}, {4, 4}, 12, {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}}, {0.125f, 0.125f},
       0, 0, {0.25f, 0.25f}, {4, 17, 23, 28}},
      // From the top row's left end rightwards, and from the bottom row's
      // right end leftwards: the second end, then the first, behind the eye.
      // Then a line across the third row whose ends lie in front of the eye
      // but within 1e-4 of its plane: not drawn.
      {1, {0, 0, 4, 4}, {4, 4}, 6,
       {{-0.9f, 0.75f}, {-1.9f, 0.75f}, {1.9f, -0.75f}, {0.9f, -0.75f}, {-0.9f, -0.25f}, {0.9f, -0.25f}},
       {0.6f, 0.4f}, 0, 0, {}, {}, {1, -1, -1, 1, 5e-5f, 5e-5f}},
  };
  static constexpr float kTexOffset[] = {0, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1};
  for (const Case& k : cases) {
    const bool points = k.primitiveClass == 3;
    g.viewport = {0, 0, k.logical[0], k.logical[1], 0, 1};
    g.scaledViewport = {k.render[0], k.render[1], k.render[2], k.render[3], 0, 1};
    std::memcpy(g.projection, k.w.empty() ? ortho : perspective, sizeof(ortho));
    // The other primitive's registers hold other values, so reading them shows.
    (points ? g.pointSize : g.lineWidth) = k.size;
    (points ? g.lineWidth : g.pointSize) = uint8_t(k.size + 18);
    (points ? g.pointTexOffset : g.lineTexOffset) = k.texOffset;
    (points ? g.lineTexOffset : g.pointTexOffset) = k.texOffset % 5 + 1;
    gx::TexCoordScale& scale = g.texCoordScales[0];
    (points ? scale.pointOffset : scale.lineOffset) = k.texOffset != 0;
    (points ? scale.lineOffset : scale.pointOffset) = k.texOffset == 0;
    g.lineHalfAspect = k.halfAspect;
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.flags |= uint8_t(k.primitiveClass);
    if (!k.mtxRows.empty()) shader_corpus::add_attr(c, 0, 0, 1, 1);  // PNMTXIDX
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    std::vector<uint8_t> vertices;
    std::vector<std::array<float, 3>> clip;  // each vertex's clip x, y and w
    std::vector<Point> st;
    for (size_t i = 0; i < k.at.size(); ++i) {
      const float w = k.w.empty() ? 1 : k.w[i];
      const uint8_t row = k.mtxRows.empty() ? 0 : k.mtxRows[i];
      clip.push_back({k.at[i][0] * w, k.at[i][1] * w, w});
      st.push_back({k.st[0] + float(i) * k.stStep[0], k.st[1] + float(i) * k.stStep[1]});
      Corner v;
      v.pos = {clip[i][0] - kMove[row / 3][0], clip[i][1] - kMove[row / 3][1], k.w.empty() ? 0.5f : -w};
      v.st = st[i];
      append_vertex(c, v, vertices);
      if (!k.mtxRows.empty()) vertices[i * c.vertexSize + c.attrs[0].offset] = row;
    }
    SCOPED_TRACE(testing::Message() << (points ? "points" : k.primitiveClass == 1 ? "lines" : "line strip") << " of "
                                    << int(k.size) << " through " << k.at.size() << " vertices at viewport "
                                    << k.render[2] << "x" << k.render[3] << " for " << k.logical[0] << "x"
                                    << k.logical[1] << ", offset " << k.texOffset
                                    << (k.mtxRows.empty() ? "" : ", a matrix per vertex")
                                    << (k.w.empty() ? "" : ", ends behind the eye"));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, vertices, clear, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);

    // In render pixels, y up from the viewport's bottom left.
    const float width = k.render[2], height = k.render[3];
    const float size = float(k.size) / 6 * std::min(width / k.logical[0], height / k.logical[1]);
    const float offset = kTexOffset[k.texOffset], half = size / 2;
    auto to_pixels = [&](const std::array<float, 3>& c) {
      return Point{(c[0] / c[2] + 1) / 2 * width, (c[1] / c[2] + 1) / 2 * height};
    };
    // The vertices of each point or segment: lines take them in pairs, a
    // strip joins each to the next.
    std::vector<std::pair<size_t, size_t>> prims;
    for (size_t i = 0; i < k.at.size(); i += k.primitiveClass == 1 ? 2 : 1) {
      if (points) prims.emplace_back(i, i);
      else if (i + 1 < k.at.size()) prims.emplace_back(i, i + 1);
    }
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const float px = float(x) + 0.5f - k.render[0], py = k.render[1] + height - (float(y) + 0.5f);
        // Whether a primitive covers the pixel centre, and the texture
        // coordinate of the last one that does.
        bool covered = false;
        Point want{};
        for (const auto& [ia, ib] : prims) {
          std::array<float, 3> ca = clip[ia], cb = clip[ib];
          const float wmin = 1e-4f;
          if (!points && ca[2] < wmin && cb[2] < wmin) continue;  // behind the eye, or nearly on its plane
          if (!points) {  // an end behind the eye is pulled towards the other to w 1e-4
            auto pull = [&](std::array<float, 3>& p, const std::array<float, 3>& q) {
              const float f = (wmin - p[2]) / (q[2] - p[2]);
              for (int i = 0; i < 3; ++i) p[i] += (q[i] - p[i]) * f;
            };
            if (ca[2] < wmin) pull(ca, cb);
            if (cb[2] < wmin) pull(cb, ca);
          }
          const Point a = to_pixels(ca), b = to_pixels(cb);
          float here = -1, ds = 0, dt = 0, along = 0, length = 1;
          if (px > 0 && px < width && py > 0 && py < height) {
            if (points) {
              here = std::min(half - std::abs(px - a[0]), half - std::abs(py - a[1]));
              ds = offset * (px - (a[0] - half)) / size;  // right corners gain the offset in s
              dt = offset * (a[1] + half - py) / size;    // bottom corners in t
            } else {
              length = std::hypot(b[0] - a[0], b[1] - a[1]);
              const Point dir{(b[0] - a[0]) / length, (b[1] - a[1]) / length}, across{-dir[1], dir[0]};
              along = (px - a[0]) * dir[0] + (py - a[1]) * dir[1];
              const float side = (px - a[0]) * across[0] + (py - a[1]) * across[1];
              here = std::min({half - std::abs(side), along, length - along});
              ds = offset * (side + half) / size;  // the second vertex of each end gains it in s
            }
          }
          ASSERT_GT(std::abs(here), 0.05f) << "pixel " << x << "," << y << " lies on an edge";
          if (here < 0) continue;
          covered = true;
          const float f = along / length;  // the coordinate runs from end to end
          want = {st[ia][0] + (st[ib][0] - st[ia][0]) * f + ds, st[ia][1] + (st[ib][1] - st[ia][1]) * f + dt};
        }
        const uint8_t* got = &pixels[4 * (y * kSize + x)];
        if (covered) {
          EXPECT_TRUE(shows_texel(got, texels, want[0], want[1]))
              << "pixel " << x << "," << y << ": coordinate " << want[0] << " " << want[1] << ", got red "
              << int(got[0]) << " alpha " << int(got[3]);
        } else {
          EXPECT_TRUE(std::equal(clear.begin(), clear.end(), got)) << "pixel " << x << "," << y << " drawn";
        }
      }
  }
}

// Matrix e of the twenty that matrix indices name (position matrices 0-9,
// then texture matrices 0-9 as 10-19) keeps x and y, adds (e mod 5 - 2, e / 5 - 2) quarters to s and t of a
// source whose third component is 1, and gives a position of z 0 the depth
// 0.1 + 0.04 e; normal matrix e turns (0, 0, 1) by an angle of its own.
void load_indexed_matrices(gx::GXState& g) {
  for (int e = 0; e < 20; ++e) {
    const float m[3][4] = {{1, 0, float(e % 5 - 2) / 4, 0},
                           {0, 1, float(e / 5 - 2) / 4, 0},
                           {0, 0, 0, 0.1f + 0.04f * float(e)}};
    std::memcpy(e < 10 ? g.pnMatrices[e].pos : g.texMatrices[e - 10], m, sizeof(m));
  }
  for (int e = 0; e < 10; ++e) {
    const float cosine = 1 - 0.19f * float(e), sine = std::sqrt(1 - cosine * cosine);
    const float n[3][4] = {{1, 0, sine, 0}, {0, 1, 0, 0}, {0, 0, cosine, 0}};
    std::memcpy(g.pnMatrices[e].nrm, n, sizeof(n));
  }
}

// The matrix of those twenty that a matrix-index byte names: a row index,
// clamped to the last matrix.
uint32_t entry_of(uint8_t row) { return std::min(row / 3u, 19u); }

// Catches a per-vertex position matrix index divided otherwise than by 3
// (rows that are not multiples of 3 included), clamped below the last matrix
// or past it, or naming another normal matrix (those end at 9): each corner
// has an index of its own, each of the twenty matrices sits at one corner of
// one draw, and rows 60 to 63 name the last. Each matrix gives its own depth,
// and its normal matrix its own lit colour.
TEST_F(ShaderRender, PositionMatrixIndicesOfEachVertexReachEveryMatrix) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  load_indexed_matrices(g);
  depthTest_ = DepthTest{7, 0.0f};  // always: the buffer keeps each pixel's depth
  gx::Light& light = g.lights[0];  // far along z: its direction barely changes over the quad
  const float lightPos[3] = {0.3f, -0.2f, 50}, lightColor[4] = {0.5f, 0.6f, 0.4f, 0};
  std::copy(lightPos, lightPos + 3, light.pos);
  std::copy(lightColor, lightColor + 4, light.color);
  const float amb[4] = {0.45f, 0.3f, 0.5f, 1}, mat[4] = {1, 0.9f, 0.8f, 0.6f};
  for (gx::ChannelColors* colors : {&g.channelColors[0], &g.channelColors[2]}) {
    std::copy(amb, amb + 4, colors->ambColor);
    std::copy(mat, mat + 4, colors->matColor);
  }
  g.channelColors[0].lightMask = 1;

  gx::ShaderConfig c;
  shader_corpus::add_attr(c, 0, 0, 1, 1);    // PNMTXIDX
  shader_corpus::add_attr(c, 9, 4, 3, 12);   // POS f32 xyz
  shader_corpus::add_attr(c, 10, 4, 3, 12);  // NRM f32 xyz
  c.numTevStages = 1;
  c.tevStages[0] = shader_corpus::base_config().tevStages[0];  // the rasterised colour
  gx::ChannelCtrlConfig& colour = c.channels[0];
  colour.lightingEnabled = 1, colour.diffFn = 1, colour.attnFn = 2;
  std::array<Corner, 4> corners = quad_corners();
  for (Corner& v : corners) v.pos[2] = 0;

  std::vector<std::array<uint8_t, 4>> draws;
  for (uint32_t d = 0; d < 5; ++d) {
    std::array<uint8_t, 4>& rows = draws.emplace_back();
    for (uint32_t corner = 0; corner < 4; ++corner)
      rows[corner] = uint8_t(3 * ((d + 5 * corner) % 20) + (d + corner) % 3);
  }
  draws.push_back({57, 60, 62, 63});
  for (const std::array<uint8_t, 4>& rows : draws) {
    std::vector<uint8_t> vertices = corner_vertices(c, corners);
    for (int i = 0; i < 6; ++i) vertices[i * c.vertexSize + c.attrs[0].offset] = rows[kTriangleCorners[i]];
    std::array<float, 4> depth;
    std::array<Color, 4> model;
    for (int corner = 0; corner < 4; ++corner) {
      const uint32_t e = entry_of(rows[corner]);
      const float(&m)[3][4] = e < 10 ? g.pnMatrices[e].pos : g.texMatrices[e - 10];
      const float(&n)[3][4] = g.pnMatrices[std::min(e, 9u)].nrm;
      Corner eye;
      for (int r = 0; r < 3; ++r) {
        const Vec3& p = corners[corner].pos;
        eye.pos[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
        eye.nrm[r] = n[r][2];  // of the normal (0, 0, 1)
      }
      depth[corner] = eye.pos[2];
      model[corner] = lit(c.channels[0], g.channelColors[0], g.lights, eye, 0);
      model[corner][3] = lit(c.channels[2], g.channelColors[2], g.lights, eye, 0)[3];
    }
    SCOPED_TRACE(testing::Message() << "rows " << int(rows[0]) << " " << int(rows[1]) << " " << int(rows[2]) << " "
                                    << int(rows[3]));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, vertices, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    expect_corners(pixels, model);
    ASSERT_EQ(depth_.size(), kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x)
        EXPECT_NEAR(depth_[y * kSize + x], interpolate(depth, x, y), 1e-4) << "pixel " << x << "," << y;
  }
}

// Catches a per-vertex texture matrix index taken from another coordinate's
// index, divided otherwise than by 3, clamped below the last matrix or past
// it: coordinates 0 and 7 take theirs from the vertex, every matrix in turn
// (position matrices included, rows that are not multiples of 3, and rows 60
// and 63 naming the last), each matrix moving the texture by whole texels of
// its own. The colour shows coordinate 0's texel and the alpha coordinate 7's.
TEST_F(ShaderRender, TextureMatrixIndicesOfEachVertexReachEveryMatrix) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  load_indexed_matrices(g);
  const std::vector<uint8_t> texels = distinct_texels();
  upload_texture(texels);
  gx::ShaderConfig c;
  shader_corpus::add_attr(c, 1, 0, 1, 1);    // TEX0MTXIDX
  shader_corpus::add_attr(c, 8, 0, 1, 1);    // TEX7MTXIDX
  shader_corpus::add_attr(c, 9, 4, 3, 12);   // POS f32 xyz
  shader_corpus::add_attr(c, 13, 4, 2, 8);   // TEX0 f32 st
  c.texGens[0] = c.texGens[7] = {1, 4, 60, 125, 0, 0, {}};
  c.numTevStages = 2;
  c.tevStages[0] = c.tevStages[1] = plain_stage();
  c.tevStages[0].colorIn[3] = 8;  // the texel of coordinate 0
  c.tevStages[1].texCoord = 7;
  c.tevStages[1].colorIn[3] = 0, c.tevStages[1].alphaIn[3] = 4;  // prev, with the alpha of coordinate 7's texel
  std::array<Corner, 4> corners = quad_corners();
  for (Corner& v : corners) v.pos[2] = 0;

  std::vector<std::array<uint8_t, 2>> draws;  // rows of coordinates 0 and 7
  for (uint32_t d = 0; d < 10; ++d) draws.push_back({uint8_t(6 * d + d % 3), uint8_t(6 * d + 3 + (d + 1) % 3)});
  draws.push_back({63, 60});
  for (const std::array<uint8_t, 2>& rows : draws) {
    std::vector<uint8_t> vertices = corner_vertices(c, corners);
    for (int i = 0; i < 6; ++i) {
      vertices[i * c.vertexSize + c.attrs[1].offset] = rows[0];
      vertices[i * c.vertexSize + c.attrs[8].offset] = rows[1];
    }
    SCOPED_TRACE(testing::Message() << "rows " << int(rows[0]) << " and " << int(rows[1]));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, vertices, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    auto texel = [&](uint8_t row, uint32_t x, uint32_t y) {
      const int e = int(entry_of(row));
      const int s = std::clamp(int(x) + e % 5 - 2, 0, 3), t = std::clamp(int(y) + e / 5 - 2, 0, 3);
      return &texels[4 * (t * kSize + s)];
    };
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint8_t* got = &pixels[4 * (y * kSize + x)];
        const uint8_t *colour = texel(rows[0], x, y), *alpha = texel(rows[1], x, y);
        EXPECT_TRUE(std::equal(got, got + 3, colour) && got[3] == alpha[3])
            << "pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1]) << " " << int(got[2])
            << " " << int(got[3]) << ", model " << int(colour[0]) << " " << int(colour[1]) << " " << int(colour[2])
            << " " << int(alpha[3]);
      }
  }
}

// Catches an indexed attribute whose index is read at another width, in
// another byte order or from another place in the vertex, and an array read
// at another start, stride or byte order: the position (f32), colour 0 and
// texture coordinate 0 (s16, 8 fraction bits), each direct or by an 8- or
// 16-bit index into an array of its own, the vertex descriptor, formats and
// array strides set through the command processor's registers. Every element
// the corners do not name holds other values, so a wrong element moves the
// quad off its depths, the alpha off the corners' and the texture off its
// texels; 16-bit indices differ in both bytes.
TEST_F(ShaderRender, IndexedAttributesReadTheElementsTheirIndicesName) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  const std::vector<uint8_t> texels = distinct_texels();
  upload_texture(texels);
  depthTest_ = DepthTest{7, 0.0f};  // always: the buffer keeps each pixel's depth
  struct Array {
    uint32_t type;  // 1 direct, 2 8-bit index, 3 16-bit index
    uint8_t stride, littleEndian;
  };
  struct Case {
    Array pos, clr, tex;
    uint32_t clrFormat;  // RGB565, RGBA4 or RGBA8
  };
  const Case cases[] = {
      {{3, 16, 0}, {2, 5, 0}, {2, 6, 1}, 5},
      {{2, 20, 1}, {3, 3, 1}, {3, 4, 0}, 3},
      {{1, 0, 0}, {3, 2, 0}, {3, 7, 1}, 0},
  };
  std::array<Corner, 4> corners = quad_corners();
  const float depths[4] = {0.3f, 0.45f, 0.6f, 0.75f};
  const Rgba8 colors[4] = {{0xF3, 0x1C, 0x6A, 0x85}, {0x2E, 0xD9, 0xB4, 0x17}, {0x8B, 0x65, 0x0F, 0xE2},
                           {0x54, 0xA7, 0xC8, 0x3D}};
  // In 1/256 steps, as s16 with 8 fraction bits holds them exactly.
  const std::array<float, 2> st[4] = {{0.125f, 0.1875f}, {0.9375f, 0.3125f}, {0.1875f, 0.875f}, {0.8125f, 0.8125f}};
  for (int k = 0; k < 4; ++k) corners[k].pos[2] = depths[k], corners[k].color = colors[k], corners[k].st = st[k];

  for (const Case& row : cases) {
    gx::write_cp_register(0x50, row.pos.type << 9 | row.clr.type << 13);
    gx::write_cp_register(0x60, row.tex.type);
    gx::write_cp_register(0x70, 1 | 4 << 1 | 1 << 13 | row.clrFormat << 14 | 1 << 21 | 3 << 22 | 8 << 25);
    const std::pair<uint32_t, Array> arrays[] = {{9, row.pos}, {11, row.clr}, {13, row.tex}};
    for (const auto& [attr, a] : arrays) {
      gx::write_cp_register(uint8_t(0xB0 + attr - 9), a.stride);
      g.arrays[attr].littleEndian = a.littleEndian;  // as the array's load sets it
    }
    gx::ShaderConfig c = registered_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 5;  // the texel's colour, the vertex alpha

    // One element's bytes of each attribute, in the array's byte order.
    auto element = [&](uint32_t attr, const Corner& v, bool littleEndian) {
      std::vector<uint8_t> out;
      auto put = [&](uint32_t bits, int size) {
        for (int i = 0; i < size; ++i) out.push_back(uint8_t(bits >> 8 * (littleEndian ? i : size - 1 - i)));
      };
      if (attr == 9) {
        for (float x : v.pos) put(std::bit_cast<uint32_t>(x), 4);
      } else if (attr == 11) {
        const Rgba8& b = v.color;
        if (row.clrFormat == 5) out.assign(b.begin(), b.end());
        else put(uint32_t(b[0]) << 8 | b[1], 2);  // a 16-bit colour: its two bytes
      } else {
        for (float x : v.st) put(uint32_t(int32_t(std::lround(x * 256))), 2);
      }
      return out;
    };
    // Corner k names element index[k] of each indexed array; every element
    // holds a decoy first.
    const std::array<uint32_t, 4> index8{5, 2, 7, 0}, index16{261, 530, 303, 700};
    arrays_.clear();
    std::array<std::vector<uint8_t>, 4> vertexBytes;
    for (const auto& [attr, a] : arrays) {
      if (a.type == 1) {
        for (int k = 0; k < 4; ++k) {
          const std::vector<uint8_t> bytes = element(attr, corners[k], false);
          vertexBytes[k].insert(vertexBytes[k].end(), bytes.begin(), bytes.end());
        }
        continue;
      }
      const std::array<uint32_t, 4>& index = a.type == 2 ? index8 : index16;
      const uint32_t count = *std::max_element(index.begin(), index.end()) + 1;
      arrays_.resize((arrays_.size() + 3) / 4 * 4);
      const size_t start = arrays_.size();
      arrayStart_[attr - 9] = uint32_t(start);
      arrays_.resize(start + size_t(count) * a.stride, 0xC5);
      for (uint32_t e = 0; e < count; ++e) {
        Corner decoy = corners[e % 4];
        decoy.pos = {0.25f * float(e % 5) - 0.5f, 0.5f - 0.2f * float(e % 4), 0.05f + 0.001f * float(e)};
        decoy.color = {uint8_t(37 * e), uint8_t(91 * e + 7), uint8_t(53 * e + 3), uint8_t(29 * e + 11)};
        decoy.st = {std::fmod(0.37f * float(e), 1.0f), std::fmod(0.61f * float(e), 1.0f)};
        const auto at = std::find(index.begin(), index.end(), e);
        const Corner& v = at != index.end() ? corners[at - index.begin()] : decoy;
        const std::vector<uint8_t> bytes = element(attr, v, a.littleEndian);
        std::copy(bytes.begin(), bytes.end(), arrays_.begin() + ptrdiff_t(start + e * a.stride));
      }
      for (int k = 0; k < 4; ++k) {
        if (a.type == 3) vertexBytes[k].push_back(uint8_t(index[k] >> 8));
        vertexBytes[k].push_back(uint8_t(index[k]));
      }
    }
    std::vector<uint8_t> vertices;
    for (int k : kTriangleCorners) vertices.insert(vertices.end(), vertexBytes[k].begin(), vertexBytes[k].end());
    ASSERT_EQ(vertices.size(), 6u * c.vertexSize);

    SCOPED_TRACE(testing::Message() << "position " << row.pos.type << ", colour " << row.clr.type << " format "
                                    << row.clrFormat << ", coordinate " << row.tex.type);
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, vertices, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    ASSERT_EQ(depth_.size(), kSize * kSize);
    std::array<float, 4> depth, alpha;
    std::array<std::array<float, 2>, 4> coords;
    for (int k = 0; k < 4; ++k) {
      Rgba8 bytes = colors[k];
      if (row.clrFormat != 5) bytes[2] = bytes[3] = 0;  // two bytes of a 16-bit colour
      depth[k] = depths[k], alpha[k] = decode_vertex_color(row.clrFormat, bytes)[3], coords[k] = st[k];
    }
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint32_t p = y * kSize + x;
        EXPECT_NEAR(depth_[p], interpolate(depth, x, y), 1e-4) << "pixel " << x << "," << y;
        const std::array<float, 2> uv = interpolate(coords, x, y);
        const uint8_t* got = &pixels[4 * p];
        EXPECT_TRUE(shows_texel(got, texels, uv[0], uv[1], 3)) << "pixel " << x << "," << y << ": coordinate "
                                                                << uv[0] << " " << uv[1];
        EXPECT_NEAR(got[3], to8(interpolate(alpha, x, y)), 1) << "pixel " << x << "," << y;
      }
  }
  arrays_.clear();
}

}  // namespace
