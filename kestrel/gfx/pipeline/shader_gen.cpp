// The generator's driver: runs the steps in the order that fixes the order of
// uniform members, output locations and statements, then joins the sections
// into the module skeleton.
#include "kestrel/gfx/pipeline/shader_gen.h"

#include <xxhash.h>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/first_report.h"
#include "kestrel/gfx/pipeline/shader_gen_state.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gfx {
namespace {

using namespace shader_gen;


// Each untranslatable value is reported once per process, however many
// pipelines meet it. Compile threads call in concurrently.
void report_once(const std::string& reason) {
  if (!first_report(reason)) return;
  ShaderLog.error("GX shader not generated: {}; draws with this configuration are skipped", reason);
}

// The sample bounds follow from the mask that emit_alpha_to_coverage builds: with one sample there
// is no partial coverage to express, and the mask is a single u32, so it holds at most 32 samples.
// Dual source is excluded because its epilogue has no `return out;` for emit_outputs to insert the
// mask before.
bool alpha_to_coverage_applies(const gx::ShaderConfig& config, uint8_t variantKind, uint32_t sampleCount) {
  return variantKind != PipelineVariant_DualSource && config.alphaToCoverage != 0 && sampleCount >= 2 &&
         sampleCount <= 32;
}

// The vertex normal goes to the fragment stage only for the normal target,
// and only for unlit draws (lit draws write the neutral normal).
void emit_normal_output(Gen& g) {
  // Must stay the same condition as vertex_normal_written in the output step. If they differ, the
  // fragment stage reads in.mv_nrm although VertexOutput has no such member.
  if (g.normalTarget == -1 || !g.has_attr(GX_VA_NRM) || g.info.uses_lighting()) return;
  g.line(VertexOutMembers, "@location({}) mv_nrm: vec3f,", g.nextLocation++);
  g.line(VertexBodyEarly, "out.mv_nrm = mv_nrm;");
}

// WGSL offsets follow declaration order, so adding or moving a line here shifts each later uniform
// member, and the code that fills the buffer must change with it. A mat3x4f takes 48 bytes, so the
// 20 entries of postex_mtx take 960.
void emit_fixed_uniforms(Gen& g) {
  if (g.config.flags & gx::ShaderFlag_ZFreeze) g.line(UniformMembers, "zfreeze_plane: vec4f,");
  g.line(UniformMembers, "proj: mat4x4f,");
  g.line(UniformMembers, "postex_mtx: array<mat3x4f, {}>,", kPosTexMatrices);
  g.line(UniformMembers, "nrm_mtx: array<mat3x4f, {}>,", kNormalMatrices);
}

void emit_konst_colors(Gen& g) {
  // The shift binds tighter than the `&`, so bit k of the mask is tested: mask 0b0101 declares
  // kcolor0 and kcolor2 and leaves no gap for kcolor1.
  for (uint32_t k = 0; k < 4; ++k)
    if (g.info.kColorMask & 1u << k) g.line(UniformMembers, "kcolor{}: vec4f,", k);
}

void emit_textures(Gen& g) {
  g.line(UniformMembers, "texcoord_scale: array<vec4f, {}>,", 8);
  if (g.info.indMtxMask != 0) g.line(UniformMembers, "ind_mtx: array<mat2x4f, {}>,", 3);
  for (uint32_t n = 0; n < 8; ++n) {
    // Unsampled maps get neither a uniform member nor bindings, but binding numbers depend on the
    // map number alone: map 3 uses bindings 6 and 7 even when maps 0 to 2 are absent.
    if (!(g.info.sampledTextureMask & 1u << n)) continue;
    g.line(UniformMembers, "tex{}_size_bias: vec4f,", n);
    fmt::format_to(std::back_inserter(g.sections[TextureBindings]),
                   "\n@group(2) @binding({1})\nvar tex{0}: texture_2d<f32>;\n@group(2) @binding({2})\nvar "
                   "tex{0}_samp: sampler;",
                   n, 2 * n, 2 * n + 1);
  }
}

// The per-draw block travels in the uniform window (group 1, binding 1):
// the device's immediate data is too small for it.
constexpr std::string_view kImmediate = R"(
struct Immediate {
    vtx_start: u32,
    current_pnmtx: u32,
    fog_range_base: u32,
    _pad: u32,
    array_start0: vec4u,
    array_start1: vec4u,
    array_start2: vec4u,
};
@group(1) @binding(1)
var<uniform> imm: Immediate;
)";

