/*
 * Turns the EFB's colour or depth into the channels of a GX copy format with full-screen passes.
 * initialize fills one shared State with layouts, samplers and deferred pipelines, and has to run
 * before anything is encoded. convert looks the pipeline up by format, and encode binds the source
 * and the copy's uniform block and draws into the destination. A multisampled depth source takes a
 * detour: snapshot_depth writes it to a cached R32Float texture, which a second set of pipelines
 * reads. The depth pipelines exist only with core features and limits.
 */
#include "kestrel/gfx/texture/copy_conversion.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gfx/texture/texture_objects.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/log.h"

namespace kestrel::gfx::tex_copy_conv {
namespace {

constexpr LogModule CopyConvLog{"kestrel::gfx::tex_copy_conv"};

// The copy's uniform block and the vertex stage that maps the triangle onto
// the copied rectangle; the uniform block's binding follows.
constexpr std::string_view kCopyVertexStage = R"(
struct CopyUniform {
  offset: vec2f,
  scale: vec2f,
  opaque_alpha: u32,
}

@vertex fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  var out = fullscreen_vertex(index);
  out.uv = out.uv * params.scale + params.offset;
  return out;
}
)";

// Bindings 0 to 2 have to agree with colorLayout and with the entries in encode. intensity maps
// black to 16/255 and white to about 235/255, since its weights add up to 0.859. quantize4 gives
// 16 steps: 0.5 becomes 8/15, and an input of exactly 1.0 becomes 16/15, which the unorm target
// clamps to 1.
constexpr std::string_view kColorPrelude = R"(
@group(0) @binding(0) var efb_sampler: sampler;
@group(0) @binding(1) var efb: texture_2d<f32>;
@group(0) @binding(2) var<uniform> params: CopyUniform;

fn sample_efb(uv: vec2f) -> vec4f {
  var c = textureSample(efb, efb_sampler, uv);
  if (params.opaque_alpha != 0u) {
    c.a = 1.0;
  }
  return c;
}

fn intensity(rgb: vec3f) -> f32 {
  return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0;
}

fn quantize4(v: f32) -> f32 {
  return floor(v * 16.0) / 15.0;
}
)";

// The EFB depth itself, or (multisampled EFB) its single-sample snapshot.
constexpr std::string_view kDepthSource = R"(
@group(0) @binding(0) var efb_depth: texture_depth_2d;
fn depth_at(texel: vec2i) -> f32 { return textureLoad(efb_depth, texel, 0); }
)";
// Declares the same names as kDepthSource, so kDepthPrelude can follow either one unchanged. Only
// the texture type differs, and with it the bind group layout the pipeline needs.
constexpr std::string_view kSnapshotSource = R"(
@group(0) @binding(0) var efb_depth: texture_2d<f32>;
fn depth_at(texel: vec2i) -> f32 { return textureLoad(efb_depth, texel, 0).r; }
)";

// GX depth runs the other way round: 1.0 becomes 0, 0.5 becomes 0x800000 and 0.0 becomes 0xFFFFFF.
// The min is needed because adding 0.5 to 16777215 can round up to 0x1000000 in a 32-bit float.
// gx_z24 loads one texel instead of sampling, so a scaled depth copy is never filtered; its clamp
// keeps uv 1.0 on the last texel.
constexpr std::string_view kDepthPrelude = R"(
@group(0) @binding(1) var<uniform> params: CopyUniform;

fn gx_z24_from_depth(depth: f32) -> u32 {
  return min(u32(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0 + 0.5), 0x00FFFFFFu);
}

fn gx_z24(uv: vec2f) -> u32 {
  let size = vec2i(textureDimensions(efb_depth));
  let texel = clamp(vec2i(floor(uv * vec2f(size))), vec2i(0), size - vec2i(1));
  return gx_z24_from_depth(depth_at(texel));
}

fn z_byte(z24: u32, shift: u32) -> f32 {
  return f32((z24 >> shift) & 0xFFu) / 255.0;
}
)";

