// The per-draw uniform block: the fields build_shader_info counted, in the
// order the generated `struct Uniform` declares them, read from GXState.
#include <cmath>
#include <cstring>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/fog_range_table.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace kestrel::gx {
namespace {

// This image0 value stands for a size that was never given. Decoded as one it would read 1024 by
// 1024, so write_texture_size tests for it first.
constexpr uint32_t kImageUnset = 0xFFFFFFFF;

// Appends fields back to back, with no padding and no check against the end of the buffer. The
// sequence of calls is therefore the layout itself, and the caller must supply enough room.
class BlockWriter {
 public:
  explicit BlockWriter(uint8_t* out) : out_(out) {}

  void bytes(const void* data, uint32_t size) {
    std::memcpy(out_ + size_, data, size);
    size_ += size;
  }
  void f32(float v) { bytes(&v, 4); }
  void u32(uint32_t v) { bytes(&v, 4); }
  void vec4(float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    bytes(v, sizeof(v));
  }
  void vec4(const float (&v)[4]) { bytes(v, sizeof(v)); }
  uint32_t size() const { return size_; }

 private:
  uint8_t* out_;
  uint32_t size_ = 0;
};

// Maps offset codes 0-5 to fractions from 0 to 1, so code 3 gives 1/4. Higher codes give no offset
// instead of reading past the table.
float line_tex_offset(uint32_t code) {
  static constexpr float kOffsets[] = {0.0f, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f};
  return code < std::size(kOffsets) ? kOffsets[code] : 0.0f;
}

// Class 3 selects the point settings and the other nonzero classes the line settings. Sizes are
// divided by six, so a stored width of 12 goes out as 2.0.
void write_line_values(BlockWriter& w, const GXState& g, uint32_t primitiveClass) {
  const bool points = primitiveClass == 3;
  w.f32((points ? g.pointSize : g.lineWidth) / 6.0f);
  w.f32(points || !g.lineHalfAspect ? 1.0f : 0.5f);
  w.f32(line_tex_offset(points ? g.pointTexOffset : g.lineTexOffset));
  uint32_t mask = 0;
  for (uint32_t n = 0; n < 8; ++n) {
    const TexCoordScale& s = g.texCoordScales[n];
    if (points ? s.pointOffset : s.lineOffset) mask |= 1u << n;
  }
  w.u32(mask);
}

// The plane the vertex stage takes clip depth from: dot((x, y, w), plane.xyz).
void write_zfreeze_plane(BlockWriter& w, const GXState& g) {
  const Viewport& v = g.viewport;
  const float range = v.far - v.near;
  // With equal near and far the divisions below have no result; a zero plane makes the dot product
  // zero.
  if (range == 0.0f) return w.vec4(0, 0, 0, 0);
  const float a = g.screenPlane[0], b = g.screenPlane[1], c = g.screenPlane[2];
  // Substitutes the viewport transform into depth = a * sx + b * sy + c. Clip y points up while
  // screen y points down, hence the opposite signs of the first two terms. Depth becomes (far -
  // depth) / range, so near maps to 1 and far to 0, matching the reversed projection.
  w.vec4(-a * v.width / (2 * range), b * v.height / (2 * range),
         (v.far - (a * (v.x + v.width / 2) + b * (v.y + v.height / 2) + c)) / range, 0);
}

void write_matrices(BlockWriter& w, const GXState& g) {
  // The sign change is made on a copy, because negating the state's own matrix would flip it again
  // at the next draw.
  float proj[4][4];
  std::memcpy(proj, g.projection, sizeof(proj));
  for (float& x : proj[2]) x = -x;  // reversed depth
  w.bytes(proj, sizeof(proj));
  for (const PnMatrix& m : g.pnMatrices) w.bytes(m.pos, sizeof(m.pos));
  w.bytes(g.texMatrices, sizeof(g.texMatrices));
  // Normal matrices follow the texture matrices in the layout, so this loop can't be merged with
  // the position loop.
  for (const PnMatrix& m : g.pnMatrices) w.bytes(m.nrm, sizeof(m.nrm));
}

// Ambient and material registers of channel c (0 or 1), COLOR c then ALPHA c.
void write_channel_colors(BlockWriter& w, const GXState& g, uint32_t c) {
  for (uint32_t ch : {c, c + 2}) {
    const ChannelCtrlConfig& ctrl = g.channels[ch];
    // An ambient colour takes space only when the channel is lit and reads it from the register.
    // These tests use the live channel controls, which must agree with those info was built from,
    // or later fields shift.
    if (ctrl.lightingEnabled && ctrl.ambSrc == 0) w.vec4(g.channelColors[ch].ambColor);
    if (ctrl.matSrc == 0) w.vec4(g.channelColors[ch].matColor);
  }
}

void write_fog(BlockWriter& w, const GXState& g) {
  w.vec4(g.fogColor[0], g.fogColor[1], g.fogColor[2], 1.0f);
  w.vec4(g.fogA, g.fogB, g.fogC, fog_range_center());
  float k[10];
  for (int i = 0; i < 10; ++i) k[i] = g.fogRangeK[i] / 64.0f;
  // Each pair is swapped: slot i holds k[i ^ 1] for slots 0-9, and the last two repeat k[8] to
  // fill the vector.
  w.vec4(k[1], k[0], k[3], k[2]);
  w.vec4(k[5], k[4], k[7], k[6]);
  w.vec4(k[9], k[8], k[8], k[8]);
}

void write_ind_matrices(BlockWriter& w, const GXState& g) {
  for (const IndMatrix& m : g.indMatrices) {
    w.vec4(m.m[0][0], m.m[0][1], m.m[1][0], m.m[1][1]);
    // The exponent is sent as a ready factor: -2 becomes 0.25.
    w.vec4(m.m[2][0], m.m[2][1], std::exp2f(static_cast<float>(m.scaleExp)), 0);
  }
}

// Width, height and LOD bias of texture map `map`.
void write_texture_size(BlockWriter& w, const GXState& g, uint32_t map) {
  const BoundTexture& binding = *get_texture_binding(static_cast<int32_t>(map));
  const LoadedTexObj& obj = binding.object;
  const bool imageSet = obj.image0 != kImageUnset;
  // An explicit size wins. Otherwise image0 holds the size minus one, so a field of 255 means 256,
  // and with neither the size is 0.
  const uint32_t width = obj.width != 0 ? obj.width : imageSet ? (obj.image0 & 0x3FF) + 1 : 0;
  const uint32_t height = obj.height != 0 ? obj.height : imageSet ? (obj.image0 >> 10 & 0x3FF) + 1 : 0;
  // Bits 9-16 are a signed count of 1/32 steps: 0xF0 is -16, a bias of -0.5.
  float lodBias = static_cast<int8_t>(obj.mode0 >> 9 & 0xFF) / 32.0f;
  if (binding.texture && binding.texture->hasArbitraryMips) {
    // Hand-made mips are chosen for the game's resolution: bias by how much
    // larger the target is than the EFB, less how much larger the texture is.
    const Viewport &v = g.viewport, &s = g.scaledViewport;
    const float targetScale = std::min(s.width / std::max(1.0f, v.width), s.height / std::max(1.0f, v.height));
    const float textureScale = float(binding.texture->size.width) / std::max(1u, width);
    // A target four times the logical size adds 2 levels for a texture at its original width, and
    // none for one four times as wide. The lower limit keeps the divisor above zero.
    lodBias += std::log2(targetScale / std::max(textureScale, 0.001f));
  }
  w.vec4(float(width), float(height), lodBias, 0);
}

}  // namespace