std::string assemble(const Gen& g) {
  const auto& s = g.sections;
  std::string out;
  out.reserve(prelude().size() + 4096);
  // WGSL accepts directives only ahead of all declarations, so both go before the prelude. The
  // diagnostic is switched off because alpha to coverage calls fwidth, which the uniformity
  // analysis rejects where control flow may be non-uniform.
  if (g.variantKind == PipelineVariant_DualSource) out += "enable dual_source_blending;\n";
  if (g.alphaToCoverage) out += "diagnostic(off, derivative_uniformity);\n";
  out += prelude();
  out += s[Structs];
  out += "\n";
  out += kImmediate;
  // The two vec2f sizes fill the first 16 bytes, so the members that follow start at offset 16. No
  // line break is needed before the section, since Gen::line puts one ahead of each member.
  out += "\nstruct Uniform {\n    render_viewport_size: vec2f,\n    logical_viewport_size: vec2f,";
  out += s[UniformMembers];
  out += "\n};\n@group(0) @binding(0)\nvar<storage, read> vbuf: array<u32>;\n@group(0) @binding(1)\n"
         "var<storage, read> abuf: array<u32>;\n@group(1) @binding(0)\nvar<uniform> ubuf: Uniform;";
  out += s[TextureBindings];
  out += "\n\nstruct VertexOutput {\n    @builtin(position) @invariant pos: vec4f,";
  out += s[VertexOutMembers];
  out += "\n};\n\n@vertex\nfn vs_main(\n    @builtin(vertex_index) vidx: u32";
  out += s[VertexParams];
  out += "\n) -> VertexOutput {\n    var out: VertexOutput;";
  // Steps fill the sections in a different order from the one in which the shader runs them: TEV
  // stages are generated before the texture samples, for example. Joining early before late puts
  // declarations ahead of the statements that read them.
  out += s[VertexBodyEarly];
  out += s[VertexBodyLate];
  out += "\n    return out;\n}\n\n";
  out += s[FragmentOutStruct];
  out += "@fragment\nfn fs_main(in: VertexOutput) -> ";
  out += s[FragmentReturnType];
  out += " {";
  out += s[FragmentBodyEarly];
  out += s[FragmentBodyLate];
  out += s[FragmentEpilogue];
  out += "\n}\n";
  return out;
}

}  // namespace

std::optional<std::string> build_shader_source(const gx::ShaderConfig& config, uint8_t variantKind,
                                               uint32_t sampleCount, int32_t normalTarget) {
  Gen g(config);
  g.variantKind = variantKind;
  g.sampleCount = sampleCount;
  g.normalTarget = normalTarget;
  g.alphaToCoverage = alpha_to_coverage_applies(config, variantKind, sampleCount);
  // Like other failures this does not stop generation; the error check after the last step does.
  if (g.info.uniformSize > gx::kMaxUniformSize)
    g.fail("uniform block of {} bytes exceeds {}", g.info.uniformSize, gx::kMaxUniformSize);

  // Several steps draw from nextLocation: the normal first, then the colour channels, then the
  // texture coordinates. The later steps also rely on statements already appended, as when a
  // texture coordinate reads a lit colour.
  emit_vertex_prologue(g);
  emit_attribute_loads(g);
  emit_binormal_tangent(g);
  emit_position(g);
  emit_normal(g);
  emit_normal_output(g);
  emit_fixed_uniforms(g);
  emit_tev_stages(g);
  emit_tev_registers(g);
  emit_lights(g);
  emit_color_channels(g);
  emit_konst_colors(g);
  emit_tex_coords(g);
  emit_indirect_and_samples(g);
  if (g.info.postTexMtxMask != 0) g.line(UniformMembers, "postmtx: array<mat3x4f, {}>,", 20);
  emit_fog(g);
  emit_textures(g);
  emit_overflow_wrap(g);
  emit_alpha_test(g);
  // Placed after the alpha test, which has to compare the alpha that TEV produced. Set any
  // earlier, the test would see 255 for each pixel.
  if (variantKind == PipelineVariant_ConstantDstAlpha) g.line(FragmentBodyLate, "prev.a = 1.0;");
  emit_outputs(g);

  if (!g.error.empty()) {
    report_once(g.error);
    return std::nullopt;
  }
  return assemble(g);
}

int32_t normal_target_index(const RenderTargetLayout& layout) {
  int32_t index = -1;
  // The smaller of the count and the array size bounds the loop, so an oversized colorCount cannot
  // read past the array. There is no early exit: with normal targets at 1 and 2 the result is 2.
  for (uint32_t i = 0; i < std::min<uint32_t>(layout.colorCount, layout.colorTargets.size()); ++i)
    if (layout.colorTargets[i].kind == RenderTargetKind_AuxiliaryNormal) index = static_cast<int32_t>(i);
  return index;
}

ShaderModuleRef create_shader_module(const gx::ShaderConfig& config, const RenderTargetLayout& layout,
                                     uint8_t variantKind) {
  const int32_t normalTarget = normal_target_index(layout);
  const std::optional<std::string> source = build_shader_source(config, variantKind, layout.sampleCount, normalTarget);
  if (!source) return {};
  // Each hash seeds the next, so the final value depends on the configuration, the normal target
  // and the variant. Here it serves just for the label.
  const uint64_t h1 = XXH3_64bits_withSeed(&config, sizeof(config), 0);
  const uint64_t h2 = XXH3_64bits_withSeed(&normalTarget, sizeof(normalTarget), h1);
  const uint64_t h = XXH3_64bits_withSeed(&variantKind, 1, h2);
  const std::string label = fmt::format("GX Shader {:x}", h);

  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  // WGPU_STRLEN makes the API read up to the terminating null. The descriptor holds bare pointers
  // into `source`, `label` and `wgsl`, so all three must stay alive until the create call returns.
  wgsl.code = {source->c_str(), WGPU_STRLEN};
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &wgsl.chain;
  desc.label = gpu::label(label.c_str());
  return ShaderModuleRef::adopt(wgpuDeviceCreateShaderModule(gpu::g_device, &desc));
}

}  // namespace kestrel::gfx