// label and body have to point to strings that outlive the table: make_row copies the body into
// the program, but the deferred pipeline keeps the label as a bare pointer.
struct Row {
  uint32_t format;
  const char* label;
  const char* body;  // the fragment's result
};

// Each body reads `c`, the sampled EFB colour. A single-value format repeats its value in all four
// channels; a two-value format puts the first in red, green and blue and the second in alpha.
constexpr Row kColorRows[] = {
    {GX_TF_I4, "TexCopyConv I4", "let q = quantize4(intensity(c.rgb)); return vec4f(q, q, q, q);"},
    {GX_TF_I8, "TexCopyConv I8", "let i = intensity(c.rgb); return vec4f(i, i, i, i);"},
    {GX_TF_IA4, "TexCopyConv IA4", "let q = quantize4(intensity(c.rgb)); return vec4f(q, q, q, quantize4(c.a));"},
    {GX_TF_IA8, "TexCopyConv IA8", "let i = intensity(c.rgb); return vec4f(i, i, i, c.a);"},
    {GX_TF_RGB565, "TexCopyConv RGB565", "return vec4f(c.rgb, 1.0);"},
    {GX_CTF_R4, "TexCopyConv R4", "let q = quantize4(c.r); return vec4f(q, q, q, q);"},
    {GX_CTF_RA4, "TexCopyConv RA4", "let q = quantize4(c.r); return vec4f(q, q, q, quantize4(c.a));"},
    {GX_CTF_RA8, "TexCopyConv RA8", "return vec4f(c.r, c.r, c.r, c.a);"},
    {GX_CTF_A8, "TexCopyConv A8", "return vec4f(c.a, c.a, c.a, c.a);"},
    {GX_CTF_R8, "TexCopyConv R8", "return vec4f(c.r, c.r, c.r, c.r);"},
    {GX_CTF_G8, "TexCopyConv G8", "return vec4f(c.g, c.g, c.g, c.g);"},
    {GX_CTF_B8, "TexCopyConv B8", "return vec4f(c.b, c.b, c.b, c.b);"},
    {GX_CTF_RG8, "TexCopyConv RG8", "return vec4f(c.r, c.r, c.r, c.g);"},
    {GX_CTF_GB8, "TexCopyConv GB8", "return vec4f(c.g, c.g, c.g, c.b);"},
};

// Each body reads `z`, the 24-bit GX depth. For 0x123456, Z4 yields 1/15, Z8 0x12, Z8M 0x34 and
// Z8L 0x56; Z16 puts 0x12 in the colour and 0x34 in alpha, Z16L 0x34 and 0x56. A format added here
// has to be added to is_depth_format too, because encode chooses the bindings by it.
constexpr Row kDepthRows[] = {
    {GX_CTF_Z4, "TexCopyConv Z4", "let v = f32((z >> 20u) & 0xFu) / 15.0; return vec4f(v, v, v, v);"},
    {GX_TF_Z8, "TexCopyConv Z8", "let hi = z_byte(z, 16u); return vec4f(hi, hi, hi, hi);"},
    {GX_CTF_Z8M, "TexCopyConv Z8M", "let mid = z_byte(z, 8u); return vec4f(mid, mid, mid, mid);"},
    {GX_CTF_Z8L, "TexCopyConv Z8L", "let lo = z_byte(z, 0u); return vec4f(lo, lo, lo, lo);"},
    {GX_TF_Z16, "TexCopyConv Z16", "let hi = z_byte(z, 16u); return vec4f(hi, hi, hi, z_byte(z, 8u));"},
    {GX_CTF_Z16L, "TexCopyConv Z16L", "let mid = z_byte(z, 8u); return vec4f(mid, mid, mid, z_byte(z, 0u));"},
    {GX_TF_Z24X8, "TexCopyConv Z24X8", "return vec4f(z_byte(z, 16u), z_byte(z, 8u), z_byte(z, 0u), 1.0);"},
};

