// The WGSL of presentation. Every module draws one full-screen triangle without
// a vertex buffer; the visible part maps the viewport's top-left to (0, 0) and
// its bottom-right to (1, 1). Every output has alpha 1.
#include "kestrel/gfx/present_shaders.h"

namespace kestrel::gpu {

namespace {

// Shared vertex half of the modules below, with no entry point of its own: each module's vs_main
// calls fullscreen_vertex with the vertex index. The draw must use exactly three vertices, since
// both arrays are indexed 0 to 2. The corners reach past clip space, so the viewport cuts the
// triangle down to a full rectangle without a diagonal seam. Interpolation gives uv = ((x + 1) /
// 2, (1 - y) / 2): clip (1, -1), the bottom-right, gets (1, 1), although the vertices carry 0 and
// 2.
constexpr const char* kFullscreenTriangle = R"(
struct VertexOutput {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

fn fullscreen_vertex(index: u32) -> VertexOutput {
  var positions = array<vec2<f32>, 3>(vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0));
  var uvs = array<vec2<f32>, 3>(vec2<f32>(0.0, 0.0), vec2<f32>(0.0, 2.0), vec2<f32>(2.0, 0.0));
  var out: VertexOutput;
  out.position = vec4<f32>(positions[index], 0.0, 1.0);
  out.uv = uvs[index];
  return out;
}
)";

// Copies the bound texture over the whole viewport and replaces its alpha with 1. There is no
// uniform, so the sampler is at binding 0 and the texture at 1, one lower than in the other two
// modules; a bind group layout cannot be shared with them. Any scaling is filtered as the bound
// sampler says.
constexpr const char* kXfbCopy = R"(
@group(0) @binding(0) var efb_sampler: sampler;
@group(0) @binding(1) var efb_texture: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  return fullscreen_vertex(index);
}

@fragment
fn fs_opaque(in: VertexOutput) -> @location(0) vec4<f32> {
  return vec4<f32>(textureSample(efb_texture, efb_sampler, in.uv).rgb, 1.0);
}
)";

// Uniforms takes 32 bytes, with crop at offset 16 as normalised (left, top, right, bottom); the
// CPU side must match. Area mode uses the framebuffer position, not uv, so the viewport must start
// at the origin and measure frame_width by frame_height. Three texels onto two pixels: pixel 0
// spans 0 to 1.5, weighs texels 1 and 0.5, and divides by 1.5. Bicubic needs a linear sampler, as
// it folds the middle two weights into one tap: at f = 0.5 they are -0.0625, 0.5625, 0.5625,
// -0.0625, and the negative ones make the final clamp necessary.
constexpr const char* kResample = R"(
struct Uniforms {
  sampler_mode: u32,
  frame_width: f32,
  frame_height: f32,
  pad: f32,
  crop: vec4<f32>,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var t: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  var out = fullscreen_vertex(index);
  out.uv = uniforms.crop.xy + out.uv * (uniforms.crop.zw - uniforms.crop.xy);
  return out;
}

fn sample_by_pixel(p: vec2<i32>) -> vec4<f32> {
  let last = vec2<i32>(textureDimensions(t)) - vec2<i32>(1, 1);
  return textureLoad(t, clamp(p, vec2<i32>(0, 0), last), 0);
}

// Texel of tap k along one axis of a span of `count` texels from `first`: each
// texel while the span has at most 16, else 16 taps spread evenly across it.
fn area_tap(k: i32, first: f32, count: f32) -> f32 {
  if (count <= 16.0) {
    return first + f32(k);
  }
  return first + floor((f32(k) + 0.5) * count / 16.0);
}

