#pragma once
// Generated GX shaders drawn on lavapipe and checked against a CPU model of
// the GX formulas written here: a 4x4 target, a quad over it (two triangles
// whose four corners may carry their own attributes and depths), a 4x4
// texture bound to every map (or one of its own size per map), an optional
// depth buffer, and the model per pixel (TEV with both colour channels and
// bump alpha, fog with its range adjustment at each pixel's depth, alpha
// test, blending with a constant destination alpha) or per corner (vertex
// colours, lighting, texture coordinates) interpolated as the rasteriser does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrel/gfx/draw_execution.h"
#include "kestrel/gfx/pipeline/pipeline_creation.h"
#include "kestrel/gfx/pipeline/pipeline_state_mapping.h"
#include "kestrel/gx/draw_data.h"
#include "kestrel/gx/fog_range_table.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"
#include "tests/kestrel/gfx/pipeline/shader_gpu_fixture.h"

namespace shader_render {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using shader_gpu::ShaderGpuTest;

inline constexpr uint32_t kSize = 4;
inline constexpr uint32_t kImmediateOffset = 4096;
inline constexpr uint32_t kFogRangeBase = 64;  // word of the fog range table in the storage buffer
inline constexpr uint32_t kArrayBase = 1024;  // byte of the indexed arrays in the storage buffer
inline constexpr WGPUTextureFormat kDepthFormat = WGPUTextureFormat_Depth32Float;
using Color = std::array<float, 4>;
using Rgba8 = std::array<uint8_t, 4>;

// ---- The CPU model ---------------------------------------------------------

struct Inputs {
  std::array<Color, 2> rast{};  // colour channels 0 and 1
  Color tex;
  Color ind{};  // the texel the indirect stages read at this pixel
  Color regs[4];  // prev, tevreg0-2 as the draw starts
  Color konst[4];
  float fogRange = 1;  // the fog range factor of this pixel's column
  float depth = 0.5f;  // the pixel's depth, which the fog reads as 1 - depth
};

struct Model {
  const gx::ShaderConfig& c;
  const gx::GXState& g;
  float nudge;  // moves every rounding and wrap point slightly

  float round8(float x) const { return std::nearbyint(x * 255.0f + nudge); }
  float wrap(float x) const {
    const float b = x * 255.0f;
    return (b - std::floor(b / 256.0f + nudge / 256.0f) * 256.0f) / 255.0f;
  }

  static float konst_fraction(uint32_t sel) { return sel == 0 ? 1.0f : (8.0f - float(sel)) / 8.0f; }
  static float component(const Color& v, uint32_t sel) { return v[sel & 3]; }

  // Bump alpha: the indirect coordinate's s, t or u (the indirect texel's
  // alpha, blue or green in 8-bit units) cut to the indirect format's bits;
  // the normalised form stretches 248 to 1.
  float bump_alpha(const gx::TevStageConfig& s, const Inputs& in) const {
    if (s.indStage >= c.numIndStages || s.indAlpha == 0) return 0.0f;
    static constexpr int kComponent[] = {0, 3, 2, 1};
    static constexpr int kMask[] = {0xF8, 0xE0, 0xF0, 0xF8};
    const int bits = int(std::lround(in.ind[kComponent[s.indAlpha & 3]] * 255.0f)) & kMask[s.indFormat & 3];
    return float(bits) / (s.channel == 8 ? 248.0f : 255.0f);
  }

  // The stage's rasterised colour after its swap table: channel 0 or 1 (GX
  // channel ids alternate between them), zero, or bump alpha (not swapped).
  Color rasterised(const gx::TevStageConfig& s, const Inputs& in) const {
    if (s.channel == 255 || s.channel == 6) return {0, 0, 0, 0};
    if (s.channel == 7 || s.channel == 8) {
      const float b = bump_alpha(s, in);
      return {b, b, b, b};
    }
    const Color& v = in.rast[s.channel % 2];
    const gx::SwapTable& t = c.swapTables[s.rasSwap];
    return {component(v, t.red), component(v, t.green), component(v, t.blue), component(v, t.alpha)};
  }

  std::array<float, 3> color_arg(uint32_t arg, const gx::TevStageConfig& s, const Inputs& in, const Color* r) const {
    const gx::SwapTable& ts = c.swapTables[s.texSwap];
    auto splat = [](float v) { return std::array<float, 3>{v, v, v}; };
    switch (arg) {
      case 0: case 2: case 4: case 6: return {r[arg / 2][0], r[arg / 2][1], r[arg / 2][2]};
      case 1: case 3: case 5: case 7: return splat(r[arg / 2][3]);
      case 8: return {component(in.tex, ts.red), component(in.tex, ts.green), component(in.tex, ts.blue)};
      case 9: return splat(component(in.tex, ts.alpha));
      case 10: {
        const Color v = rasterised(s, in);
        return {v[0], v[1], v[2]};
      }
      case 11: return splat(rasterised(s, in)[3]);
      case 12: return splat(1.0f);
      case 13: return splat(0.5f);
      case 14:
        if (s.kcSel < 8) return splat(konst_fraction(s.kcSel));
        if (s.kcSel < 16) return {in.konst[s.kcSel - 12][0], in.konst[s.kcSel - 12][1], in.konst[s.kcSel - 12][2]};
        return splat(in.konst[(s.kcSel - 16) % 4][(s.kcSel - 16) / 4]);
      default: return splat(0.0f);
    }
  }