// Reads the texel under the pixel, without uv or uniforms, so the target has to match the source
// in size. The last argument of textureLoad is the mip level for a plain depth texture and the
// sample index for a multisampled one; 0 suits both.
constexpr std::string_view kSnapshotProgram = R"(
@vertex fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {
  return fullscreen_vertex(index).position;
}
@fragment fn fs_main(@builtin(position) position: vec4f) -> @location(0) vec4f {
  return vec4f(textureLoad(depth, vec2i(position.xy), 0), 0.0, 0.0, 1.0);
}
)";

using Deferred = std::unique_ptr<DeferredPipeline>;
using PipelineTable = std::unordered_map<uint32_t, Deferred>;

// The deferred pipelines capture the layouts as raw handles, so a layout has to live here at least
// until its pipelines are built.
struct State {
  BindGroupLayoutRef colorLayout;
  BindGroupLayoutRef depthLayout;
  BindGroupLayoutRef snapshotDepthLayout;
  Deferred blit;
  // Colour rows, plus the depth rows that read the EFB depth directly. has_conversion answers from
  // this table alone.
  PipelineTable pipelines;
  PipelineTable fromSnapshot;  // depth rows reading a depth snapshot
  // The snapshot a multisampled EFB's depth copies read (render worker).
  TextureRefHandle resolvedDepth;
  TextureViewRef resolvedDepthView;
  // The size resolvedDepth was made with, compared on each use to notice an EFB resize.
  WGPUExtent3D resolvedSize{0, 0, 1};
  SamplerRef nearest;
  SamplerRef linear;
  BindGroupLayoutRef snapshotLayout;
  BindGroupLayoutRef snapshotLayoutMs;
  Deferred snapshot;
  Deferred snapshotMs;
};

// Never destroyed: shutdown releases the objects with the device.
State& state() {
  static State* const s = new State;
  return *s;
}

WGPUBindGroupLayoutEntry layout_entry(uint32_t binding, WGPUShaderStage visibility) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  return entry;
}

WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUTextureSampleType type, bool multisampled = false) {
  WGPUBindGroupLayoutEntry entry = layout_entry(binding, WGPUShaderStage_Fragment);
  entry.texture.sampleType = type;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  entry.texture.multisampled = multisampled ? WGPU_TRUE : WGPU_FALSE;
  return entry;
}

WGPUBindGroupLayoutEntry uniform_entry(uint32_t binding, WGPUShaderStage visibility) {
  WGPUBindGroupLayoutEntry entry = layout_entry(binding, visibility);
  entry.buffer.type = WGPUBufferBindingType_Uniform;
  return entry;
}

void make_layouts(State& s) {
  WGPUBindGroupLayoutEntry color[3] = {layout_entry(0, WGPUShaderStage_Fragment),
                                       texture_entry(1, WGPUTextureSampleType_Float),
                                       uniform_entry(2, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)};
  // A filtering binding accepts the nearest sampler as well, so one layout serves both scaled and
  // unscaled copies.
  color[0].sampler.type = WGPUSamplerBindingType_Filtering;
  s.colorLayout = create_bind_group_layout("TexCopyConv Bind Group Layout", color, 3);
  // The uniforms are visible to the vertex stage only, since no depth fragment reads `params`; the
  // colour layout adds the fragment stage for opaque_alpha.
  const WGPUBindGroupLayoutEntry depth[2] = {texture_entry(0, WGPUTextureSampleType_Depth),
                                             uniform_entry(1, WGPUShaderStage_Vertex)};
  s.depthLayout = create_bind_group_layout("TexCopyConv Depth Bind Group Layout", depth, 2);
  // R32Float cannot be filtered without an optional feature. The shader uses textureLoad and has
  // no sampler, so the unfilterable type is enough.
  const WGPUBindGroupLayoutEntry snapshot[2] = {texture_entry(0, WGPUTextureSampleType_UnfilterableFloat),
                                                uniform_entry(1, WGPUShaderStage_Vertex)};
  s.snapshotDepthLayout = create_bind_group_layout("TexCopyConv Depth Snapshot Bind Group Layout", snapshot, 2);
}