// Every source texel under the pixel's footprint, weighted by its coverage.
fn sample_area(position: vec2<f32>) -> vec4<f32> {
  let source = vec2<f32>(textureDimensions(t));
  let target_size = max(vec2<f32>(uniforms.frame_width, uniforms.frame_height), vec2<f32>(1.0, 1.0));
  let crop_size = uniforms.crop.zw - uniforms.crop.xy;
  let lo = (uniforms.crop.xy + clamp((position - 0.5) / target_size, vec2<f32>(0.0), vec2<f32>(1.0)) * crop_size) * source;
  let hi = (uniforms.crop.xy + clamp((position + 0.5) / target_size, vec2<f32>(0.0), vec2<f32>(1.0)) * crop_size) * source;
  let first = floor(lo);
  let count = ceil(hi) - first;
  let taps = vec2<i32>(min(count, vec2<f32>(16.0)));
  var sum = vec4<f32>(0.0);
  var total = 0.0;
  for (var j = 0; j < taps.y; j++) {
    let y = area_tap(j, first.y, count.y);
    let wy = max(min(hi.y, y + 1.0) - max(lo.y, y), 0.0);
    for (var i = 0; i < taps.x; i++) {
      let x = area_tap(i, first.x, count.x);
      let wx = max(min(hi.x, x + 1.0) - max(lo.x, x), 0.0);
      sum += sample_by_pixel(vec2<i32>(i32(x), i32(y))) * (wx * wy);
      total += wx * wy;
    }
  }
  return sum / max(total, 0.000001);
}

// Catmull-Rom from nine bilinear taps.
fn sample_bicubic(uv: vec2<f32>) -> vec4<f32> {
  let size = vec2<f32>(textureDimensions(t));
  let p = uv * size - 0.5;
  let i = floor(p);
  let f = p - i;
  let w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  let w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  let w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  let w3 = f * f * (-0.5 + 0.5 * f);
  let w12 = w1 + w2;
  let t0 = (i - 0.5) / size;
  let t12 = (i + 0.5 + w2 / w12) / size;
  let t3 = (i + 2.5) / size;
  var result = vec4<f32>(0.0);
  result += textureSampleLevel(t, s, vec2<f32>(t0.x, t0.y), 0.0) * (w0.x * w0.y);
  result += textureSampleLevel(t, s, vec2<f32>(t12.x, t0.y), 0.0) * (w12.x * w0.y);
  result += textureSampleLevel(t, s, vec2<f32>(t3.x, t0.y), 0.0) * (w3.x * w0.y);
  result += textureSampleLevel(t, s, vec2<f32>(t0.x, t12.y), 0.0) * (w0.x * w12.y);
  result += textureSampleLevel(t, s, vec2<f32>(t12.x, t12.y), 0.0) * (w12.x * w12.y);
  result += textureSampleLevel(t, s, vec2<f32>(t3.x, t12.y), 0.0) * (w3.x * w12.y);
  result += textureSampleLevel(t, s, vec2<f32>(t0.x, t3.y), 0.0) * (w0.x * w3.y);
  result += textureSampleLevel(t, s, vec2<f32>(t12.x, t3.y), 0.0) * (w12.x * w3.y);
  result += textureSampleLevel(t, s, vec2<f32>(t3.x, t3.y), 0.0) * (w3.x * w3.y);
  return clamp(result, vec4<f32>(0.0), vec4<f32>(1.0));
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
  var color: vec4<f32>;
  switch uniforms.sampler_mode {
    case 1u: { color = sample_area(in.position.xy); }
    case 2u: { color = sample_bicubic(in.uv); }
    default: { color = textureSampleLevel(t, s, in.uv, 0.0); }
  }
  return vec4<f32>(color.rgb, 1.0);
}
)";

// Post takes 48 bytes. fs_fxaa returns the centre unchanged when the luma range is under
// max(0.0312, hi / 8), and falls back to the inner pair when the wider blend leaves that range.
// fs_final loads texels by index, so u.size should match the input; flag bits 1, 2 and 4 run
// sharpening, colour and colour-blind steps in that order. sharp_peak must be negative to sharpen
// and stay above -0.25, where 1 + 4w reaches zero: centre 0.6 among 0.5s with -0.125 gives w =
// -0.102 and about 0.669. With bit 4, colorblind must be 1 to 3.
constexpr const char* kPost = R"(
struct Post {
  size: vec2<f32>,
  inv_size: vec2<f32>,
  sharp_peak: f32,
  brightness: f32,
  contrast: f32,
  inv_gamma: f32,
  saturation: f32,
  flags: u32,
  colorblind: u32,
  colorblind_strength: f32,
};

