// The WGSL of readback: one thread per output word in workgroups of 64, the
// word index spread over a second dispatch dimension past 65535 groups.
#include "kestrel/gfx/readback_shaders.h"

namespace kestrel::gfx::readback::gpu {
namespace {

// Depth is stored reversed (1 at the near plane); the console's 24-bit Z is not.
constexpr const char* kDepth = R"(
fn gx_z24_from_depth(depth: f32) -> u32 {
  return min(u32(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu);
}
)";

// Shared by both modules, so it declares no bindings and no entry point. unorm8 adds 0.5 before
// the conversion truncates, which rounds to nearest: 0.5 becomes 128. Quantizing keeps a channel's
// top bits and repeats its highest ones below, so full white stays 255; six-bit 0x87 becomes 0x84
// | 0x02 = 0x86. word_index counts 64 threads per group along x: with 65535 groups there, the
// first thread of the second row is word 4194240.
constexpr const char* kColor = R"(
fn unorm8(c: vec4<f32>) -> vec4<u32> {
  return vec4<u32>(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + 0.5);
}

fn efb_quantize_rgba6(c: vec4<u32>) -> vec4<u32> {
  return (c & vec4<u32>(0xFCu)) | (c >> vec4<u32>(6u));
}

// What the EFB holds of a colour in each pixel format: 1 RGBA6_Z24,
// 2 RGB565_Z16 (alpha 255); the others keep RGB with alpha 255.
fn efb_quantize(c: vec4<u32>, pixelFormat: u32) -> vec4<u32> {
  if (pixelFormat == 1u) {
    return efb_quantize_rgba6(c);
  }
  if (pixelFormat == 2u) {
    return vec4<u32>((c.r & 0xF8u) | (c.r >> 5u), (c.g & 0xFCu) | (c.g >> 6u), (c.b & 0xF8u) | (c.b >> 5u), 255u);
  }
  return vec4<u32>(c.rgb, 255u);
}

fn word_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.y * groups.x * 64u + id.x;
}
)";

// The binary search finds the last job whose outWord is not past this word, so jobs must be sorted
// by outWord, start at 0 and leave no gaps. With jobs at 0 and 12, word 14 is point 2 of the
// second job, counted row by row. to_target scales the point's centre: v = 10 at 2/1 gives 42 / 2
// = 21, clamped to the target. Colour words hold alpha in the top byte, then red, green and blue;
// alphaMode 0 forces alpha to 0, 1 to 255. Field order must match the C++ structs, whose asserts
// check only the size.
constexpr const char* kGather = R"(
struct GatherJob {
  x: u32, y: u32, width: u32, height: u32,
  outWord: u32, color: u32, alphaMode: u32, pixelFormat: u32,
}

struct GatherParams {
  jobCount: u32, totalWords: u32, pad0: u32, pad1: u32,
  scaleNumX: u32, scaleDenX: u32, scaleNumY: u32, scaleDenY: u32,
  targetWidth: u32, targetHeight: u32, pad2: u32, pad3: u32,
}

@group(0) @binding(0) var depthTex: texture_depth_2d;
@group(0) @binding(1) var colorTex: texture_2d<f32>;
@group(0) @binding(2) var<storage, read> jobs: array<GatherJob>;
@group(0) @binding(3) var<uniform> params: GatherParams;
@group(0) @binding(4) var<storage, read_write> outWords: array<u32>;

fn to_target(v: u32, num: u32, den: u32, size: u32) -> u32 {
  return min(((2u * v + 1u) * num) / (2u * den), size - 1u);
}

@compute @workgroup_size(64, 1, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
  let word = word_index(id, groups);
  if (word >= params.totalWords) {
    return;
  }
  var lo = 0u;
  var hi = params.jobCount;
  while (hi - lo > 1u) {
    let mid = (lo + hi) / 2u;
    if (jobs[mid].outWord <= word) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  let job = jobs[lo];
  let local = word - job.outWord;
  let x = to_target(job.x + local % job.width, params.scaleNumX, params.scaleDenX, params.targetWidth);
  let y = to_target(job.y + local / job.width, params.scaleNumY, params.scaleDenY, params.targetHeight);
  if (job.color == 0u) {
    outWords[word] = gx_z24_from_depth(textureLoad(depthTex, vec2<u32>(x, y), 0));
    return;
  }
  var c = efb_quantize(unorm8(textureLoad(colorTex, vec2<u32>(x, y), 0)), job.pixelFormat);
  if (job.alphaMode == 0u) {
    c.a = 0u;
  } else if (job.alphaMode == 1u) {
    c.a = 255u;
  }
  outWords[word] = (c.a << 24u) | (c.r << 16u) | (c.g << 8u) | c.b;
}
)";