// Joins the shared vertex stage, a prelude and a fragment made of two parts: `source` declares `c`
// or `z`, and the row's body returns the result from it. For R8 that is "let c =
// sample_efb(in.uv);" followed by "return vec4f(c.r, c.r, c.r, c.r);".
Deferred make_row(const Row& row, std::string_view prelude, WGPUBindGroupLayout layout, WGPUTextureFormat format,
                  const char* source) {
  std::string program = std::string(kFullscreenTriangle) + std::string(kCopyVertexStage) + std::string(prelude) +
                        "@fragment fn fs_main(in: VertexOut) -> @location(0) vec4f {\n  " + source + "\n  " +
                        row.body + "\n}\n";
  // The closure owns the program text, so the preludes passed in may be temporary strings. The
  // shader module is created only when the closure runs.
  return std::make_unique<DeferredPipeline>([label = row.label, program = std::move(program), layout, format] {
    const ShaderModuleRef module = create_wgsl_module(label, program);
    return create_fullscreen_pipeline(label, module.get(), layout, format);
  });
}

void add_rows(PipelineTable& table, std::span<const Row> rows, std::string_view prelude, WGPUBindGroupLayout layout,
              const char* source) {
  for (const Row& row : rows) {
    table[row.format] = make_row(row, prelude, layout, WGPUTextureFormat_RGBA8Unorm, source);
    // WebGPU requires a pipeline's target format to equal that of its attachment. Checking the
    // mapping here stops a mismatched row at initialize instead of at its first copy.
    if (gx_texture_format(int32_t(row.format)) != WGPUTextureFormat_RGBA8Unorm) {
      CopyConvLog.fatal("Output format mismatch for {}", GXTexFmt(row.format));
    }
  }
}

void make_snapshots(State& s) {
  const WGPUBindGroupLayoutEntry single = texture_entry(0, WGPUTextureSampleType_Depth);
  const WGPUBindGroupLayoutEntry multi = texture_entry(0, WGPUTextureSampleType_Depth, true);
  s.snapshotLayout = create_bind_group_layout("Depth Snapshot Bind Group Layout", &single, 1);
  s.snapshotLayoutMs = create_bind_group_layout("Depth Snapshot MS Bind Group Layout", &multi, 1);
  // The two programs differ only in the declared texture type; a multisampled texture needs its
  // own type, layout and pipeline.
  const auto program = [](const char* type) {
    return std::string(kFullscreenTriangle) + "@group(0) @binding(0) var depth: " + type + ";\n" +
           std::string(kSnapshotProgram);
  };
  const auto deferred = [](const char* label, std::string source, WGPUBindGroupLayout layout) {
    return std::make_unique<DeferredPipeline>([label, source = std::move(source), layout] {
      const ShaderModuleRef module = create_wgsl_module(label, source);
      return create_fullscreen_pipeline(label, module.get(), layout, WGPUTextureFormat_R32Float);
    });
  };
  s.snapshot = deferred("Depth Snapshot", program("texture_depth_2d"), s.snapshotLayout.get());
  s.snapshotMs = deferred("Depth Snapshot MS", program("texture_depth_multisampled_2d"), s.snapshotLayoutMs.get());
}

// The snapshot of `size`, made anew when the EFB size changed.
WGPUTextureView resolved_depth_view(State& s, WGPUExtent3D size) {
  // One texture serves all multisampled depth copies, each overwriting the one before. That works
  // because convert encodes the snapshot and the pass reading it back to back.
  if (!s.resolvedDepth || s.resolvedSize.width != size.width || s.resolvedSize.height != size.height) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.label = gpu::label("Resolved EFB depth");
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    desc.size = {size.width, size.height, 1};
    desc.format = WGPUTextureFormat_R32Float;
    s.resolvedDepth = TextureRefHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &desc));
    s.resolvedDepthView = TextureViewRef::adopt(wgpuTextureCreateView(s.resolvedDepth.get(), nullptr));
    s.resolvedSize = desc.size;
  }
  return s.resolvedDepthView.get();
}