  float alpha_arg(uint32_t arg, const gx::TevStageConfig& s, const Inputs& in, const Color* r) const {
    switch (arg) {
      case 0: case 1: case 2: case 3: return r[arg][3];
      case 4: return component(in.tex, c.swapTables[s.texSwap].alpha);
      case 5: return rasterised(s, in)[3];
      case 6: return s.kaSel < 8 ? konst_fraction(s.kaSel) : in.konst[(s.kaSel - 16) % 4][(s.kaSel - 16) / 4];
      default: return 0.0f;
    }
  }

  // GX compare on packed 8-bit channels: 1, 2 or 3 channels, red lowest.
  bool compare(uint32_t op, const std::array<float, 3>& a, const std::array<float, 3>& b) const {
    const int channels = op < 10 ? 1 : op < 12 ? 2 : 3;
    int64_t pa = 0, pb = 0, weight = 1;
    for (int i = 0; i < channels; ++i, weight *= 256) {
      pa += int64_t(std::nearbyint(a[i] * 255.0f + nudge)) * weight;
      pb += int64_t(std::nearbyint(b[i] * 255.0f)) * weight;
    }
    return op % 2 == 0 ? pa > pb : pa == pb;
  }

  static float combine(const gx::TevOp& op, float a, float b, float cc, float d) {
    static constexpr float kBias[] = {0.0f, 0.5f, -0.5f};
    static constexpr float kScale[] = {1.0f, 2.0f, 4.0f, 0.5f};
    const float m = a * (1 - cc) + b * cc;
    return ((op.op == 1 ? d - m : d + m) + kBias[op.bias]) * kScale[op.scale];
  }

  static float clamp_op(const gx::TevOp& op, float v) {
    return op.clamp ? std::clamp(v, 0.0f, 1.0f) : std::clamp(v, -4.0f, 4.0f);
  }

  // The colour of the pixel, or nothing when the alpha test discards it.
  std::optional<Color> pixel(const Inputs& in) const {
    Color r[4];
    std::copy(std::begin(in.regs), std::end(in.regs), r);
    bool colorClamped[4] = {}, alphaClamped[4] = {};
    for (uint32_t n = 0; n < c.numTevStages; ++n) {
      const gx::TevStageConfig& s = c.tevStages[n];
      // Registers not known to hold 8-bit values wrap when read as a, b or c.
      auto cin = [&](int i) {
        const uint32_t arg = s.colorIn[i];
        std::array<float, 3> v = color_arg(arg, s, in, r);
        const bool inRange = arg > 7 || (arg % 2 == 0 ? colorClamped[arg / 2] : alphaClamped[arg / 2]);
        if (i < 3 && !inRange)
          for (float& x : v) x = wrap(x);
        return v;
      };
      auto ain = [&](int i) {
        const uint32_t arg = s.alphaIn[i];
        const float v = alpha_arg(arg, s, in, r);
        return i < 3 && arg <= 3 && !alphaClamped[arg] ? wrap(v) : v;
      };
      const auto ca = cin(0), cb = cin(1), cc = cin(2), cd = cin(3);
      std::array<float, 3> color;
      for (int i = 0; i < 3; ++i) {
        if (s.colorOp.op <= 1) {
          color[i] = combine(s.colorOp, ca[i], cb[i], cc[i], cd[i]);
        } else {
          const bool pass = s.colorOp.op >= 14 ? compare(8 + s.colorOp.op % 2, {ca[i]}, {cb[i]}) : compare(s.colorOp.op, ca, cb);
          color[i] = (pass ? cc[i] : 0.0f) + cd[i];
        }
      }
      float alpha;
      const float aa = ain(0), ab = ain(1), ac = ain(2), ad = ain(3);
      if (s.alphaOp.op <= 1) {
        alpha = combine(s.alphaOp, aa, ab, ac, ad);
      } else {
        const bool pass = s.alphaOp.op >= 14 ? compare(8 + s.alphaOp.op % 2, {aa}, {ab}) : compare(s.alphaOp.op, ca, cb);
        alpha = (pass ? ac : 0.0f) + ad;
      }
      Color& co = r[s.colorOp.outReg];
      for (int i = 0; i < 3; ++i) co[i] = clamp_op(s.colorOp, color[i]);
      colorClamped[s.colorOp.outReg] = s.colorOp.clamp;
      r[s.alphaOp.outReg][3] = clamp_op(s.alphaOp, alpha);
      alphaClamped[s.alphaOp.outReg] = s.alphaOp.clamp;
    }
    const gx::TevStageConfig& last = c.tevStages[c.numTevStages - 1];
    Color prev = r[0];
    for (int i = 0; i < 3; ++i) prev[i] = r[last.colorOp.outReg][i];
    prev[3] = r[last.alphaOp.outReg][3];
    apply_fog(prev, in);
    if (!colorClamped[last.colorOp.outReg])
      for (int i = 0; i < 3; ++i) prev[i] = wrap(prev[i]);
    if (!alphaClamped[last.alphaOp.outReg]) prev[3] = wrap(prev[3]);
    if (!alpha_test(prev[3])) return std::nullopt;
    return prev;
  }