// encode_byte works backwards from an output byte to its texel. With family 2, 4x4 tiles of 32
// bytes and two tiles per row, byte 70 is byte 6 of tile 2, so texel (3, 4), component 0.
// Component 0 of a 16-bit texel is its high byte, while cs_main puts the lowest byte address in a
// word's low bits. Texels past the copy's width or height encode as zero, which fills partial edge
// tiles. Encoding 5 chooses per texel: alpha 224 and up drops alpha for five-bit colour, 223 keeps
// alpha as 6 with four-bit colour.
constexpr const char* kPack = R"(
struct PackParams {
  family: u32, encoding: u32, tileWidth: u32, tileHeight: u32,
  tileBytes: u32, tilesX: u32, width: u32, height: u32,
  srcWidth: u32, srcHeight: u32, wordCount: u32, outWord: u32,
  quantizeRgba6: u32, pad0: u32, pad1: u32, pad2: u32,
}

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var<uniform> params: PackParams;
@group(0) @binding(2) var<storage, read_write> outWords: array<u32>;

// The nearest texel of a copy texture that may be larger than the native copy.
fn load_texel(x: u32, y: u32) -> vec4<u32> {
  if (x >= params.width || y >= params.height) {
    return vec4<u32>(0u);
  }
  let sx = min(((2u * x + 1u) * params.srcWidth) / (2u * params.width), params.srcWidth - 1u);
  let sy = min(((2u * y + 1u) * params.srcHeight) / (2u * params.height), params.srcHeight - 1u);
  let c = unorm8(textureLoad(src, vec2<u32>(sx, sy), 0));
  if (params.quantizeRgba6 != 0u) {
    return efb_quantize_rgba6(c);
  }
  return c;
}

fn nibble(v: u32) -> u32 {
  return (v * 15u + 127u) / 255u;
}

fn half_of(v: u32, component: u32) -> u32 {
  return select(v & 0xFFu, v >> 8u, component == 0u);
}

// Byte `o` of the copy's image in its tiled console encoding.
fn encode_byte(o: u32) -> u32 {
  let tile = o / params.tileBytes;
  let within = o % params.tileBytes;
  let bx = (tile % params.tilesX) * params.tileWidth;
  let by = (tile / params.tilesX) * params.tileHeight;
  var x = bx;
  var y = by;
  var component = 0u;
  switch params.family {
    case 0u: {
      x = bx + (within % 4u) * 2u;
      y = by + within / 4u;
    }
    case 1u: {
      x = bx + within % 8u;
      y = by + within / 8u;
    }
    case 2u: {
      let t = within / 2u;
      x = bx + t % 4u;
      y = by + t / 4u;
      component = within % 2u;
    }
    default: {
      let t = (within % 32u) / 2u;
      x = bx + t % 4u;
      y = by + t / 4u;
      component = (within / 32u) * 2u + within % 2u;
    }
  }
  let c = load_texel(x, y);
  switch params.encoding {
    case 0u: {
      return c.r;
    }
    case 1u: {
      return (nibble(c.r) << 4u) | nibble(load_texel(x + 1u, y).r);
    }
    case 2u: {
      return (nibble(c.a) << 4u) | nibble(c.r);
    }
    case 3u: {
      return select(c.r, c.a, component == 0u);
    }
    case 4u: {
      return half_of(((c.r >> 3u) << 11u) | ((c.g >> 2u) << 5u) | (c.b >> 3u), component);
    }
    case 5u: {
      if (c.a >= 224u) {
        return half_of(0x8000u | ((c.r >> 3u) << 10u) | ((c.g >> 3u) << 5u) | (c.b >> 3u), component);
      }
      return half_of(((c.a >> 5u) << 12u) | ((c.r >> 4u) << 8u) | ((c.g >> 4u) << 4u) | (c.b >> 4u), component);
    }
    default: {
      var parts = array<u32, 4>(c.a, c.r, c.g, c.b);
      return parts[component];
    }
  }
}

@compute @workgroup_size(64, 1, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
  let word = word_index(id, groups);
  if (word >= params.wordCount) {
    return;
  }
  let o = word * 4u;
  outWords[params.outWord + word] =
      encode_byte(o) | (encode_byte(o + 1u) << 8u) | (encode_byte(o + 2u) << 16u) | (encode_byte(o + 3u) << 24u);
}
)";

}  // namespace

// The text is joined once, on the first call; initialisation of a local static is thread-safe, so
// concurrent first calls are fine and later ones return the same string.
const std::string& efb_gather_wgsl() {
  static const std::string text = std::string(kDepth) + kColor + kGather;
  return text;
}

const std::string& copy_pack_wgsl() {
  // The pack body never calls the depth conversion, so it is left out. The gather and pack bodies
  // cannot share a module: both declare cs_main, params and outWords.
  static const std::string text = std::string(kColor) + kPack;
  return text;
}

}  // namespace kestrel::gfx::readback::gpu