uint32_t write_uniform(const ShaderInfo& info, uint8_t* out) {
  const GXState& g = g_gxState;
  BlockWriter w(out);
  w.f32(g.scaledViewport.width);
  w.f32(g.scaledViewport.height);
  w.f32(g.viewport.width);
  w.f32(g.viewport.height);
  if (info.primitive_class() != 0) write_line_values(w, g, info.primitive_class());
  if (info.z_freeze()) write_zfreeze_plane(w, g);
  write_matrices(w, g);
  for (uint32_t reg = 0; reg < 4; ++reg)
    if (info.tevRegLoadMask & 1u << reg) w.vec4(g.tevRegs[reg]);
  if (info.uses_lighting()) {
    w.bytes(g.lights, sizeof(g.lights));
    for (const ChannelColors& colors : g.channelColors) w.u32(colors.lightMask);
  }
  for (uint32_t c = 0; c < 2; ++c)
    if (info.colorChannelMask & 1u << c) write_channel_colors(w, g, c);
  for (uint32_t k = 0; k < 4; ++k)
    if (info.kColorMask & 1u << k) w.vec4(g.kColors[k]);
  if (info.postTexMtxMask != 0) w.bytes(g.postTexMatrices, sizeof(g.postTexMatrices));
  if (info.uses_fog()) write_fog(w, g);
  // The scales are stored minus one, so 255 goes out as 256. This field has no condition, unlike
  // its neighbours.
  for (const TexCoordScale& s : g.texCoordScales) w.vec4(s.scaleS + 1.0f, s.scaleT + 1.0f, 0, 0);
  if (info.indMtxMask != 0) write_ind_matrices(w, g);
  for (uint32_t map = 0; map < 8; ++map)
    if (info.sampledTextureMask & 1u << map) write_texture_size(w, g, map);
  return w.size();
}

gfx::BufferRange build_uniform(const ShaderInfo& info) {
  // The largest block; FIFO processor thread only, so one buffer serves.
  alignas(16) static uint8_t block[kMaxUniformSize];
  // The check has to come before write_uniform, which would otherwise run past the end of block.
  if (info.uniformSize > kMaxUniformSize) {
    static bool reported = false;
    if (!reported) Log.error("uniform block of {} bytes exceeds {}; its draws are skipped", info.uniformSize,
                             kMaxUniformSize);
    reported = true;
    return {};
  }
  return gfx::push_uniform(block, write_uniform(info, block));
}

}  // namespace kestrel::gx