  void apply_fog(Color& prev, const Inputs& in) const {
    if (c.fogType == 0) return;
    float base = c.fogType & 8 ? g.fogA * (1 - in.depth) : g.fogA / (g.fogB - (1 - in.depth));
    if (c.flags & gx::ShaderFlag_FogRangeAdjust) base *= in.fogRange;
    float f = std::clamp(base - g.fogC, 0.0f, 1.0f), z = 0;
    switch (c.fogType & 7) {
      case 2: z = f; break;
      case 4: z = 1 - std::exp2(-8 * f); break;
      case 5: z = 1 - std::exp2(-8 * f * f); break;
      case 6: z = std::exp2(-8 * (1 - f)); break;
      case 7: f = 1 - f, z = std::exp2(-8 * f * f); break;
    }
    z = std::clamp(z, 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) prev[i] = prev[i] * (1 - z) + g.fogColor[i] * z;
  }

  bool alpha_test(float a) const {
    const float value = std::nearbyint(std::clamp(a, 0.0f, 1.0f) * 255.0f + nudge);
    auto test = [&](uint32_t comp, uint32_t ref) {
      const float r = float(ref);
      switch (comp) {
        case 0: return false;
        case 1: return value < r;
        case 2: return value == r;
        case 3: return value <= r;
        case 4: return value > r;
        case 5: return value != r;
        case 6: return value >= r;
        default: return true;
      }
    };
    const gx::AlphaCompareConfig& ac = c.alphaCompare;
    const bool t0 = test(ac.comp0, ac.ref0), t1 = test(ac.comp1, ac.ref1);
    switch (ac.op) {
      case 0: return t0 && t1;
      case 1: return t0 || t1;
      case 2: return t0 != t1;
      default: return t0 == t1;
    }
  }
};


// Fog range adjustment as the game sets it: the screen column of the range
// centre and the ten factors of GXFogAdjTable.
struct FogRangeAdj {
  uint16_t center;
  std::array<uint16_t, 10> r;
};

// The factor fog range adjustment gives a target column: the column's centre
// in the game's viewport pixels lies x half viewport widths from the range
// centre; k runs through the ten factors (in 64ths, the second value of each
// register pair first) from the viewport's edge (|x| of 1 or more) to the
// centre; the fog input grows as the eye's distance over its depth,
// sqrt(x^2 + k^2) / k.
inline float fog_range_factor(const FogRangeAdj& adj, const gx::Viewport& logical, const gx::Viewport& render,
                              uint32_t column) {
  const float at = logical.x + (float(column) + 0.5f - render.x) * logical.width / render.width;
  const float x = (at - float(adj.center)) / (logical.width / 2);
  const float place = 9 * std::max(0.0f, 1 - std::abs(x));
  const int low = int(place), high = std::min(low + 1, 9);
  auto factor = [&](int i) { return float(adj.r[i ^ 1]) / 64; };
  const float k = factor(low) + (factor(high) - factor(low)) * (place - float(low));
  return std::sqrt(x * x + k * k) / k;
}

// A draw's blending: blend mode 1 with the GX source and destination
// factors, and a constant destination alpha or -1.
struct Blend {
  uint32_t src, dst;
  int32_t dstAlpha;
  bool operator==(const Blend&) const = default;
};

// `source` blended over `dst`, clamped as a unorm target takes them; the
// alpha is the constant one when there is one.
inline Color blend(const Blend& b, const Color& source, const Color& dst) {
  Color src;
  for (int i = 0; i < 4; ++i) src[i] = std::clamp(source[i], 0.0f, 1.0f);
  auto factor = [&](uint32_t f, int i, const Color& other) {
    switch (f) {
      case 0: return 0.0f;
      case 1: return 1.0f;
      case 2: return other[i];
      case 3: return 1 - other[i];
      case 4: return src[3];
      case 5: return 1 - src[3];
      case 6: return dst[3];
      default: return 1 - dst[3];
    }
  };
  Color out;
  for (int i = 0; i < 4; ++i) out[i] = src[i] * factor(b.src, i, dst) + dst[i] * factor(b.dst, i, src);
  if (b.dstAlpha != -1) out[3] = float(b.dstAlpha) / 255;
  return out;
}


// ---- Drawing -------------------------------------------------------------------

inline void put_be32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

// The quad's four corners (top left, top right, bottom left, bottom right)
// may carry their own attributes; a model that works per corner as the vertex
// stage does interpolates across the two triangles as the rasteriser does.

using Vec3 = std::array<float, 3>;

struct Corner {
  Vec3 pos;
  Vec3 nrm{0, 0, 1};
  Vec3 binrm{0, 1, 0}, tangent{1, 0, 0};  // for nine-component normals
  Rgba8 color{255, 255, 255, 255};  // the colour's bytes in its format, as the console stores them
  Rgba8 color1{255, 255, 255, 255};
  std::array<float, 2> st{0, 0};
};

inline constexpr int kTriangleCorners[6] = {0, 1, 2, 1, 3, 2};

inline std::array<Corner, 4> quad_corners() {
  std::array<Corner, 4> c;
  c[0].pos = {-1, 1, 0.5f}, c[1].pos = {1, 1, 0.5f}, c[2].pos = {-1, -1, 0.5f}, c[3].pos = {1, -1, 0.5f};
  c[0].st = {0, 0}, c[1].st = {1, 0}, c[2].st = {0, 1}, c[3].st = {1, 1};
  return c;
}

// Bytes of one vertex colour: RGB565, RGB8, RGBX8, RGBA4, RGBA6, RGBA8.
inline constexpr uint8_t kColorBytes[6] = {2, 3, 4, 2, 3, 4};

// One vertex in `c`'s format: f32 position, f32 normal (with binormal and
// tangent when it has nine components), colours 0 and 1 (the first bytes of
// `color` and `color1`, as many as the format takes) and f32 texture
// coordinate 0 (s alone when the format sends one component), each where the
// configuration puts it.
inline void append_vertex(const gx::ShaderConfig& c, const Corner& v, std::vector<uint8_t>& out) {
  std::vector<uint8_t> vertex(c.vertexSize);
  auto put = [&](uint32_t attr, const float* values, int count) {
    if (!c.attrs[attr].attrType) return;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) put_be32(bytes, values[i]);
    std::copy(bytes.begin(), bytes.end(), vertex.begin() + c.attrs[attr].offset);
  };
  put(9, v.pos.data(), 3);
  float nbt[9];
  for (int i = 0; i < 3; ++i) nbt[i] = v.nrm[i], nbt[3 + i] = v.binrm[i], nbt[6 + i] = v.tangent[i];
  put(10, nbt, c.attrs[10].compCount == 9 ? 9 : 3);
  put(13, v.st.data(), c.attrs[13].compCount);
  for (const auto& [attr, color] : {std::pair{11u, &v.color}, std::pair{12u, &v.color1}})
    if (c.attrs[attr].attrType)
      std::copy_n(color->begin(), kColorBytes[c.attrs[attr].compType], vertex.begin() + c.attrs[attr].offset);
  out.insert(out.end(), vertex.begin(), vertex.end());
}