@group(0) @binding(0) var<uniform> u: Post;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var t: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  return fullscreen_vertex(index);
}

fn luma(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.299, 0.587, 0.114));
}

fn tap(uv: vec2<f32>) -> vec3<f32> {
  return textureSampleLevel(t, s, uv, 0.0).rgb;
}

@fragment
fn fs_fxaa(in: VertexOutput) -> @location(0) vec4<f32> {
  let texel = u.inv_size;
  let m = tap(in.uv);
  let lm = luma(m);
  let nw = luma(tap(in.uv + vec2<f32>(-1.0, -1.0) * texel));
  let ne = luma(tap(in.uv + vec2<f32>(1.0, -1.0) * texel));
  let sw = luma(tap(in.uv + vec2<f32>(-1.0, 1.0) * texel));
  let se = luma(tap(in.uv + vec2<f32>(1.0, 1.0) * texel));
  let lo = min(lm, min(min(nw, ne), min(sw, se)));
  let hi = max(lm, max(max(nw, ne), max(sw, se)));
  if (hi - lo < max(0.0312, hi * 0.125)) {
    return vec4<f32>(m, 1.0);
  }
  var dir = vec2<f32>((sw + se) - (nw + ne), (nw + sw) - (ne + se));
  let bias = max((nw + ne + sw + se) * 0.03125, 1.0 / 128.0);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + bias), vec2<f32>(-8.0), vec2<f32>(8.0)) * texel;
  let inner = 0.5 * (tap(in.uv - dir / 6.0) + tap(in.uv + dir / 6.0));
  let outer = inner * 0.5 + 0.25 * (tap(in.uv - dir / 2.0) + tap(in.uv + dir / 2.0));
  let lo_outer = luma(outer);
  if (lo_outer < lo || lo_outer > hi) {
    return vec4<f32>(inner, 1.0);
  }
  return vec4<f32>(outer, 1.0);
}

fn ld(p: vec2<i32>) -> vec3<f32> {
  let last = vec2<i32>(textureDimensions(t)) - vec2<i32>(1, 1);
  return textureLoad(t, clamp(p, vec2<i32>(0, 0), last), 0).rgb;
}

// Sharpening that falls off where the local range is already high (no halos).
fn sharpen(p: vec2<i32>, e: vec3<f32>) -> vec3<f32> {
  let a = ld(p + vec2<i32>(-1, -1));
  let b = ld(p + vec2<i32>(0, -1));
  let c = ld(p + vec2<i32>(1, -1));
  let d = ld(p + vec2<i32>(-1, 0));
  let f = ld(p + vec2<i32>(1, 0));
  let g = ld(p + vec2<i32>(-1, 1));
  let h = ld(p + vec2<i32>(0, 1));
  let i = ld(p + vec2<i32>(1, 1));
  let mn_cross = min(min(min(d, e), min(f, b)), h);
  let mx_cross = max(max(max(d, e), max(f, b)), h);
  let mn = mn_cross + min(mn_cross, min(min(a, c), min(g, i)));
  let mx = mx_cross + max(mx_cross, max(max(a, c), max(g, i)));
  let amp = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3<f32>(0.00001)), vec3<f32>(0.0), vec3<f32>(1.0)));
  let w = amp * u.sharp_peak;
  return clamp(((b + d + f + h) * w + e) / (1.0 + 4.0 * w), vec3<f32>(0.0), vec3<f32>(1.0));
}