void encode(WGPUCommandEncoder encoder, WGPURenderPipeline pipeline, const CopyConversion& c,
            WGPUBindGroupLayout depthLayout = nullptr) {
  // Without a pipeline or a destination no pass is encoded, and the destination keeps its old
  // contents.
  if (pipeline == nullptr || !c.destination) return;
  const State& s = state();
  WGPUBindGroupEntry entries[3] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT,
                                   WGPU_BIND_GROUP_ENTRY_INIT};
  BindGroupRef group;
  WGPUBuffer uniforms = shared_resources()->uniformBuffer.get();
  if (is_depth_format(c.format)) {
    // initialize builds no depth rows in this case, so has_conversion is false for depth formats
    // and such a copy can only come in through blit. It draws nothing.
    if (!gpu::g_features.coreFeaturesAndLimits) return;
    entries[0].binding = 0;
    entries[0].textureView = c.source;
    entries[1].binding = 1;
    entries[1].buffer = uniforms;
    entries[1].offset = c.uniformOffset;
    entries[1].size = c.uniformSize;
    // The group has to use the layout its pipeline was built with. Both depth layouts have the
    // same two bindings but differ in sample type, so convert passes the snapshot one explicitly.
    group = create_bind_group(depthLayout != nullptr ? depthLayout : s.depthLayout.get(), entries, 2);
  } else {
    entries[0].binding = 0;
    // Only the value 1 selects linear filtering; any other value samples the nearest texel.
    entries[0].sampler = c.linear == 1 ? s.linear.get() : s.nearest.get();
    entries[1].binding = 1;
    entries[1].textureView = c.source;
    entries[2].binding = 2;
    entries[2].buffer = uniforms;
    entries[2].offset = c.uniformOffset;
    entries[2].size = c.uniformSize;
    group = create_bind_group(s.colorLayout.get(), entries, 3);
  }
  encode_fullscreen_pass(encoder, "TexCopyConv Pass", c.destination->attachmentView.get(), pipeline, group.get());
}

}  // namespace

// Has to list the same formats as kDepthRows. encode uses the answer to choose between the
// two-entry depth group and the three-entry colour group, and a wrong choice would not fit the
// pipeline.
bool is_depth_format(uint32_t format) {
  switch (format) {
    case GX_TF_Z8:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
    case GX_CTF_Z4:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
    case GX_CTF_Z16L: return true;
    default: return false;
  }
}

void initialize() {
  State& s = state();
  // Comes first because the rows below capture raw layout handles from State.
  make_layouts(s);
  // Without render targets yet there is no EFB colour format to blit into.
  const WGPUTextureFormat efbFormat = gpu::g_graphicsConfig.surfaceConfiguration.format;
  const Row blit{GX_TF_RGBA8, "TexCopyConv Blit", "return c;"};
  if (efbFormat != WGPUTextureFormat_Undefined) {
    // Built outside add_rows because its target is the EFB's colour format, which need not be
    // RGBA8Unorm.
    s.blit = make_row(blit, kColorPrelude, s.colorLayout.get(), efbFormat, "let c = sample_efb(in.uv);");
  }
  add_rows(s.pipelines, kColorRows, kColorPrelude, s.colorLayout.get(), "let c = sample_efb(in.uv);");
  if (gpu::g_features.coreFeaturesAndLimits) {
    const std::string direct = std::string(kDepthSource) + std::string(kDepthPrelude);
    const std::string snapshot = std::string(kSnapshotSource) + std::string(kDepthPrelude);
    // The same rows are built twice, once per kind of source; convert chooses the table by sample
    // count.
    add_rows(s.pipelines, kDepthRows, direct, s.depthLayout.get(), "let z = gx_z24(in.uv);");
    add_rows(s.fromSnapshot, kDepthRows, snapshot, s.snapshotDepthLayout.get(), "let z = gx_z24(in.uv);");
    make_snapshots(s);
  }
  s.nearest = create_sampler("TexCopyConv Nearest Sampler", WGPUFilterMode_Nearest);
  s.linear = create_sampler("TexCopyConv Linear Sampler", WGPUFilterMode_Linear);
}