// The quad's six vertices.
inline std::vector<uint8_t> corner_vertices(const gx::ShaderConfig& c, const std::array<Corner, 4>& corners) {
  std::vector<uint8_t> out;
  for (int k : kTriangleCorners) append_vertex(c, corners[k], out);
  return out;
}

// Pixel (x, y) of the 4 x 4 target interpolated from the corner values.
template <typename T>
T interpolate(const std::array<T, 4>& at, uint32_t x, uint32_t y) {
  const float px = -1 + (2 * float(x) + 1) / kSize, py = 1 - (2 * float(y) + 1) / kSize;
  std::array<float, 3> w;  // weights of the triangle's corners
  std::array<int, 3> k;
  if (py >= px) {  // top left, top right, bottom left
    const float u = (px + 1) / 2, v = (1 - py) / 2;
    w = {1 - u - v, u, v}, k = {0, 1, 2};
  } else {  // bottom right, bottom left, top right
    const float u = (1 - px) / 2, v = (py + 1) / 2;
    w = {1 - u - v, u, v}, k = {3, 2, 1};
  }
  if constexpr (std::is_arithmetic_v<T>) {
    return w[0] * at[k[0]] + w[1] * at[k[1]] + w[2] * at[k[2]];
  } else {
    T out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = w[0] * at[k[0]][i] + w[1] * at[k[1]][i] + w[2] * at[k[2]][i];
    return out;
  }
}