fn adjust_colour(c: vec3<f32>) -> vec3<f32> {
  var e = (c - 0.5) * u.contrast + 0.5 + u.brightness;
  e = pow(max(e, vec3<f32>(0.0)), vec3<f32>(u.inv_gamma));
  let grey = dot(e, vec3<f32>(0.2126, 0.7152, 0.0722));
  e = mix(vec3<f32>(grey), e, u.saturation);
  return clamp(e, vec3<f32>(0.0), vec3<f32>(1.0));
}

fn simulate_cvd(c: vec3<f32>, kind: u32) -> vec3<f32> {
  if (kind == 1u) {
    return vec3<f32>(dot(vec3<f32>(0.152286, 1.052583, -0.204868), c),
                     dot(vec3<f32>(0.114503, 0.786281, 0.099216), c),
                     dot(vec3<f32>(-0.003882, -0.048116, 1.051998), c));
  }
  if (kind == 2u) {
    return vec3<f32>(dot(vec3<f32>(0.367322, 0.860646, -0.227968), c),
                     dot(vec3<f32>(0.280085, 0.672501, 0.047413), c),
                     dot(vec3<f32>(-0.011820, 0.042940, 0.968881), c));
  }
  return vec3<f32>(dot(vec3<f32>(1.255528, -0.076749, -0.178779), c),
                   dot(vec3<f32>(-0.078411, 0.930809, 0.147602), c),
                   dot(vec3<f32>(0.004733, 0.691367, 0.303900), c));
}

// Shifts what the viewer cannot tell apart into channels they can.
fn correct_cvd(c: vec3<f32>) -> vec3<f32> {
  let lin = pow(max(c, vec3<f32>(0.0)), vec3<f32>(2.2));
  let err = lin - simulate_cvd(lin, u.colorblind);
  var shift: vec3<f32>;
  if (u.colorblind == 3u) {
    shift = vec3<f32>(err.r + 0.7 * err.b, err.g + 0.7 * err.b, 0.0);
  } else {
    shift = vec3<f32>(0.0, err.g + 0.7 * err.r, err.b + 0.7 * err.r);
  }
  let corrected = clamp(lin + shift * u.colorblind_strength, vec3<f32>(0.0), vec3<f32>(1.0));
  return pow(corrected, vec3<f32>(1.0 / 2.2));
}

@fragment
fn fs_final(in: VertexOutput) -> @location(0) vec4<f32> {
  let p = vec2<i32>(floor(in.uv * u.size));
  var e = ld(p);
  if ((u.flags & 1u) != 0u) {
    e = sharpen(p, e);
  }
  if ((u.flags & 2u) != 0u) {
    e = adjust_colour(e);
  }
  if ((u.flags & 4u) != 0u) {
    e = correct_cvd(e);
  }
  return vec4<f32>(e, 1.0);
}
)";

// Joins the shared triangle code and one module body into a complete WGSL text. A body relies on
// this for VertexOutput and fullscreen_vertex and must not declare either name again, because both
// parts end up in one module scope. The pointer must be a null-terminated string; the result is a
// new string that does not refer to it.
std::string with_vertex_stage(const char* body) { return std::string(kFullscreenTriangle) + body; }

}  // namespace

// The text is joined on the first call and kept in a function-local static, whose initialisation
// C++ guards against concurrent first calls. Later calls return the same string, so a caller may
// hold the reference or its c_str() until static destruction at exit.
const std::string& xfb_copy_wgsl() {
  static const std::string text = with_vertex_stage(kXfbCopy);
  return text;
}

// One module covers the three filters because fs_main picks the branch from sampler_mode at run
// time; switching filter or crop means writing the uniform, not building another pipeline.
const std::string& present_resample_wgsl() {
  static const std::string text = with_vertex_stage(kResample);
  return text;
}

// Both fragment entry points are in this one text and use the same vertex stage and bindings 0 to
// 2, so two pipelines can be made from a single module and layout by naming fs_fxaa or fs_final.
const std::string& post_process_wgsl() {
  static const std::string text = with_vertex_stage(kPost);
  return text;
}

}  // namespace kestrel::gpu
