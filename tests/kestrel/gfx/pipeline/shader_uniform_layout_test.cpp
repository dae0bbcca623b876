// The generated `struct Uniform` against the bytes write_uniform produces for
// the same configuration: the struct is parsed out of the WGSL and laid out by
// WGSL's uniform rules here, then each member's bytes are compared with the
// GXState value it must carry. Catches a member declared in another order,
// under another condition or with another size than the writer's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/shader_gen.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;

// Both in bytes. The size need not be a multiple of the alignment: vec3f is 12 with alignment 16,
// so an f32 after it lands at offset 12.
struct TypeLayout {
  uint32_t size = 0, align = 0;
};

// One declared member, name and WGSL type as written; the offset stays 0 until Layouter::lay_out
// sets it.
struct Member {
  std::string name, type;
  uint32_t offset = 0;
};

// Next multiple of `a`, which must not be 0: round_up(20, 16) is 35 / 16 * 16 = 32.
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Members in declaration order, on which the offsets depend. A struct that is not found gives an
// empty list, which the callers turn into a test failure.
std::vector<Member> struct_members(const std::string& wgsl, const std::string& name) {
  const size_t open = wgsl.find("struct " + name + " {");
  if (open == std::string::npos) return {};
  const size_t close = wgsl.find("};", open);
  const std::string body = wgsl.substr(open, close - open);
  std::vector<Member> members;
  // The type runs to the last comma of its line, so `array<vec4f, 4>` keeps its inner comma.
  static const std::regex kMember(R"(\n\s+(\w+): ([^\n]+),)");
  for (std::sregex_iterator it(body.begin(), body.end(), kMember), end; it != end; ++it)
    members.push_back({(*it)[1], (*it)[2]});
  return members;
}

// WGSL uniform-address-space layout of the types the generator declares.
struct Layouter {
  // A reference: the source must outlive the layouter.
  const std::string& wgsl;

  TypeLayout type(const std::string& t) {
    static const std::map<std::string, TypeLayout> kBasic = {
        {"f32", {4, 4}},       {"u32", {4, 4}},       {"vec2f", {8, 8}},     {"vec3f", {12, 16}},
        {"vec4f", {16, 16}},   {"vec4u", {16, 16}},   {"mat4x4f", {64, 16}}, {"mat3x4f", {48, 16}},
        {"mat2x4f", {32, 16}},
    };
    if (auto it = kBasic.find(t); it != kBasic.end()) return it->second;
    std::smatch m;
    static const std::regex kArray(R"(array<(\w+), (\d+)>)");
    // Uniform arrays step by a multiple of 16 bytes, so a vec2f element of 8 bytes takes 16 and
    // three of them 48. An array of arrays does not match here and fails below as an unknown type.
    if (std::regex_match(t, m, kArray)) {
      const TypeLayout e = type(m[1]);
      const uint32_t stride = round_up(round_up(e.size, e.align), 16);
      return {stride * static_cast<uint32_t>(std::stoul(m[2])), std::max(e.align, 16u)};
    }
    // Any other name must be a struct of the same source, laid out recursively; only its size and
    // alignment are kept.
    std::vector<Member> members = struct_members(wgsl, t);
    EXPECT_FALSE(members.empty()) << "unknown type " << t;
    return lay_out(members);
  }

  // Fills the offsets; returns the struct's size and alignment.
  TypeLayout lay_out(std::vector<Member>& members) {
    uint32_t offset = 0, align = 16;  // uniform structs align to 16
    for (Member& m : members) {
      const TypeLayout t = type(m.type);
      offset = round_up(offset, t.align);
      m.offset = offset;
      offset += t.size;
      align = std::max(align, t.align);
    }
    // The tail is padded too: a vec4f and an f32 end at 20, so the struct takes 32.
    return {round_up(offset, align), align};
  }
};

// Distinct values in every GXState field the block reads.
void fill_state_markers() {
  gx::GXState& g = gx::g_gxState;
  g = gx::GXState{};
  float v = 1.0f;
  // Counts from 2 in whole numbers, which floats hold exactly, so no marker equals the 0 of a
  // block byte left unwritten.
  auto next = [&] { return v += 1.0f; };
  g.scaledViewport.width = 1280, g.scaledViewport.height = 960;
  for (auto& row : g.projection)
    for (float& x : row) x = next();
  for (gx::PnMatrix& m : g.pnMatrices)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) m.pos[r][c] = next(), m.nrm[r][c] = next();
  for (auto& reg : g.tevRegs)
    for (float& x : reg) x = next();
  for (auto& k : g.kColors)
    for (float& x : k) x = next();
  for (gx::Light& l : g.lights)
    for (float& x : l.pos) x = next();
  // Entries 0 and 1 are the colour channels, 2 and 3 their alpha. The masks 0x11, 0x22, 0x33 and
  // 0x44 are the ones the test looks up by member name.
  for (uint32_t i = 0; i < 4; ++i) {
    for (float& x : g.channelColors[i].ambColor) x = next();
    for (float& x : g.channelColors[i].matColor) x = next();
    g.channelColors[i].lightMask = 0x11u * (i + 1);
  }
  g.postTexMatrices[0][0][0] = next();
  for (float& x : g.fogColor) x = next();
  g.fogA = next(), g.fogB = next(), g.fogC = next();
  // The scales are stored less one: 10 and 20 for coordinate 0 must come out as 11 and 21.
  for (uint32_t n = 0; n < 8; ++n) {
    g.texCoordScales[n].scaleS = static_cast<uint16_t>(10 + n);
    g.texCoordScales[n].scaleT = static_cast<uint16_t>(20 + n);
    g.textureBindings[n].object.width = 100 + n;
    g.textureBindings[n].object.height = 200 + n;
  }
  g.indMatrices[0].m[0][0] = 0.25f, g.indMatrices[0].m[0][1] = 0.5f;
  g.indMatrices[0].m[1][0] = 0.75f, g.indMatrices[0].m[1][1] = -0.5f;
  // In sixths of a pixel, so 12 gives the 2.0 expected of line_width; both are set alike, so it
  // holds for points and lines.
  g.lineWidth = 12;
  g.pointSize = 12;
}