inline uint8_t to8(float v) { return uint8_t(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
inline Color rgba8(int r, int g, int b, int a) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

class ShaderRender : public ShaderGpuTest {
 protected:
  void SetUp() override {
    ShaderGpuTest::SetUp();
    if (!active_) return;
    WGPUDevice device = device_->device();
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.size = {kSize, kSize, 1};
    td.format = shader_gpu::kColorFormat;
    td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    target_ = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device, &td));
    targetView_ = gfx::TextureViewRef::adopt(wgpuTextureCreateView(target_.get(), nullptr));
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texture_ = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device, &td));
    textureView_ = gfx::TextureViewRef::adopt(wgpuTextureCreateView(texture_.get(), nullptr));
    WGPUSamplerDescriptor sd = WGPU_SAMPLER_DESCRIPTOR_INIT;  // nearest, clamped
    sampler_ = gfx::SamplerRef::adopt(wgpuDeviceCreateSampler(device, &sd));
  }

  void TearDown() override {
    kestrel::gpu::g_features = {};  // a test may have offered dual-source blending
    ShaderGpuTest::TearDown();
  }

  void upload_texture(const std::vector<uint8_t>& texels) { write_texels(texture_.get(), kSize, kSize, texels); }

  // RGBA8 texels, row by row, into a width x height texture or mip level.
  void write_texels(WGPUTexture texture, uint32_t width, uint32_t height, const std::vector<uint8_t>& texels,
                    uint32_t level = 0) {
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture;
    dst.mipLevel = level;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = width * 4;
    layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuQueueWriteTexture(device_->queue(), &dst, texels.data(), texels.size(), &layout, &size);
  }

  // A width x height texture of its own at `map`, in place of the shared one,
  // with its size in the map's binding as the uniform block reads it; with
  // `level1`, a second mip level of half the size.
  void bind_map_texture(uint32_t map, uint32_t width, uint32_t height, const std::vector<uint8_t>& texels,
                        const std::vector<uint8_t>* level1 = nullptr) {
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.size = {width, height, 1};
    td.format = shader_gpu::kColorFormat;
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    td.mipLevelCount = level1 ? 2 : 1;
    mapTextures_[map] = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &td));
    mapViews_[map] = gfx::TextureViewRef::adopt(wgpuTextureCreateView(mapTextures_[map].get(), nullptr));
    write_texels(mapTextures_[map].get(), width, height, texels);
    if (level1) write_texels(mapTextures_[map].get(), width / 2, height / 2, *level1, 1);
    gx::LoadedTexObj& object = gx::g_gxState.textureBindings[map].object;
    object.width = width, object.height = height;
  }

  gfx::BindGroupRef texture_group(WGPURenderPipeline pipeline) {
    WGPUBindGroupEntry entries[16];
    for (uint32_t map = 0; map < 8; ++map) {
      entries[2 * map] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[2 * map].binding = 2 * map;
      entries[2 * map].textureView = mapViews_[map] ? mapViews_[map].get() : textureView_.get();
      entries[2 * map + 1] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[2 * map + 1].binding = 2 * map + 1;
      entries[2 * map + 1].sampler = sampler_.get();
    }
    gfx::BindGroupLayoutRef layout = gfx::BindGroupLayoutRef::adopt(wgpuRenderPipelineGetBindGroupLayout(pipeline, 2));
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.layout = layout.get();
    desc.entryCount = 16;
    desc.entries = entries;
    return gfx::BindGroupRef::adopt(wgpuDeviceCreateBindGroup(device_->device(), &desc));
  }

  // Draws the quad with `config`, one vertex colour, the corner depths of
  // `cornerDepth_` and the live GXState; the pixels read back.
  std::vector<uint8_t> draw(const gx::ShaderConfig& config, const Rgba8& vertexColor, const Rgba8& clear,
                            std::string& error) {
    std::array<Corner, 4> corners = quad_corners();
    for (int k = 0; k < 4; ++k) corners[k].color = vertexColor, corners[k].pos[2] = cornerDepth_[k];
    return draw_vertices(config, corner_vertices(config, corners), clear, error);
  }

  // The same with the vertices given in the configuration's format: the
  // quad's six, or the points or segment ends of a point or line draw. With
  // `depthTest_` set, each pixel's depth is left in `depth_`.
  std::vector<uint8_t> draw_vertices(const gx::ShaderConfig& config, const std::vector<uint8_t>& vertices,
                                     const Rgba8& clear, std::string& error) {
    const gfx::CompiledPipeline compiled = pipeline_for(config, error);
    if (!error.empty()) return {};
    WGPURenderPipeline pipeline = compiled.pipeline.get();

    WGPUQueue queue = device_->queue();
    const gfx::SharedResources& shared = *gfx::shared_resources();
    // The uniform writer reads the channel controls the configuration came from.
    std::copy(std::begin(config.channels), std::end(config.channels), gx::g_gxState.channels);
    std::vector<uint8_t> padded = vertices;  // buffer writes come in whole words
    padded.resize((padded.size() + 3) / 4 * 4);
    wgpuQueueWriteBuffer(queue, shared.vertexBuffer.get(), 0, padded.data(), padded.size());
    alignas(16) uint8_t block[gx::kMaxUniformSize] = {};
    gx::write_uniform(gx::build_shader_info(config), block);
    wgpuQueueWriteBuffer(queue, shared.uniformBuffer.get(), 0, block, sizeof(block));
    gx::Immediate immediate;
    if (config.flags & gx::ShaderFlag_FogRangeAdjust) {
      // Other factors at word 0, so a table read from the wrong place shows.
      const std::array<float, kSize> decoys{3.0f, 0.1f, 2.5f, 0.2f};
      wgpuQueueWriteBuffer(queue, shared.storageBuffer.get(), 0, decoys.data(), sizeof(decoys));
      // The library's table for the game's settings, or the test's own.
      const float* table = fogRangeAdj_ ? gx::fog_range_table(gx::fog_range_key(kSize)).data() : fogRange_.data();
      wgpuQueueWriteBuffer(queue, shared.storageBuffer.get(), 4 * kFogRangeBase, table, sizeof(float) * kSize);
      immediate.fog_range_base = kFogRangeBase;
    }
    if (!arrays_.empty()) {
      std::vector<uint8_t> words = arrays_;
      words.resize((words.size() + 3) / 4 * 4);
      wgpuQueueWriteBuffer(queue, shared.storageBuffer.get(), kArrayBase, words.data(), words.size());
      for (size_t a = 0; a < std::size(immediate.array_start); ++a)
        immediate.array_start[a] = kArrayBase + arrayStart_[a];
    }
    wgpuQueueWriteBuffer(queue, shared.uniformBuffer.get(), kImmediateOffset, &immediate, sizeof(immediate));
    gfx::BindGroupRef textures = texture_group(pipeline);

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = targetView_.get();
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {clear[0] / 255.0, clear[1] / 255.0, clear[2] / 255.0, clear[3] / 255.0};
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    gfx::TextureRefHandle multisampled;
    gfx::TextureViewRef multisampledView;
    if (samples_ > 1) {  // drawn into its samples, the target holding their average
      WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
      td.size = {kSize, kSize, 1};
      td.format = shader_gpu::kColorFormat;
      td.usage = WGPUTextureUsage_RenderAttachment;
      td.sampleCount = samples_;
      multisampled = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &td));
      multisampledView = gfx::TextureViewRef::adopt(wgpuTextureCreateView(multisampled.get(), nullptr));
      attachment.view = multisampledView.get();
      attachment.resolveTarget = targetView_.get();
      attachment.storeOp = WGPUStoreOp_Discard;
    }
    gfx::TextureRefHandle depth;
    gfx::TextureViewRef depthView;
    WGPURenderPassDepthStencilAttachment depthAttachment = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    if (depthTest_) {
      WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
      td.size = {kSize, kSize, 1};
      td.format = kDepthFormat;
      td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
      depth = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &td));
      depthView = gfx::TextureViewRef::adopt(wgpuTextureCreateView(depth.get(), nullptr));
      depthAttachment.view = depthView.get();
      depthAttachment.depthLoadOp = WGPULoadOp_Clear;
      depthAttachment.depthStoreOp = WGPUStoreOp_Store;
      depthAttachment.depthClearValue = 1 - depthTest_->clearZ;  // reversed depth
      pass.depthStencilAttachment = &depthAttachment;
    }
    WGPURenderPassEncoder rp = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    // The GX depth range as frame execution maps it, which z freeze must agree with.
    const gx::Viewport& v = gx::g_gxState.scaledViewport;
    gfx::set_viewport(rp, {v.x, v.y, v.width, v.height, v.near, v.far}, kSize, kSize);
    wgpuRenderPassEncoderSetBindGroup(rp, 0, shared.staticBindGroup.get(), 0, nullptr);
    const uint32_t offsets[2] = {0, kImmediateOffset};
    wgpuRenderPassEncoderSetBindGroup(rp, 1, gfx::gx_uniform_bind_group(), 2, offsets);
    wgpuRenderPassEncoderSetBindGroup(rp, 2, textures.get(), 0, nullptr);
    if (blend_ && blend_->dstAlpha != -1) {  // the constant destination alpha, as frame execution sets it
      const WGPUColor constant{0.0, 0.0, 0.0, blend_->dstAlpha / 255.0};
      wgpuRenderPassEncoderSetBlendConstant(rp, &constant);
    }
    for (WGPURenderPipeline p : {compiled.prepass.get(), pipeline}) {  // the prepass first, when there is one
      if (p == nullptr) continue;
      wgpuRenderPassEncoderSetPipeline(rp, p);
      encode_draw(rp, config, uint32_t(vertices.size() / config.vertexSize));
    }
    wgpuRenderPassEncoderEnd(rp);
    wgpuRenderPassEncoderRelease(rp);
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    if (depthTest_) {
      const std::vector<uint8_t> bytes = device_->read_texels(depth.get(), kSize, kSize, 4, 0);
      depth_.resize(bytes.size() / 4);
      std::memcpy(depth_.data(), bytes.data(), bytes.size());
    }
    return device_->read_rgba8(target_.get(), kSize, kSize);
  }

  // ---- Repeated configurations, points and lines ----

  // The pipeline of `config` under `depthTest_` (or, with `blend_`, the
  // library's own pipelines for it), kept while later draws repeat all three:
  // a module costs seconds to compile on lavapipe under the sanitizers.
  gfx::CompiledPipeline pipeline_for(const gx::ShaderConfig& config, std::string& error) {
    const uint32_t depth = depthTest_ ? depthTest_->gxCompare : 8;  // 8: no depth buffer
    const bool dualSource = kestrel::gpu::g_features.dualSourceBlending;
    if (lastPipeline_.pipeline && lastDepth_ == depth && lastSamples_ == samples_ && lastBlend_ == blend_ &&
        lastDualSource_ == dualSource && std::memcmp(&lastConfig_, &config, sizeof(config)) == 0)
      return lastPipeline_;
    lastPipeline_ = {};
    gfx::CompiledPipeline compiled;
    if (blend_) {
      compiled = gfx::create_gx_pipeline(blended_config(config), blend_layout());
      if (!compiled.pipeline) error = "no pipeline for the blended draw";
    } else {
      compiled.pipeline = plain_pipeline(config, error);
    }
    if (!error.empty()) return {};
    lastConfig_ = config, lastDepth_ = depth, lastSamples_ = samples_, lastPipeline_ = compiled;
    lastBlend_ = blend_, lastDualSource_ = dualSource;
    return compiled;
  }

  // The plain pipeline of `config` with `samples_` and `depthTest_`, without
  // blending.
  gfx::RenderPipelineRef plain_pipeline(const gx::ShaderConfig& config, std::string& error) {
    gfx::ShaderModuleRef module = make_module(config, 0, samples_, -1, error);
    if (!error.empty()) return {};
    WGPUDepthStencilState depthState = WGPU_DEPTH_STENCIL_STATE_INIT;
    depthState.format = kDepthFormat;
    depthState.depthWriteEnabled = WGPUOptionalBool_True;
    if (depthTest_) depthState.depthCompare = gfx::map_depth_compare(depthTest_->gxCompare, error);
    return make_pipeline(module.get(), -1, samples_, false, WGPUPrimitiveTopology_TriangleList, error,
                         depthTest_ ? &depthState : nullptr);
  }

  // The GX state of a draw with `blend_`: `config` on a single-sampled target
  // without depth (whatever `depthTest_` and `samples_` say), colour and alpha
  // written.
  gx::PipelineConfig blended_config(const gx::ShaderConfig& config) const {
    gx::PipelineConfig c;
    c.shaderConfig = config;
    c.blendMode = 1;
    c.blendSrcFactor = blend_->src, c.blendDstFactor = blend_->dst;
    c.dstAlpha = blend_->dstAlpha;
    c.colorUpdate = c.alphaUpdate = 1;
    return c;
  }
  static gfx::RenderTargetLayout blend_layout() {
    gfx::RenderTargetLayout layout;
    layout.colorCount = 1;
    layout.colorTargets[0] = {gfx::RenderTargetKind_Main, uint32_t(shader_gpu::kColorFormat), kSize, kSize};
    layout.compute_hash();
    return layout;
  }

  // Triangles draw their vertices; points and lines draw one quad of four
  // vertices per point or segment, instanced, as frame execution draws them.
  void encode_draw(WGPURenderPassEncoder rp, const gx::ShaderConfig& config, uint32_t vertexCount) {
    const uint32_t primitiveClass = config.primitive_class();
    if (primitiveClass == 0) return wgpuRenderPassEncoderDraw(rp, vertexCount, 1, 0, 0);
    static constexpr uint16_t kQuad[6] = {0, 1, 3, 3, 2, 0};
    WGPUBuffer indices = gfx::shared_resources()->indexBuffer.get();
    wgpuQueueWriteBuffer(device_->queue(), indices, 0, kQuad, sizeof(kQuad));
    wgpuRenderPassEncoderSetIndexBuffer(rp, indices, WGPUIndexFormat_Uint16, 0, sizeof(kQuad));
    const uint32_t instances = primitiveClass == 3   ? vertexCount
                               : primitiveClass == 2 ? vertexCount - 1
                                                     : vertexCount / 2;
    wgpuRenderPassEncoderDrawIndexed(rp, 6, instances, 0, 0, 0);
  }

  gx::ShaderConfig lastConfig_;
  uint32_t lastDepth_ = 0;
  uint32_t lastSamples_ = 1;
  std::optional<Blend> lastBlend_;
  bool lastDualSource_ = false;
  gfx::CompiledPipeline lastPipeline_;

  // Every pixel within one 8-bit step of the corner colours interpolated.
  static void expect_corners(const std::vector<uint8_t>& pixels, const std::array<Color, 4>& corners) {
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const Color want = interpolate(corners, x, y);
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(pixels[(y * kSize + x) * 4 + ch], to8(want[ch]), 1)
              << "pixel " << x << "," << y << " channel " << ch;
      }
  }

  // Draws `c` with the inputs of `in` (rasterised colour 0 as the vertex
  // colour, colour 1 as the channel's material registers, registers and konst
  // colours through GXState) and `texels` as the texture, which the indirect
  // stages read at each pixel's own texel when the test scales their
  // coordinate so; checks every pixel against the model; false when the draw
  // itself failed.
  bool expect_model(const gx::ShaderConfig& c, Inputs in, const std::vector<uint8_t>& texels) {
    gx::GXState& g = gx::g_gxState;
    for (int k = 0; k < 4; ++k) {
      std::copy(in.regs[k].begin(), in.regs[k].end(), g.tevRegs[k]);
      std::copy(in.konst[k].begin(), in.konst[k].end(), g.kColors[k]);
    }
    // COLOR1 gives the colour and ALPHA1 the alpha; the other half of each
    // record is a decoy, so reading the wrong record shows.
    for (int k = 0; k < 4; ++k) {
      g.channelColors[1].matColor[k] = k < 3 ? in.rast[1][k] : 1 - in.rast[1][k];
      g.channelColors[3].matColor[k] = k < 3 ? 1 - in.rast[1][k] : in.rast[1][k];
    }
    upload_texture(texels);
    const Color& rast0 = in.rast[0];
    const Rgba8 vertexColor{to8(rast0[0]), to8(rast0[1]), to8(rast0[2]), to8(rast0[3])};
    const Rgba8 clear{7, 11, 13, 17};
    // Registers the shader does not load start at zero on the GPU.
    const gx::ShaderInfo info = gx::build_shader_info(c);
    for (uint32_t reg = 0; reg < 4; ++reg)
      if (!(info.tevRegLoadMask & 1u << reg)) in.regs[reg] = {0, 0, 0, 0};

    std::string error;
    const std::vector<uint8_t> pixels = draw(c, vertexColor, clear, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(pixels.size(), kSize * kSize * 4);
    if (!error.empty() || pixels.size() != kSize * kSize * 4) return false;
    const gx::Viewport& v = g.scaledViewport;
    for (uint32_t p = 0; p < kSize * kSize; ++p) {
      const uint32_t x = p % kSize, y = p / kSize;
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      const bool inside = cx > v.x && cx < v.x + v.width && cy > v.y && cy < v.y + v.height;  // else cleared
      for (int k = 0; k < 4; ++k) in.tex[k] = texels[4 * p + k] / 255.0f;
      in.ind = in.tex;
      in.fogRange = fogRangeAdj_ ? fog_range_factor(*fogRangeAdj_, g.viewport, v, x) : fogRange_[x];
      in.depth = interpolate(cornerDepth_, x, y);
      bool matched = false;
      Rgba8 want{};
      for (float nudge : {0.0f, -0.01f, 0.01f}) {
        std::optional<Color> model = inside ? Model{c, g, nudge}.pixel(in) : std::nullopt;
        if (model && blend_) model = blend(*blend_, *model, rgba8(clear[0], clear[1], clear[2], clear[3]));
        want = model ? Rgba8{to8((*model)[0]), to8((*model)[1]), to8((*model)[2]), to8((*model)[3])} : clear;
        bool close = true;
        for (int k = 0; k < 4; ++k) close &= std::abs(int(pixels[4 * p + k]) - int(want[k])) <= 1;
        matched |= close;
      }
      EXPECT_TRUE(matched) << "pixel " << p << ": got " << int(pixels[4 * p]) << " " << int(pixels[4 * p + 1]) << " "
                           << int(pixels[4 * p + 2]) << " " << int(pixels[4 * p + 3]) << ", model " << int(want[0])
                           << " " << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
    }
    return true;
  }

  // Fog range adjustment as the game sets it, through its BP registers: the
  // factors two to a register, the first in the low 12 bits, then the centre
  // (kept 342 higher) with the enable bit.
  void set_fog_range(const FogRangeAdj& adj) {
    for (uint32_t i = 0; i < 5; ++i)
      gx::write_bp_register((0xE9 + i) << 24 | adj.r[2 * i] | uint32_t(adj.r[2 * i + 1]) << 12);
    gx::write_bp_register(0xE8u << 24 | 1u << 10 | (adj.center + 342u));
    fogRangeAdj_ = adj;
  }

  // The usual scene: identity matrices, a projection that keeps the quad's
  // z, a viewport over the target with depths 0 to 1 (so a pixel's depth is
  // its z), texture maps the size of the target.
  static void set_up_scene() {
    gx::GXState& g = gx::g_gxState;
    g.viewport = g.scaledViewport = {0, 0, float(kSize), float(kSize), 0, 1};
    for (int r = 0; r < 3; ++r) g.projection[r][r] = 1.0f;
    g.projection[2][2] = -1.0f;  // written negated: reversed depth
    g.projection[3][3] = 1.0f;
    for (int r = 0; r < 3; ++r) g.pnMatrices[0].pos[r][r] = 1.0f;
    for (gx::BoundTexture& binding : g.textureBindings) binding.object.width = binding.object.height = kSize;
  }

  gfx::TextureRefHandle target_, texture_;
  gfx::TextureViewRef targetView_, textureView_;
  gfx::SamplerRef sampler_;
  std::array<gfx::TextureRefHandle, 8> mapTextures_;  // maps with a texture of their own
  std::array<gfx::TextureViewRef, 8> mapViews_;
  // Per framebuffer column, for draws with fog range adjustment.
  std::array<float, kSize> fogRange_{0.45f, 0.8f, 1.35f, 2.1f};
  // The quad's z at its corners for draw and expect_model.
  std::array<float, 4> cornerDepth_{0.5f, 0.5f, 0.5f, 0.5f};
  // A depth buffer for the next draws: the GX compare and the GX depth it
  // starts at. Reversed, as the system keeps depth.
  struct DepthTest {
    uint32_t gxCompare;
    float clearZ;
  };
  std::optional<DepthTest> depthTest_;
  // Blending for the next draws: they are drawn with the library's pipelines
  // for the GX state (variant, blend state, prepass; dual-source blending as
  // `kestrel::gpu::g_features` says) and the blend constant frame execution
  // sets.
  std::optional<Blend> blend_;
  // Fog range adjustment for the next draws, set by `set_fog_range`: their
  // table is the library's for the GX state. Unset, they read `fogRange_`.
  std::optional<FogRangeAdj> fogRangeAdj_;
  // Samples per pixel of the next draws (without a depth buffer): above 1 the
  // pixels read back are the samples' average.
  uint32_t samples_ = 1;
  // Indexed arrays for the next draws, in the storage buffer; each attribute's
  // array (by GX_VA_POS to GX_VA_TEX7) starts at its byte of `arrays_`.
  std::vector<uint8_t> arrays_;
  std::array<uint32_t, 12> arrayStart_{};
  std::vector<float> depth_;  // per pixel, after a draw with a depth test
};


