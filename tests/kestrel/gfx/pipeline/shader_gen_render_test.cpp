// Numbers, not only compilation: random TEV, fog and alpha-test configurations
// draw a 4x4 quad on lavapipe from known inputs (a vertex colour, konst
// colours, TEV registers, a 4x4 texture sampled texel for texel), and every
// pixel must equal, within one 8-bit step, what a CPU model of the GX
// formulas written here gives. The model runs three times with its rounding
// and wrap points nudged, so a pixel that sits exactly on a wrap or compare
// edge accepts either side; a wrong formula misses all three.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"
#include "kestrel/gx/draw_data.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/pipeline/shader_corpus.h"
#include "tests/kestrel/gfx/pipeline/shader_gpu_fixture.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gx = kestrel::gx;
using shader_gpu::ShaderGpuTest;

constexpr uint32_t kSize = 4;
constexpr uint32_t kImmediateOffset = 4096;
using Color = std::array<float, 4>;
using Rgba8 = std::array<uint8_t, 4>;

// ---- The CPU model ---------------------------------------------------------

struct Inputs {
  Color rast, tex;
  Color regs[4];  // prev, tevreg0-2 as the draw starts
  Color konst[4];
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

  std::array<float, 3> color_arg(uint32_t arg, const gx::TevStageConfig& s, const Inputs& in, const Color* r) const {
    const gx::SwapTable& ts = c.swapTables[s.texSwap];
    const gx::SwapTable& rs = c.swapTables[s.rasSwap];
    auto splat = [](float v) { return std::array<float, 3>{v, v, v}; };
    switch (arg) {
      case 0: case 2: case 4: case 6: return {r[arg / 2][0], r[arg / 2][1], r[arg / 2][2]};
      case 1: case 3: case 5: case 7: return splat(r[arg / 2][3]);
      case 8: return {component(in.tex, ts.red), component(in.tex, ts.green), component(in.tex, ts.blue)};
      case 9: return splat(component(in.tex, ts.alpha));
      case 10: return {component(in.rast, rs.red), component(in.rast, rs.green), component(in.rast, rs.blue)};
      case 11: return splat(component(in.rast, rs.alpha));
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
      case 5: return component(in.rast, c.swapTables[s.rasSwap].alpha);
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
    apply_fog(prev);
    if (!colorClamped[last.colorOp.outReg])
      for (int i = 0; i < 3; ++i) prev[i] = wrap(prev[i]);
    if (!alphaClamped[last.alphaOp.outReg]) prev[3] = wrap(prev[3]);
    if (!alpha_test(prev[3])) return std::nullopt;
    return prev;
  }

  void apply_fog(Color& prev) const {
    if (c.fogType == 0) return;
    const float depth = 0.5f;  // the quad's z; the fog reads 1 - depth
    const float base = c.fogType & 8 ? g.fogA * (1 - depth) : g.fogA / (g.fogB - (1 - depth));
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

// ---- Random configurations ---------------------------------------------------

struct Random {
  std::mt19937 rng;
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  float unit8() { return float(below(256)) / 255.0f; }
  Color color8() { return {unit8(), unit8(), unit8(), unit8()}; }

  uint32_t op() {
    static constexpr uint32_t kOps[] = {0, 0, 0, 1, 1, 8, 9, 10, 11, 12, 13, 14, 15};
    return kOps[below(std::size(kOps))];
  }
  uint32_t konst_color() { const uint32_t v = below(28); return v < 8 ? v : v + 4; }
  uint32_t konst_alpha() { const uint32_t v = below(24); return v < 8 ? v : v + 8; }

  void tev_op(gx::TevOp& op) {
    op.op = this->op();
    op.bias = below(3);
    op.scale = below(4);
    op.outReg = below(4);
    op.clamp = below(3) != 0;
  }

  gx::ShaderConfig tev_config() {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.numTevStages = 1 + below(3);
    for (uint32_t n = 0; n < c.numTevStages; ++n) {
      gx::TevStageConfig& s = c.tevStages[n];
      s = c.tevStages[0];
      for (uint32_t& in : s.colorIn) in = below(16);
      for (uint32_t& in : s.alphaIn) in = below(8);
      tev_op(s.colorOp);
      tev_op(s.alphaOp);
      s.kcSel = konst_color(), s.kaSel = konst_alpha();
      s.rasSwap = below(4), s.texSwap = below(4);
    }
    for (gx::SwapTable& t : c.swapTables) t = {below(4), below(4), below(4), below(4)};
    return c;
  }

  void fog(gx::ShaderConfig& c, gx::GXState& g) {
    static constexpr uint8_t kTypes[] = {0, 2, 4, 5, 6, 7};
    c.fogType = static_cast<uint8_t>(kTypes[below(6)] | (below(2) ? 8 : 0));
    if (c.fogType == 8) c.fogType = 0;
    g.fogA = 0.2f + 0.1f * float(below(10));
    g.fogB = 1.0f + 0.25f * float(below(8));
    g.fogC = 0.05f * float(below(6));
    for (int i = 0; i < 3; ++i) g.fogColor[i] = unit8();
  }

  void alpha_test(gx::ShaderConfig& c) {
    c.alphaCompare = {below(8), below(256), below(4), below(8), below(256)};
  }
};

// ---- Drawing -------------------------------------------------------------------

void put_be32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

// Two triangles over the whole target: big-endian XYZ f32, RGBA8, ST f32.
std::vector<uint8_t> quad_vertices(const Rgba8& color) {
  static constexpr float kCorners[6][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0},  {-1, -1, 0, 1},
                                           {1, 1, 1, 0},  {1, -1, 1, 1}, {-1, -1, 0, 1}};
  std::vector<uint8_t> out;
  for (const auto& v : kCorners) {
    put_be32(out, v[0]);
    put_be32(out, v[1]);
    put_be32(out, 0.5f);
    out.insert(out.end(), color.begin(), color.end());
    put_be32(out, v[2]);
    put_be32(out, v[3]);
  }
  return out;
}

uint8_t to8(float v) { return uint8_t(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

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

  void upload_texture(const std::vector<uint8_t>& texels) {
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture_.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = kSize * 4;
    layout.rowsPerImage = kSize;
    const WGPUExtent3D size{kSize, kSize, 1};
    wgpuQueueWriteTexture(device_->queue(), &dst, texels.data(), texels.size(), &layout, &size);
  }

  gfx::BindGroupRef texture_group(WGPURenderPipeline pipeline) {
    WGPUBindGroupEntry entries[16];
    for (uint32_t map = 0; map < 8; ++map) {
      entries[2 * map] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[2 * map].binding = 2 * map;
      entries[2 * map].textureView = textureView_.get();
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

  // Draws the quad with `config` and the live GXState; the pixels read back.
  std::vector<uint8_t> draw(const gx::ShaderConfig& config, const Rgba8& vertexColor, const Rgba8& clear,
                            std::string& error) {
    return draw_vertices(config, quad_vertices(vertexColor), clear, error);
  }

  // The same with the six vertices given in the configuration's format.
  std::vector<uint8_t> draw_vertices(const gx::ShaderConfig& config, const std::vector<uint8_t>& vertices,
                                     const Rgba8& clear, std::string& error) {
    gfx::ShaderModuleRef module = make_module(config, 0, 1, -1, error);
    if (!error.empty()) return {};
    gfx::RenderPipelineRef pipeline = make_pipeline(module.get(), -1, 1, false, WGPUPrimitiveTopology_TriangleList, error);
    if (!error.empty()) return {};

    WGPUQueue queue = device_->queue();
    const gfx::SharedResources& shared = *gfx::shared_resources();
    // The uniform writer reads the channel controls the configuration came from.
    std::copy(std::begin(config.channels), std::end(config.channels), gx::g_gxState.channels);
    wgpuQueueWriteBuffer(queue, shared.vertexBuffer.get(), 0, vertices.data(), vertices.size());
    alignas(16) uint8_t block[gx::kMaxUniformSize] = {};
    gx::write_uniform(gx::build_shader_info(config), block);
    wgpuQueueWriteBuffer(queue, shared.uniformBuffer.get(), 0, block, sizeof(block));
    const gx::Immediate immediate;
    wgpuQueueWriteBuffer(queue, shared.uniformBuffer.get(), kImmediateOffset, &immediate, sizeof(immediate));
    gfx::BindGroupRef textures = texture_group(pipeline.get());

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_->device(), nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = targetView_.get();
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {clear[0] / 255.0, clear[1] / 255.0, clear[2] / 255.0, clear[3] / 255.0};
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    WGPURenderPassEncoder rp = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderSetPipeline(rp, pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(rp, 0, shared.staticBindGroup.get(), 0, nullptr);
    const uint32_t offsets[2] = {0, kImmediateOffset};
    wgpuRenderPassEncoderSetBindGroup(rp, 1, gfx::gx_uniform_bind_group(), 2, offsets);
    wgpuRenderPassEncoderSetBindGroup(rp, 2, textures.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(rp, 6, 1, 0, 0);
    wgpuRenderPassEncoderEnd(rp);
    wgpuRenderPassEncoderRelease(rp);
    EXPECT_TRUE(device_->submit(encoder));
    wgpuCommandEncoderRelease(encoder);
    return device_->read_rgba8(target_.get(), kSize, kSize);
  }

  // Draws `c` with the inputs of `in` (the rasterised colour as the vertex
  // colour, registers and konst colours through GXState) and `texels` as the
  // texture, and checks every pixel against the model; false when the draw
  // itself failed.
  bool expect_model(const gx::ShaderConfig& c, Inputs in, const std::vector<uint8_t>& texels) {
    gx::GXState& g = gx::g_gxState;
    for (int k = 0; k < 4; ++k) {
      std::copy(in.regs[k].begin(), in.regs[k].end(), g.tevRegs[k]);
      std::copy(in.konst[k].begin(), in.konst[k].end(), g.kColors[k]);
    }
    upload_texture(texels);
    const Rgba8 vertexColor{to8(in.rast[0]), to8(in.rast[1]), to8(in.rast[2]), to8(in.rast[3])};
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
    for (uint32_t p = 0; p < kSize * kSize; ++p) {
      for (int k = 0; k < 4; ++k) in.tex[k] = texels[4 * p + k] / 255.0f;
      bool matched = false;
      Rgba8 want{};
      for (float nudge : {0.0f, -0.01f, 0.01f}) {
        const std::optional<Color> model = Model{c, g, nudge}.pixel(in);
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

  // The usual scene: identity matrices, a projection that keeps the quad's
  // z, texture maps the size of the target.
  static void set_up_scene() {
    gx::GXState& g = gx::g_gxState;
    for (int r = 0; r < 3; ++r) g.projection[r][r] = 1.0f;
    g.projection[2][2] = -1.0f;  // written negated: reversed depth
    g.projection[3][3] = 1.0f;
    for (int r = 0; r < 3; ++r) g.pnMatrices[0].pos[r][r] = 1.0f;
    for (gx::BoundTexture& binding : g.textureBindings) binding.object.width = binding.object.height = kSize;
  }

  gfx::TextureRefHandle target_, texture_;
  gfx::TextureViewRef targetView_, textureView_;
  gfx::SamplerRef sampler_;
};

TEST_F(ShaderRender, RandomTevFogAndAlphaTestConfigurationsMatchTheModel) {
  Random random{std::mt19937(20261214)};
  gx::GXState& g = gx::g_gxState;
  set_up_scene();

  int drawn = 0;
  for (int i = 0; i < 36; ++i) {
    gx::ShaderConfig c = random.tev_config();
    const int kind = i % 3;  // TEV only, with fog, with an alpha test
    if (kind == 1) random.fog(c, g);
    if (kind == 2) random.alpha_test(c);
    Inputs in;
    for (Color& reg : in.regs) reg = random.color8();
    for (Color& k : in.konst) k = random.color8();
    in.rast = random.color8();
    std::vector<uint8_t> texels(kSize * kSize * 4);
    for (uint8_t& b : texels) b = uint8_t(random.below(256));

    SCOPED_TRACE(testing::Message() << "config " << i << "\n" << gx::dump_shader_config(c, 1) << "\nfog " << int(c.fogType)
                                    << " alpha " << c.alphaCompare.comp0 << " " << c.alphaCompare.ref0 << " "
                                    << c.alphaCompare.op << " " << c.alphaCompare.comp1 << " " << c.alphaCompare.ref1);
    ASSERT_TRUE(expect_model(c, in, texels));
    ++drawn;
  }
  EXPECT_EQ(drawn, 36);
}


// ---- Hand-picked edges -------------------------------------------------------

Color rgba8(int r, int g, int b, int a) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

// Sixteen texels, one per pixel, in pixel order.
std::vector<uint8_t> texel_list(std::initializer_list<Rgba8> list) {
  std::vector<uint8_t> out;
  for (const Rgba8& t : list) out.insert(out.end(), t.begin(), t.end());
  out.resize(kSize * kSize * 4, 0x5A);
  return out;
}

// One stage reading the texture of map 0 at coordinate 0 and the rasterised colour 0.
gx::TevStageConfig plain_stage() {
  gx::TevStageConfig s = shader_corpus::textured_config().tevStages[0];
  s.colorIn[0] = s.colorIn[1] = s.colorIn[2] = s.colorIn[3] = 15;
  s.alphaIn[0] = s.alphaIn[1] = s.alphaIn[2] = s.alphaIn[3] = 7;
  return s;
}

Inputs plain_inputs() {
  Inputs in;
  in.rast = rgba8(30, 90, 160, 240);
  for (int k = 0; k < 4; ++k) in.regs[k] = rgba8(10 + k, 20 + k, 30 + k, 40 + k), in.konst[k] = rgba8(60 + 40 * k, 70 + 30 * k, 80 + 20 * k, 90 + 10 * k);
  return in;
}

// Catches a clamp of unclamped results to another range than -4..4: a loaded
// register past 1 is copied through an unclamped stage, then three halving
// stages map -4..4 onto 0..1, so 3.0 and a clamp at 2 differ by 32 steps.
TEST_F(ShaderRender, UnclampedResultsKeepTheRangeMinusFourToFour) {
  set_up_scene();
  gx::ShaderConfig c = shader_corpus::textured_config();
  c.numTevStages = 4;
  // stage: d colour, d alpha, out register; a = b = c = zero except in the last.
  const uint32_t route[4][3] = {{2, 1, 2}, {4, 2, 3}, {6, 3, 2}, {4, 2, 0}};
  for (uint32_t n = 0; n < 4; ++n) {
    gx::TevStageConfig& s = c.tevStages[n] = plain_stage();
    s.colorIn[3] = route[n][0], s.alphaIn[3] = route[n][1];
    s.colorOp.outReg = s.alphaOp.outReg = route[n][2];
    s.colorOp.clamp = s.alphaOp.clamp = 0;
    s.colorOp.scale = s.alphaOp.scale = n == 0 ? 0 : 3;  // x1, then /2
  }
  gx::TevStageConfig& last = c.tevStages[3];
  last.colorIn[0] = 13, last.alphaIn[0] = 6, last.kaSel = 4;  // + 0.5
  last.colorOp.bias = last.alphaOp.bias = 1;                  // + 0.5
  for (const Color& loaded : {Color{3.0f, 5.0f, -3.0f, -5.0f}, Color{-4.5f, 2.5f, 4.0f, 3.5f}}) {
    Inputs in = plain_inputs();
    in.regs[1] = loaded;
    SCOPED_TRACE(testing::Message() << "tevreg0 " << loaded[0] << " " << loaded[1] << " " << loaded[2] << " " << loaded[3]);
    ASSERT_TRUE(expect_model(c, in, texel_list({})));
  }
}

// Catches a wrong konst fraction or component: every colour selection and
// most alpha ones. Three stages each add one konst colour selection masked to
// one channel (the rasterised colour, pure red, swapped into each channel's
// mask), so one draw checks three selections; stage 0 also sets the alpha.
TEST_F(ShaderRender, KonstSelectionsGiveTheirFractionsAndComponents) {
  set_up_scene();
  const uint32_t colours[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                              28, 29, 30, 31};
  const uint32_t alphas[] = {1, 2, 3, 4, 5, 6, 7, 18, 23, 31};
  Inputs in = plain_inputs();
  in.rast = rgba8(255, 0, 0, 0);
  for (uint32_t draw = 0; draw < std::size(alphas); ++draw) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    c.swapTables[1] = {0, 1, 1, 1};  // (1, 0, 0)
    c.swapTables[2] = {1, 0, 1, 1};  // (0, 1, 0)
    c.swapTables[3] = {1, 1, 0, 1};  // (0, 0, 1)
    c.numTevStages = 3;
    std::string trace;
    for (uint32_t n = 0; n < 3; ++n) {
      gx::TevStageConfig& s = c.tevStages[n] = plain_stage();
      s.colorIn[1] = 14, s.colorIn[2] = 10, s.colorIn[3] = n == 0 ? 15 : 0;  // prev + konst * mask
      s.rasSwap = n + 1;
      s.kcSel = colours[std::min<size_t>(3 * draw + n, std::size(colours) - 1)];
      trace += " " + std::to_string(s.kcSel);
    }
    gx::TevStageConfig& first = c.tevStages[0];
    first.alphaIn[3] = 6, first.kaSel = alphas[draw];
    for (uint32_t n = 1; n < 3; ++n) c.tevStages[n].alphaIn[3] = 0;
    SCOPED_TRACE(testing::Message() << "kcSel" << trace << " kaSel " << first.kaSel);
    ASSERT_TRUE(expect_model(c, in, texel_list({})));
  }
}

// Catches a compare that is > where it should be >= (or the reverse), packs
// its channels in the wrong order or reads another channel: each compare
// operation on colour and alpha, the texture against a konst colour, with
// texels equal to it and one step above or below on each channel.
TEST_F(ShaderRender, CompareOperationsAtEqualityOnEveryChannelWidth) {
  set_up_scene();
  const std::vector<uint8_t> texels = texel_list({
      {100, 150, 200, 120}, {101, 150, 200, 121}, {99, 150, 200, 119}, {100, 151, 200, 120},
      {100, 149, 200, 120}, {100, 150, 201, 120}, {100, 150, 199, 120}, {101, 149, 200, 120},
      {99, 151, 200, 120},  {100, 151, 199, 120}, {100, 149, 201, 120}, {255, 150, 199, 255},
      {0, 0, 0, 0},         {255, 255, 255, 255}, {101, 151, 201, 121}, {99, 149, 199, 119},
  });
  Inputs in = plain_inputs();
  in.konst[0] = rgba8(100, 150, 200, 120);
  for (uint32_t op = 8; op <= 15; ++op) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[0] = 8, s.colorIn[1] = 14, s.colorIn[2] = 12;  // texture ? konst0 : 0, then + 1
    s.alphaIn[0] = 4, s.alphaIn[1] = 6, s.alphaIn[2] = 5;    // texture ? konst0 : 0, then + vertex alpha
    s.kcSel = 12, s.kaSel = 28;
    s.colorOp.op = s.alphaOp.op = op;
    SCOPED_TRACE(testing::Message() << "op " << op);
    ASSERT_TRUE(expect_model(c, in, texels));
  }
}

// Catches a swap table applied to the wrong channel or read from the wrong
// table: four distinct tables, two pairs of texture and rasterised swaps, the
// colour half texture and half rasterised colour, the alpha likewise, then
// both alphas in the colour.
TEST_F(ShaderRender, SwapTablesReachEveryChannelOfTextureAndRasterisedColour) {
  set_up_scene();
  const std::vector<uint8_t> texels = texel_list({{10, 80, 150, 220}, {20, 90, 160, 230}, {5, 60, 120, 250}});
  for (const auto& [texSwap, rasSwap] : {std::pair{1u, 2u}, std::pair{3u, 0u}}) {
    for (int form = 0; form < 2; ++form) {
      gx::ShaderConfig c = shader_corpus::textured_config();
      c.swapTables[0] = {1, 2, 3, 0};
      c.swapTables[1] = {2, 3, 0, 1};
      c.swapTables[2] = {3, 0, 1, 2};
      c.swapTables[3] = {3, 2, 1, 0};
      gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
      s.texSwap = texSwap, s.rasSwap = rasSwap;
      s.colorIn[0] = form == 0 ? 8 : 9, s.colorIn[1] = form == 0 ? 10 : 11, s.colorIn[2] = 13;
      s.alphaIn[0] = 4, s.alphaIn[1] = 5, s.alphaIn[2] = 6, s.kaSel = 4;
      SCOPED_TRACE(testing::Message() << "texture swap " << texSwap << " rasterised swap " << rasSwap << " form " << form);
      ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
    }
  }
}

// Catches an alpha comparison off by one at its reference, a combine operation
// swapped for another, and a wrong fold of a comparison whose result is known
// when the shader is made (less than 0, greater than 255, greater or equal 0,
// less or equal 255) on either side.
TEST_F(ShaderRender, AlphaTestAtTheReferenceWithEveryComparisonAndCombination) {
  set_up_scene();
  std::vector<uint8_t> texels;
  for (int a : {99, 100, 101, 149, 150, 151, 0, 1, 254, 255, 10, 9, 11, 200, 128, 50})
    texels.insert(texels.end(), {uint8_t(a), 60, 200, uint8_t(a)});
  gx::ShaderConfig base = shader_corpus::textured_config();
  gx::TevStageConfig& s = base.tevStages[0] = plain_stage();
  s.colorIn[3] = 8, s.alphaIn[3] = 4;
  std::vector<gx::AlphaCompareConfig> tests;
  for (uint32_t comp = 0; comp < 8; ++comp) tests.push_back({comp, 100, 0, 7, 0});
  for (uint32_t op = 0; op < 4; ++op) {
    tests.push_back({6, 100, op, 3, 150});  // >= 100 with <= 150
    tests.push_back({6, 0, op, 2, 10});     // true with == 10
    tests.push_back({5, 100, op, 1, 0});    // != 100 with false
  }
  tests.push_back({3, 255, 2, 4, 255});  // true with false
  tests.push_back({3, 255, 3, 4, 255});
  for (const gx::AlphaCompareConfig& test : tests) {
    gx::ShaderConfig c = base;
    c.alphaCompare = test;
    SCOPED_TRACE(testing::Message() << "alpha test " << test.comp0 << " " << test.ref0 << " op " << test.op << " "
                                    << test.comp1 << " " << test.ref1);
    ASSERT_TRUE(expect_model(c, plain_inputs(), texels));
  }
}


// Catches a block-compressed or BGRA image uploaded or sampled with the wrong
// block layout, channel order or alpha: DDS files made by ImageMagick (BC1,
// BC3, BGRA8; 8 x 8 in four quadrants) drawn on the 4 x 4 target, so each
// pixel samples texel (2x + 1, 2y + 1).
TEST_F(ShaderRender, DdsTexturesFromAnotherToolSampleTheirTexels) {
  set_up_scene();
  if (!device_->has_feature(WGPUFeatureName_TextureCompressionBC)) GTEST_SKIP() << "no BC formats on this adapter";
  using Quadrants = std::array<std::array<Rgba8, 2>, 4>;  // TL, TR, BL, BR; left and right half
  const std::pair<const char*, Quadrants> files[] = {
      {"bc1.dds", {{{{{255, 0, 0, 255}, {255, 0, 0, 255}}}, {{{0, 255, 0, 255}, {0, 255, 0, 255}}},
                    {{{0, 0, 0, 255}, {255, 255, 255, 255}}}, {{{255, 255, 0, 255}, {255, 255, 0, 255}}}}}},
      {"bc3.dds", {{{{{255, 0, 0, 255}, {255, 0, 0, 255}}}, {{{0, 255, 0, 128}, {0, 255, 0, 128}}},
                    {{{0, 0, 0, 32}, {255, 255, 255, 32}}}, {{{0, 0, 255, 64}, {0, 0, 255, 200}}}}}},
      {"bgra8.dds", {{{{{12, 34, 56, 255}, {12, 34, 56, 255}}}, {{{154, 123, 92, 78}, {154, 123, 92, 78}}},
                      {{{255, 0, 0, 16}, {255, 0, 0, 16}}}, {{{1, 2, 3, 4}, {1, 2, 3, 4}}}}}},
  };
  gx::ShaderConfig c = shader_corpus::textured_config();
  gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
  s.colorIn[3] = 8, s.alphaIn[3] = 4;
  for (const auto& [name, quadrants] : files) {
    SCOPED_TRACE(name);
    const std::optional<gfx::ConvertedTexture> image = gfx::load_dds_file(std::filesystem::path(QV_DDS_SAMPLES) / name);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 8u);
    ASSERT_EQ(image->height, 8u);
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.size = {8, 8, 1};
    td.format = image->format;
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texture_ = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(device_->device(), &td));
    textureView_ = gfx::TextureViewRef::adopt(wgpuTextureCreateView(texture_.get(), nullptr));
    const gfx::TexelBlockInfo block = gfx::texel_block_info(image->format);
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture_.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = 8 / block.blockWidth * block.bytesPerBlock;
    layout.rowsPerImage = 8 / block.blockHeight;
    const WGPUExtent3D size{8, 8, 1};
    ASSERT_EQ(image->data.size(), size_t{layout.bytesPerRow} * layout.rowsPerImage);
    wgpuQueueWriteTexture(device_->queue(), &dst, image->data.data(), image->data.size(), &layout, &size);

    std::string error;
    const std::vector<uint8_t> pixels = draw(c, {0, 0, 0, 255}, {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const Rgba8 want = quadrants[(y / 2) * 2 + x / 2][x % 2];
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(got[k], want[k], 1) << "pixel " << x << "," << y << " channel " << k;
      }
    }
  }
}


// ---- The vertex stage: lighting and texture coordinates ----------------------
// The quad's four corners (top left, top right, bottom left, bottom right)
// carry their own attributes; the model works per corner as the vertex stage
// does and interpolates across the two triangles as the rasteriser does.

using Vec3 = std::array<float, 3>;

float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 unit(const Vec3& v) {
  const float l = std::sqrt(dot3(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

struct Corner {
  Vec3 pos;
  Vec3 nrm{0, 0, 1};
  Rgba8 color{255, 255, 255, 255};
  std::array<float, 2> st{0, 0};
};

constexpr int kTriangleCorners[6] = {0, 1, 2, 1, 3, 2};

std::array<Corner, 4> quad_corners() {
  std::array<Corner, 4> c;
  c[0].pos = {-1, 1, 0.5f}, c[1].pos = {1, 1, 0.5f}, c[2].pos = {-1, -1, 0.5f}, c[3].pos = {1, -1, 0.5f};
  c[0].st = {0, 0}, c[1].st = {1, 0}, c[2].st = {0, 1}, c[3].st = {1, 1};
  return c;
}

// The six vertices in `c`'s format: f32 position, f32 normal, RGBA8 colour 0
// and f32 texture coordinate 0, each where the configuration puts it.
std::vector<uint8_t> corner_vertices(const gx::ShaderConfig& c, const std::array<Corner, 4>& corners) {
  std::vector<uint8_t> out;
  for (int k : kTriangleCorners) {
    const Corner& v = corners[k];
    std::vector<uint8_t> vertex(c.vertexSize);
    auto put = [&](uint32_t attr, const float* values, int count) {
      if (!c.attrs[attr].attrType) return;
      std::vector<uint8_t> bytes;
      for (int i = 0; i < count; ++i) put_be32(bytes, values[i]);
      std::copy(bytes.begin(), bytes.end(), vertex.begin() + c.attrs[attr].offset);
    };
    put(9, v.pos.data(), 3);
    put(10, v.nrm.data(), 3);
    put(13, v.st.data(), 2);
    if (c.attrs[11].attrType) std::copy(v.color.begin(), v.color.end(), vertex.begin() + c.attrs[11].offset);
    out.insert(out.end(), vertex.begin(), vertex.end());
  }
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
  T out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = w[0] * at[k[0]][i] + w[1] * at[k[1]][i] + w[2] * at[k[2]][i];
  return out;
}

// GX lighting of one channel half at a vertex, written from the console's
// formulas: ambient plus each enabled light's colour times attenuation times
// the diffuse term, clamped, times the material.
Color lit(const gx::ChannelCtrlConfig& r, const gx::ChannelColors& colors, const gx::Light* lights, const Corner& v) {
  const Color vertexColor = rgba8(v.color[0], v.color[1], v.color[2], v.color[3]);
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

// Catches a diffuse function that clamps where it should keep the sign (or
// the reverse), attenuation coefficients out of their places, distance and
// angle swapped, and specular attenuation without its half-angle test or its
// normalised distance terms. Each corner has its own normal (some facing
// away from the lights) and colour; colour and alpha of channel 0 use
// different functions and light masks.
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

  struct Half {
    uint32_t diffFn, attnFn, lightMask;
  };
  struct Case {
    Half colour, alpha;
    bool fromVertex;  // ambient and material from the vertex colour
  };
  const Case cases[] = {
      {{0, 1, 0b001}, {2, 2, 0b010}, false},  // spot with no diffuse; clamped diffuse
      {{1, 2, 0b011}, {1, 1, 0b100}, false},  // signed diffuse; signed spot
      {{2, 1, 0b111}, {0, 2, 0b011}, true},   // clamped spot, three lights
      {{0, 0, 0b001}, {2, 0, 0b110}, false},  // specular with plain, then normalised distance terms
      {{1, 0, 0b101}, {1, 1, 0b001}, true},
  };
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::base_config();
    shader_corpus::add_attr(c, 10, 4, 3, 12);  // NRM f32 xyz
    for (int half = 0; half < 2; ++half) {
      gx::ChannelCtrlConfig& r = c.channels[half * 2];
      const Half& h = half == 0 ? k.colour : k.alpha;
      r.lightingEnabled = 1, r.diffFn = h.diffFn, r.attnFn = h.attnFn;
      r.ambSrc = r.matSrc = k.fromVertex;
      gx::ChannelColors& colors = g.channelColors[half * 2];
      colors.lightMask = h.lightMask;
      const Color amb = half == 0 ? rgba8(60, 40, 90, 70) : rgba8(10, 20, 30, 50);
      const Color mat = half == 0 ? rgba8(250, 200, 150, 230) : rgba8(90, 90, 90, 240);
      std::copy(amb.begin(), amb.end(), colors.ambColor);
      std::copy(mat.begin(), mat.end(), colors.matColor);
    }
    std::array<Color, 4> model;
    for (int v = 0; v < 4; ++v) {
      model[v] = lit(c.channels[0], g.channelColors[0], g.lights, corners[v]);
      model[v][3] = lit(c.channels[2], g.channelColors[2], g.lights, corners[v])[3];
    }
    SCOPED_TRACE(testing::Message() << "colour " << k.colour.diffFn << "/" << k.colour.attnFn << " alpha "
                                    << k.alpha.diffFn << "/" << k.alpha.attnFn << " from vertex " << k.fromVertex);
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const Color want = interpolate(model, x, y);
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(pixels[(y * kSize + x) * 4 + ch], to8(want[ch]), 1) << "pixel " << x << "," << y << " channel " << ch;
      }
  }
}


// One texture coordinate at a corner, from the console's texgen steps: the
// source vector, the 3x4 or 2x4 texture matrix, normalisation, the
// post-transform.
std::array<float, 3> texgen(const gx::TexGenConfig& t, const gx::GXState& g, const Corner& v) {
  const std::array<float, 4> src = t.src == 0 ? std::array<float, 4>{v.pos[0], v.pos[1], v.pos[2], 1}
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
// the post-transform, and the post-transform skipped. Each pixel shows the
// texel its coordinate lands on (all sixteen differ).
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
  const std::array<Corner, 4> corners = quad_corners();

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
  };
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    c.texGens[0] = {k.type, k.src, k.mtx, k.postMtx, k.normalize, 0, {}};
    std::array<std::array<float, 3>, 4> coords;
    for (int v = 0; v < 4; ++v) coords[v] = texgen(c.texGens[0], g, corners[v]);
    SCOPED_TRACE(testing::Message() << "type " << k.type << " src " << k.src << " mtx " << k.mtx << " post "
                                    << k.postMtx << " normalise " << int(k.normalize));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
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
// sign for a format (or on the wrong component), a format's divisor and the
// matrix's rows, columns or scale out of place. One texture serves as the
// indirect map (map 1, read texel for texel: its alpha, blue and green are the
// offsets) and the sampled map (map 0, whose size is set so the coordinate
// lands on known texels); the model follows the console's steps in texel
// units and names the texel each pixel must show.
TEST_F(ShaderRender, IndirectWrapsBiasesAndMatrixScalesMatchTheModel) {
  set_up_scene();
  gx::GXState& g = gx::g_gxState;
  std::vector<uint8_t> texels;
  for (uint32_t p = 0; p < kSize * kSize; ++p)
    texels.insert(texels.end(), {uint8_t(16 * p + 3), uint8_t((53 * p + 200) % 256), uint8_t((91 * p + 15) % 256),
                                 uint8_t((37 * p + 90) % 256)});
  upload_texture(texels);
  const std::array<Corner, 4> corners = quad_corners();

  struct Case {
    uint32_t format, bias, wrapS, wrapT;
    float m[3][2];
    int8_t scaleExp;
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
  };
  static constexpr float kModulus[] = {0, 256, 128, 64, 32, 16, 0};
  for (const Case& k : cases) {
    gx::ShaderConfig c = shader_corpus::textured_config();
    gx::TevStageConfig& s = c.tevStages[0] = plain_stage();
    s.colorIn[3] = 8, s.alphaIn[3] = 4;
    c.numIndStages = 1;
    c.indStages[0] = {0, 1, 0, 0};
    s.indStage = 0, s.indMtx = 1, s.indFormat = k.format, s.indBias = k.bias, s.wrapS = k.wrapS, s.wrapT = k.wrapT;
    std::memcpy(g.indMatrices[0].m, k.m, sizeof(k.m));
    g.indMatrices[0].scaleExp = k.scaleExp;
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

    SCOPED_TRACE(testing::Message() << "format " << k.format << " bias " << k.bias << " wrap " << k.wrapS << " "
                                    << k.wrapT << " scale 2^" << int(k.scaleExp));
    std::string error;
    const std::vector<uint8_t> pixels = draw_vertices(c, corner_vertices(c, corners), {7, 11, 13, 17}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint8_t* ind = &texels[(y * kSize + x) * 4];
        float coord[3] = {float(ind[3]), float(ind[2]), float(ind[1])};  // alpha, blue, green
        static constexpr float kDivisor[] = {1, 8, 16, 32};
        for (int i = 0; i < 3; ++i) {
          if (k.format != 0) coord[i] = std::floor(coord[i] / kDivisor[k.format]);
          if (k.bias & 1u << i) coord[i] += k.format == 0 ? -128.0f : 1.0f;
        }
        const float uv[2] = {(x + 0.5f) / kSize, (y + 0.5f) / kSize};
        uint32_t lo[2], hi[2];
        for (int axis = 0; axis < 2; ++axis) {
          const uint32_t wrap = axis == 0 ? k.wrapS : k.wrapT;
          float base = uv[axis] * scale[axis];
          if (wrap >= 1 && wrap <= 5) base = std::fmod(base, kModulus[wrap]);
          if (wrap == 6) base = 0;
          const float offset =
              (k.m[0][axis] * coord[0] + k.m[1][axis] * coord[1] + k.m[2][axis] * coord[2]) * std::exp2(float(k.scaleExp));
          const float t = (base + offset) / size[axis] * kSize;
          // Texels either side of an edge the coordinate nearly sits on.
          lo[axis] = uint32_t(std::clamp(t - 0.02f, 0.0f, kSize - 0.001f));
          hi[axis] = uint32_t(std::clamp(t + 0.02f, 0.0f, kSize - 0.001f));
        }
        const uint8_t* got = &pixels[(y * kSize + x) * 4];
        bool found = false;
        for (uint32_t tu : {lo[0], hi[0]})
          for (uint32_t tv : {lo[1], hi[1]}) found |= std::equal(got, got + 4, &texels[(tv * kSize + tu) * 4]);
        EXPECT_TRUE(found) << "pixel " << x << "," << y << ": model texel " << lo[0] << "," << lo[1] << ", got red "
                           << int(got[0]);
      }
  }
}

}  // namespace