// Assigning an empty State drops every reference it held. has_conversion then returns false for
// every format until initialize runs again.
void shutdown() { state() = State{}; }

// The pointers are borrowed from State and dangle after shutdown. The blit and the snapshot
// pipelines are left out when initialize did not make them; the order within each table is
// unspecified.
std::vector<DeferredPipeline*> deferred_pipelines() {
  State& s = state();
  std::vector<DeferredPipeline*> all;
  if (s.blit) all.push_back(s.blit.get());
  for (PipelineTable* table : {&s.pipelines, &s.fromSnapshot}) {
    for (auto& [format, pipeline] : *table) all.push_back(pipeline.get());
  }
  for (Deferred* snapshot : {&s.snapshot, &s.snapshotMs}) {
    if (*snapshot) all.push_back(snapshot->get());
  }
  return all;
}

bool has_conversion(uint32_t format) { return state().pipelines.contains(format); }

void convert(WGPUCommandEncoder encoder, const CopyConversion& conversion) {
  State& s = state();
  if (is_depth_format(conversion.format) && conversion.sampleCount > 1) {
    // A multisampled depth cannot be bound as texture_depth_2d: its samples go
    // through the snapshot first.
    const auto it = s.fromSnapshot.find(conversion.format);
    // A missing pipeline skips the copy here, unlike the fatal lookup below.
    if (it == s.fromSnapshot.end() || !s.snapshotMs || !conversion.destination) return;
    CopyConversion resolved = conversion;
    resolved.source = resolved_depth_view(s, conversion.sourceSize);
    // Encoded before the conversion, which reads this result. Only the source view is replaced:
    // offset, scale and destination stay those of the original copy, since the snapshot has the
    // source's size.
    snapshot_depth(encoder, conversion.source, conversion.sampleCount, resolved.source);
    encode(encoder, it->second->get(), resolved, s.snapshotDepthLayout.get());
    return;
  }
  const auto it = s.pipelines.find(conversion.format);
  // Callers have to ask has_conversion first and use blit for formats it rejects.
  if (it == s.pipelines.end()) CopyConvLog.fatal("No copy conversion pipeline for format {}", conversion.format);
  encode(encoder, it->second->get(), conversion);
}

// Does nothing when initialize found no EFB colour format. The pipeline uses the colour layout, so
// the source has to be a colour view.
void blit(WGPUCommandEncoder encoder, const CopyConversion& conversion) {
  if (state().blit) encode(encoder, state().blit->get(), conversion);
}

// Both snapshot pipelines are made together, so testing the single-sample one covers the
// multisampled one as well.
bool depth_snapshot_supported() { return bool(state().snapshot); }

void snapshot_depth(WGPUCommandEncoder encoder, WGPUTextureView source, uint32_t sampleCount,
                    WGPUTextureView target) {
  const State& s = state();
  const bool multisampled = sampleCount > 1;
  const Deferred& deferred = multisampled ? s.snapshotMs : s.snapshot;
  // The pointer is empty when initialize made no snapshots, and get() may still return null;
  // either way the target is left unwritten.
  WGPURenderPipeline pipeline = deferred ? deferred->get() : nullptr;
  if (pipeline == nullptr) return;
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = 0;
  entry.textureView = source;
  const BindGroupRef group =
      create_bind_group(multisampled ? s.snapshotLayoutMs.get() : s.snapshotLayout.get(), &entry, 1);
  encode_fullscreen_pass(encoder, "Depth Snapshot Pass", target, pipeline, group.get());
}

}  // namespace kestrel::gfx::tex_copy_conv