// ---- Hand-picked cases ---------------------------------------------------------

// Sixteen texels, one per pixel, in pixel order.
inline std::vector<uint8_t> texel_list(std::initializer_list<Rgba8> list) {
  std::vector<uint8_t> out;
  for (const Rgba8& t : list) out.insert(out.end(), t.begin(), t.end());
  out.resize(kSize * kSize * 4, 0x5A);
  return out;
}

// One stage reading the texture of map 0 at coordinate 0 and the rasterised colour 0.
inline gx::TevStageConfig plain_stage() {
  gx::TevStageConfig s = shader_corpus::textured_config().tevStages[0];
  s.colorIn[0] = s.colorIn[1] = s.colorIn[2] = s.colorIn[3] = 15;
  s.alphaIn[0] = s.alphaIn[1] = s.alphaIn[2] = s.alphaIn[3] = 7;
  return s;
}

inline Inputs plain_inputs() {
  Inputs in;
  in.rast = {rgba8(30, 90, 160, 240), rgba8(200, 140, 70, 50)};
  for (int k = 0; k < 4; ++k) in.regs[k] = rgba8(10 + k, 20 + k, 30 + k, 40 + k), in.konst[k] = rgba8(60 + 40 * k, 70 + 30 * k, 80 + 20 * k, 90 + 10 * k);
  return in;
}

// ---- The vertex stage: lighting and texture coordinates ----------------------

inline float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 unit(const Vec3& v) {
  const float l = std::sqrt(dot3(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

}  // namespace shader_render