// The first values a member must hold, or nothing for members checked by size only.
std::optional<std::vector<float>> expected(const std::string& name) {
  const gx::GXState& g = gx::g_gxState;
  auto v4 = [](const float* p) { return std::vector<float>(p, p + 4); };
  std::smatch m;
  // Splits a name into kind, digit, alpha mark and suffix: `cc1a_mat` gives cc, 1, a and mat,
  // hence the material of channelColors[3].
  static const std::regex kIndexed(R"((tevreg|kcolor|cc|tex)(\d)(a?)_?(\w*))");
  if (name == "render_viewport_size") return std::vector<float>{g.scaledViewport.width, g.scaledViewport.height};
  if (name == "logical_viewport_size") return std::vector<float>{g.viewport.width, g.viewport.height};
  if (name == "line_width") return std::vector<float>{2.0f};
  if (name == "proj") return v4(g.projection[0]);
  if (name == "postex_mtx") return v4(g.pnMatrices[0].pos[0]);
  if (name == "nrm_mtx") return v4(g.pnMatrices[0].nrm[0]);
  if (name == "tevprev") return v4(g.tevRegs[0]);
  if (name == "lights") return v4(g.lights[0].pos);
  if (name == "postmtx") return std::vector<float>{g.postTexMatrices[0][0][0]};
  // The block carries an alpha of 1 whatever fogColor[3] holds, and the three coefficients follow
  // the colour without padding.
  if (name == "fog") return std::vector<float>{g.fogColor[0], g.fogColor[1], g.fogColor[2], 1.0f, g.fogA, g.fogB, g.fogC};
  if (name == "texcoord_scale") return std::vector<float>{11, 21, 0, 0, 12, 22, 0, 0};
  if (name == "ind_mtx") return std::vector<float>{0.25f, 0.5f, 0.75f, -0.5f};
  if (!std::regex_match(name, m, kIndexed)) return std::nullopt;
  const int i = std::stoi(m[2]);
  const std::string kind = m[1], suffix = m[4];
  const bool alpha = m[3] == "a";
  // Register 0 is tevprev, so tevreg0 is tevRegs[1].
  if (kind == "tevreg") return v4(g.tevRegs[i + 1]);
  if (kind == "kcolor") return v4(g.kColors[i]);
  if (kind == "tex" && suffix == "size_bias") return std::vector<float>{100.0f + i, 200.0f + i};
  if (kind == "cc" && suffix == "amb") return v4(g.channelColors[i + (alpha ? 2 : 0)].ambColor);
  if (kind == "cc" && suffix == "mat") return v4(g.channelColors[i + (alpha ? 2 : 0)].matColor);
  return std::nullopt;
}

TEST(ShaderUniformLayout, GeneratedStructMatchesTheWrittenBlockForEveryCorpusConfig) {
  fill_state_markers();
  for (const shader_corpus::Case& c : shader_corpus::build_corpus()) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> wgsl =
        gfx::build_shader_source(c.config, c.variant, c.sampleCount, c.normalTarget);
    ASSERT_TRUE(wgsl);
    std::vector<Member> members = struct_members(*wgsl, "Uniform");
    // Without this, a declaration style the member pattern misses would leave the loop below
    // little or nothing to compare.
    ASSERT_GE(members.size(), 5u);
    Layouter layouter{*wgsl};
    const TypeLayout layout = layouter.lay_out(members);

    // The writer reads the channel controls the configuration was taken from.
    std::copy(std::begin(c.config.channels), std::end(c.config.channels), gx::g_gxState.channels);
    const gx::ShaderInfo info = gx::build_shader_info(c.config);
    // Zeroed for each configuration, so values left by the one before cannot pass for written
    // ones.
    alignas(16) uint8_t block[gx::kMaxUniformSize] = {};
    const uint32_t written = gx::write_uniform(info, block);
    // The bytes written must match the struct exactly, while info.uniformSize is only an upper
    // bound.
    EXPECT_EQ(layout.size, written);
    EXPECT_LE(layout.size, info.uniformSize);

    for (const Member& m : members) {
      static const std::map<std::string, uint32_t> kLightMasks = {
          {"lightState0", 0x11}, {"lightState1", 0x22}, {"lightState0a", 0x33}, {"lightState1a", 0x44}};
      // The masks are integers, so they are compared as such and not through the float path below.
      if (auto it = kLightMasks.find(m.name); it != kLightMasks.end()) {
        uint32_t mask;
        std::memcpy(&mask, block + m.offset, 4);
        EXPECT_EQ(mask, it->second) << m.name;
        continue;
      }
      const std::optional<std::vector<float>> want = expected(m.name);
      // A member without an entry in expected() shows a mistake only through the total size or the
      // offsets of the members after it.
      if (!want) continue;
      std::vector<float> got(want->size());
      std::memcpy(got.data(), block + m.offset, got.size() * 4);
      // Exact equality is meant: the markers are small whole numbers or binary fractions, free of
      // rounding.
      EXPECT_EQ(got, *want) << m.name << " at offset " << m.offset;
    }
  }
  // The state is global to the process, so the markers must not reach later tests.
  gx::g_gxState = gx::GXState{};
}

}  // namespace
